// Build step for the runtime executable: makes bytes 112 to 115 of the
// file read 0, so that the runtime sees "no appended program" there, while
// any value the linker later writes into them leaves the executable
// loadable.
//
// In a 64-bit ELF executable these bytes lie in the program header table.
// The step accepts them only where no loader reads them: the alignment
// field of the table's own entry (PT_PHDR; the kernel and the dynamic
// loader take only its address), or any field of an unused (PT_NULL)
// entry. Any other layout stops the build with a message instead of
// producing a runtime that a linked program could break.
//
// Usage: clear_offset_field <executable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

constexpr std::size_t kField = 112;
constexpr std::size_t kFieldSize = 4;
constexpr uint32_t kPtNull = 0;
constexpr uint32_t kPtPhdr = 6;
constexpr std::size_t kPhdrAlign64 = 48;  // offset of p_align in an ELF64 entry

uint64_t get(const std::string& b, std::size_t at, int bytes) {
  uint64_t v = 0;
  for (int k = bytes - 1; k >= 0; --k) v = v << 8 | static_cast<uint8_t>(b[at + static_cast<std::size_t>(k)]);
  return v;
}

int fail(const char* path, const char* why) {
  std::fprintf(stderr, "clear_offset_field: %s: %s\n", path, why);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: clear_offset_field <executable>\n");
    return 2;
  }
  const char* path = argv[1];
  std::string b;
  {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(path, "cannot be read");
    b.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (b.size() < 64 || std::memcmp(b.data(), "\x7F" "ELF", 4) != 0) return fail(path, "not an ELF file");
  if (b[4] != 2 || b[5] != 1) return fail(path, "not a 64-bit little-endian ELF file");

  const uint64_t phoff = get(b, 0x20, 8);
  const uint64_t phentsize = get(b, 0x36, 2);
  const uint64_t phnum = get(b, 0x38, 2);
  if (phentsize < 56 || phoff > kField || (kField - phoff) / phentsize >= phnum ||
      phoff + phnum * phentsize > b.size())
    return fail(path, "bytes 112 to 115 are not in the program header table");
  const uint64_t index = (kField - phoff) / phentsize;
  const uint64_t within = (kField - phoff) % phentsize;
  const uint64_t entry = phoff + index * phentsize;
  const uint32_t type = static_cast<uint32_t>(get(b, entry, 4));
  const bool ignored = type == kPtNull || (type == kPtPhdr && within == kPhdrAlign64);
  if (!ignored || within + kFieldSize > phentsize)
    return fail(path, "bytes 112 to 115 hold a program header field the loader reads");

  if (get(b, kField, kFieldSize) == 0) return 0;
  std::memset(b.data() + kField, 0, kFieldSize);
  std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
  if (!out) return fail(path, "cannot be written");
  out.seekp(static_cast<std::streamoff>(kField));
  out.write(b.data() + kField, kFieldSize);
  if (!out) return fail(path, "cannot be written");
  return 0;
}

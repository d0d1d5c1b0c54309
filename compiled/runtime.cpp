#include "compiled/runtime.hpp"

#include <fcntl.h>

#include "base/os.hpp"

namespace veldar {

namespace {

// A valid program ends within this many bytes: the header and 32767
// records of at most 255 bytes. Reading one record more is enough to see
// every load error, so a huge file is never read whole.
constexpr std::size_t kReadLimit = kHeaderSize + 32768u * 256u;

}  // namespace

uint32_t appended_program_offset(const std::string& path) {
  FileHandle f = FileHandle::open(path, O_RDONLY);
  uint8_t b[4];
  if (!f.valid() || f.read_at(b, 4, kOffsetField) != 4) return 0;
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
         static_cast<uint32_t>(b[3]) << 24;
}

bool read_program_file(const std::string& path, uint32_t offset, LoadedProgram& program,
                       const volatile std::sig_atomic_t* interrupt) {
  FileHandle f = FileHandle::open_read(path, interrupt);
  if (!f.valid()) return false;
  int64_t size = f.size();
  std::size_t want = size > static_cast<int64_t>(offset) ? static_cast<std::size_t>(size - offset) : 0;
  std::string data(want < kReadLimit ? want : kReadLimit, '\0');
  ssize_t n = f.read_at(data.data(), data.size(), offset);
  data.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  program = read_program(data, n >= 0);
  return true;
}

}  // namespace veldar

// Fuzz target for the index library: the input is an index file image
// preceded by a short script of operations (moves, finds, positioning,
// rewrites, appends, deletions). Whatever the bytes, every operation must
// end without a crash, a hang or a read outside the file.
//
// Input: byte 0 = length L of the script, bytes 1..L the script (pairs of
// operation and argument), the rest the file image.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "formats/ndx.hpp"
#include "base/os.hpp"

using namespace veldar;
using namespace veldar::ndx;

namespace {

const Field kFields[] = {{"K", 'C', 1, 20}, {"N", 'N', 21, 8}, {"D", 'D', 29, 8}};
constexpr std::size_t kRecord = 37;

// A record whose fields are filled from one argument byte, so that the
// script can make equal and different keys.
void make_record(uint8_t arg, uint8_t* rec) {
  std::memset(rec, ' ', kRecord);
  char text[32];
  int n = std::snprintf(text, sizeof text, "%03u", unsigned(arg % 40));
  std::memcpy(rec + 1, text, n);
  n = std::snprintf(text, sizeof text, "%u", unsigned(arg));
  std::memcpy(rec + 21, text, n);
  n = std::snprintf(text, sizeof text, "2024%02u%02u", unsigned(arg % 12 + 1), unsigned(arg % 28 + 1));
  std::memcpy(rec + 29, text, n);
}

// The image lives in a file of this process, removed at exit; in memory
// (/dev/shm) where there is one, so that rewriting it never waits for a disk.
struct ImageFile {
  std::string path = std::string(::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") +
                     "/veldar-ndx-fuzz-" + std::to_string(::getpid()) + ".NDX";
  ~ImageFile() { ::unlink(path.c_str()); }
};

const std::string& image_path() {
  static const ImageFile file;
  return file.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::size_t script = std::min<std::size_t>(data[0], size - 1);
  const uint8_t* ops = data + 1;
  {
    FileHandle f = FileHandle::open(image_path(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (!f.valid()) return 0;
    f.write_all(std::string_view(reinterpret_cast<const char*>(data + 1 + script), size - 1 - script));
  }
  Index ix;
  if (!ix.open(image_path(), kFields)) return 0;
  uint8_t rec[kRecord], old[kRecord];
  uint32_t appended = 1000;
  for (std::size_t i = 0; i + 1 < script + 1; i += 2) {
    uint8_t op = ops[i] % 12, arg = i + 1 < script ? ops[i + 1] : 0;
    make_record(arg, rec);
    Key k, o;
    switch (op) {
      case 0: ix.move(Move::First); break;
      case 1: ix.move(Move::Last); break;
      case 2: for (int n = 0; n <= arg % 8; ++n) ix.move(Move::Next); break;
      case 3: for (int n = 0; n <= arg % 8; ++n) ix.move(Move::Previous); break;
      case 4: ix.find(std::string_view(reinterpret_cast<char*>(rec + 1), 3), true); break;
      case 5: ix.find(std::string_view(reinterpret_cast<char*>(rec + 1), arg % 4), false); break;
      case 6:
        ix.key_of(rec, kRecord, k);
        ix.position(arg, &k);
        break;
      case 7: ix.position(arg % 64, nullptr); break;
      case 8:
        make_record(arg / 2, old);
        ix.key_of(rec, kRecord, k);
        ix.key_of(old, kRecord, o);
        ix.update(k, arg % 64, arg % 64, &o);
        break;
      case 9:
        ix.key_of(rec, kRecord, k);
        ix.update(k, ++appended, 0);
        break;
      case 10: ix.remove_current(); break;
      case 11:
        ix.key_of(rec, kRecord, k);
        ix.insert(k, arg);
        break;
    }
  }
  // A last full walk in both directions: unless the index reported damage,
  // the backward walk meets the same entries as the forward one.
  std::vector<uint32_t> forward, backward;
  bool damage = false;
  for (uint32_t r = ix.move(Move::First); !ix.eof() && !damage; r = ix.move(Move::Next)) {
    forward.push_back(r);
    damage |= bool(ix.error());
  }
  damage |= bool(ix.error());
  for (uint32_t r = ix.move(Move::Last); !ix.eof() && !damage; r = ix.move(Move::Previous)) {
    backward.push_back(r);
    damage |= bool(ix.error());
  }
  damage |= bool(ix.error());
  std::reverse(backward.begin(), backward.end());
  if (!damage && forward != backward) __builtin_trap();
  return 0;
}

#include "compiled/runtime.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace veldar {

namespace {

// Reads up to `max` bytes from `offset` on; false when a read fails.
bool read_from(int fd, uint64_t offset, std::size_t max, std::string& out) {
  out.clear();
  char buf[1 << 16];
  while (out.size() < max) {
    std::size_t want = max - out.size() < sizeof buf ? max - out.size() : sizeof buf;
    ssize_t n = ::pread(fd, buf, want, static_cast<off_t>(offset + out.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

// A valid program ends within this many bytes: the header and 32767
// records of at most 255 bytes. Reading one record more is enough to see
// every load error, so a huge file is never read whole.
constexpr std::size_t kReadLimit = kHeaderSize + 32768u * 256u;

}  // namespace

bool wants_appended_program(int argc, const char* const* argv) {
  return argc < 2 || std::strcmp(argv[1], "1") < 0;
}

uint32_t appended_program_offset(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::string field;
  bool ok = read_from(fd, kOffsetField, 4, field);
  ::close(fd);
  if (!ok || field.size() != 4) return 0;
  const auto* b = reinterpret_cast<const uint8_t*>(field.data());
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
         static_cast<uint32_t>(b[3]) << 24;
}

bool read_program_file(const std::string& path, uint32_t offset, LoadedProgram& program) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string data;
  bool complete = read_from(fd, offset, kReadLimit, data);
  ::close(fd);
  program = read_program(data, complete);
  return true;
}

}  // namespace veldar

/*
 * Writes a file under a temporary name next to its target. create picks the name, write_all fills
 * it, and commit syncs, closes and renames it. The destructor unlinks the temporary file unless
 * commit succeeded.
 */
#include "compiled/output_file.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veldar {

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!done_ && !temp_.empty()) ::unlink(temp_.c_str());
}

bool OutputFile::create(const std::string& path, mode_t mode) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return false;
  path_ = path;
  std::size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[48];
    // For "out/prog" in process 1234 the first name tried is "out/.prog.1234.0.tmp"; O_EXCL makes
    // an existing name fail, and only EEXIST moves on to the next attempt.
    std::snprintf(suffix, sizeof suffix, ".%ld.%d.tmp", static_cast<long>(::getpid()), attempt);
    std::string t = dir + "." + base + suffix;
    int fd = ::open(t.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) {
      fd_ = fd;
      temp_ = t;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

bool OutputFile::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool OutputFile::commit() {
  if (fd_ < 0) return false;
  bool ok = ::fsync(fd_) == 0;
  ok = ::close(fd_) == 0 && ok;
  // Cleared even on failure so the destructor never closes the descriptor again; done_ then stays
  // false and the temporary file is unlinked.
  fd_ = -1;
  if (!ok || ::rename(temp_.c_str(), path_.c_str()) != 0) return false;
  done_ = true;
  return true;
}

}  // namespace veldar

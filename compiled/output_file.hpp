// A file that appears under its name only once it is complete: it is
// written under a temporary name in the same folder and renamed at the end.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

namespace veldar {

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Removes the temporary file unless commit() succeeded.
  ~OutputFile();

  // Creates the temporary file for `path` with `mode` (the umask applies).
  // False when it cannot be created or `path` names a folder.
  bool create(const std::string& path, mode_t mode);
  int fd() const { return fd_; }
  // Writes all bytes; false on any failure, a short write included.
  bool write_all(std::string_view bytes);
  // Flushes, closes and renames the file to its final name.
  bool commit();

 private:
  std::string path_, temp_;
  int fd_ = -1;
  bool done_ = false;
};

}  // namespace veldar

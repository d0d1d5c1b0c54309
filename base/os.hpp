// The one layer that speaks to the operating system about files: a file
// descriptor that closes itself, complete reads and writes that retry after
// signals, positioned access, the writer that replaces a file through a
// temporary file in the same folder, and the table that turns errno values
// into the DOS result numbers a program reads from %IORESULT.
//
// Failures are returned as false or -1 with errno set, so a caller can keep
// the reason (dos_result(errno)).
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace veldar {

// DOS result numbers the language reports for failed file operations.
namespace dos {
inline constexpr int kFileNotFound = 2;
inline constexpr int kPathNotFound = 3;
inline constexpr int kTooManyOpenFiles = 4;
inline constexpr int kAccessDenied = 5;
inline constexpr int kInvalidHandle = 6;
inline constexpr int kReadPastEnd = 100;
inline constexpr int kWriteFailed = 101;
inline constexpr int kNotAssigned = 102;
inline constexpr int kNotOpen = 103;
inline constexpr int kNotOpenForReading = 104;
inline constexpr int kNotOpenForWriting = 105;
}  // namespace dos

// The DOS result number for an errno value; never 0 (an unknown value is
// reported as a failed write, 101, for writes and reads alike).
int dos_result(int err);

// An open file descriptor that closes itself. Reads and writes retry after
// signals, except where an interrupt flag is given and set: then they fail
// with EINTR so that Ctrl+C ends a read from a pipe or a terminal.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle() { close(); }
  FileHandle(FileHandle&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  FileHandle& operator=(FileHandle&& o) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  // open(2) with O_CLOEXEC added; an invalid handle (errno set) on failure.
  static FileHandle open(const std::string& path, int flags, mode_t mode = 0666,
                         const volatile std::sig_atomic_t* interrupt = nullptr);
  // Opens a file for reading; refuses a directory (errno EISDIR).
  static FileHandle open_read(const std::string& path, const volatile std::sig_atomic_t* interrupt = nullptr);

  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Gives up ownership without closing.
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  // Closes the descriptor; false (errno set) when close(2) reports a failure,
  // which for a written file can mean lost data.
  bool close();

  // Up to n bytes from the current position: the count, 0 at the end, -1 on failure.
  ssize_t read_some(void* buf, std::size_t n, const volatile std::sig_atomic_t* interrupt = nullptr);
  // Appends the rest of the file to `out`. Fails with EFBIG once the text
  // would grow past `limit` bytes (what was read stays in `out`).
  bool read_all(std::string& out, std::size_t limit = SIZE_MAX,
                const volatile std::sig_atomic_t* interrupt = nullptr);
  // Writes every byte; a short write is a failure (errno ENOSPC when the
  // system gave no reason).
  bool write_all(std::string_view bytes);

  // Positioned access, independent of the current position. read_at reads
  // until n bytes or the end of the file: the count, or -1 on failure.
  ssize_t read_at(void* buf, std::size_t n, int64_t offset);
  bool write_at(std::string_view bytes, int64_t offset);

  // Moves the current position; -1 on failure.
  int64_t seek(int64_t offset, int whence = SEEK_SET);
  // The file's size in bytes, -1 on failure.
  int64_t size() const;
  bool truncate(int64_t size);
  // Flushes the file's data to the disk.
  bool sync();
  bool is_directory() const;
  // Whether `path` still names the file this handle has open (false when it
  // was replaced, renamed or removed since).
  bool same_file(const std::string& path) const;

  // Record locks on a byte range, as fcntl(2) takes them: locks of the open
  // file (so that two handles of one process exclude each other as two
  // processes do, and closing another handle of the same file releases
  // nothing), which conflict with the classic record locks other programs
  // take. `wait`: blocks until the range is free (false with EINTR when a
  // signal ends the wait); otherwise false with EAGAIN while another holds a
  // conflicting lock. Unlock always succeeds on a valid handle.
  enum class Lock : uint8_t { Shared, Exclusive, Unlock };
  bool lock(int64_t start, int64_t length, Lock kind, bool wait);
  // Whether another holder has a lock on the range that an exclusive lock
  // would conflict with (for the open lock: another program has the file open).
  bool locked_by_others(int64_t start, int64_t length) const;

 private:
  int fd_ = -1;
};

// Reads a whole file; false (errno set) when it cannot be opened or read, is
// a directory, or is longer than `limit` bytes (EFBIG).
bool read_file(const std::string& path, std::string& out, std::size_t limit = SIZE_MAX,
               const volatile std::sig_atomic_t* interrupt = nullptr);

// One read from a descriptor that the caller keeps open (standard input, a
// terminal): the count, 0 at the end, -1 on failure. It retries after a
// signal unless `interrupt` is given and set (then -1 with EINTR); EAGAIN
// from a descriptor that does not block comes back to the caller.
ssize_t read_fd(int fd, void* buf, std::size_t n, const volatile std::sig_atomic_t* interrupt = nullptr);

// Writes to all of a descriptor that the caller keeps open (standard output
// or standard error); false (errno set) on failure, EPIPE included.
bool write_fd(int fd, std::string_view bytes);

// The folder part of a path ("" or ending in "/").
std::string folder_of(const std::string& path);
// Makes the entries of the folder that holds `path` durable (a rename).
bool sync_folder_of(const std::string& path);

// The name of a hidden file beside `path` that belongs to it: its folder,
// "." and its last part, then `suffix` ("dir/T.DBF", ".journal" gives
// "dir/.T.DBF.journal").
std::string hidden_beside(const std::string& path, std::string_view suffix);
// The temporary name a replacement of `path` tries on its `attempt`-th
// try: hidden beside it, with this process's number (".T.DBF.PID.N.tmp").
std::string temporary_name(const std::string& path, int attempt);

// A file that appears under its name only once it is complete: it is written
// under a unique temporary name in the target's own folder, flushed to disk
// and renamed over the target, so the target is always either the old file
// or the new one, whole. Replacing an existing file keeps its permissions.
class ReplacementFile {
 public:
  ReplacementFile() = default;
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  // Removes the temporary file unless commit() succeeded.
  ~ReplacementFile();

  // Creates the temporary file for `path`, open for reading and writing (a
  // writer may read back what it wrote); a new target gets `mode` less the
  // umask. False (errno set) when it cannot be created or `path` names a folder.
  bool create(const std::string& path, mode_t mode = 0666);
  FileHandle& file() { return file_; }
  bool write_all(std::string_view bytes) { return file_.write_all(bytes); }
  // Flushes and closes the file, renames it to its final name and flushes
  // the folder; false (errno set) on any failure, and the target stays as it was.
  bool commit();
  // Removes the temporary file now.
  void abandon();
  const std::string& temp_path() const { return temp_; }
  const std::string& target_path() const { return path_; }

 private:
  std::string path_, temp_;
  FileHandle file_;
  bool done_ = false;
};

}  // namespace veldar

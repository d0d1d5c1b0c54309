/*
 * Wraps POSIX file calls. FileHandle owns one descriptor, and its opens and reads retry on EINTR
 * unless an optional interrupt flag is set. It also writes whole buffers and takes byte-range
 * locks, and dos_result turns errno values into DOS error numbers. ReplacementFile writes a hidden
 * temporary beside its target, then fsyncs it, renames it over the target and syncs the folder, so
 * the target holds either the old contents or the new ones.
 */
#include "base/os.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veldar {

// The result depends on errno at the moment of the call, so it has to be taken before any further
// call can change errno.
int dos_result(int err) {
  switch (err) {
    case ENOENT: return dos::kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return dos::kPathNotFound;
    case EMFILE:
    case ENFILE: return dos::kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
    case EISDIR:
    case ENOTEMPTY: return dos::kAccessDenied;  // DOS refuses to remove a folder with entries so
    case EBADF: return dos::kInvalidHandle;
    case ENOMEM: return 8;                   // not enough memory
    case ENODEV:
    case ENXIO: return 15;                   // no such drive
    case EBUSY: return 16;                   // the folder is in use
    case EXDEV: return 17;                   // not the same drive
    case EAGAIN: return 32;                  // locked by another process
    case EEXIST: return 80;                  // the file exists
    case EINVAL: return 87;                  // invalid parameter
    default: return dos::kWriteFailed;       // ENOSPC, EDQUOT, EFBIG, EIO and the rest
  }
}

namespace {

// A null flag never stops anything.
bool stopped(const volatile std::sig_atomic_t* interrupt) { return interrupt && *interrupt; }

}  // namespace

FileHandle& FileHandle::operator=(FileHandle&& o) noexcept {
  // Without this check, moving a handle into itself would close the descriptor it is meant to
  // keep.
  if (this != &o) {
    close();
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

FileHandle FileHandle::open(const std::string& path, int flags, mode_t mode,
                            const volatile std::sig_atomic_t* interrupt) {
  for (;;) {
    // A signal that came before the call would not interrupt it: an open of
    // a pipe nobody writes to would wait for ever.
    if (stopped(interrupt)) {
      errno = EINTR;
      return FileHandle();
    }
    // O_CLOEXEC is added to every open, so no descriptor passes into a program started by exec.
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0) return FileHandle(fd);
    // Any other error returns an invalid handle, and errno is left as open set it.
    if (errno != EINTR || stopped(interrupt)) return FileHandle();
  }
}

FileHandle FileHandle::open_read(const std::string& path, const volatile std::sig_atomic_t* interrupt) {
  FileHandle f = open(path, O_RDONLY, 0, interrupt);
  // Opening a directory read-only succeeds, so it is rejected here. errno is set after close so
  // that close cannot overwrite it.
  if (f.valid() && f.is_directory()) {
    f.close();
    errno = EISDIR;
  }
  return f;
}

bool FileHandle::close() {
  if (fd_ < 0) return true;
  int r = ::close(fd_);
  fd_ = -1;
  return r == 0 || errno == EINTR;  // after EINTR the descriptor is gone on Linux
}

ssize_t read_fd(int fd, void* buf, std::size_t n, const volatile std::sig_atomic_t* interrupt) {
  for (;;) {
    if (stopped(interrupt)) {  // as for open: the read itself would not see it
      errno = EINTR;
      return -1;
    }
    ssize_t k = ::read(fd, buf, n);
    // A result of 0 (end of file) is passed on unchanged.
    if (k >= 0 || errno != EINTR) return k;
  }
}

ssize_t FileHandle::read_some(void* buf, std::size_t n, const volatile std::sig_atomic_t* interrupt) {
  return read_fd(fd_, buf, n, interrupt);
}

bool FileHandle::read_all(std::string& out, std::size_t limit, const volatile std::sig_atomic_t* interrupt) {
  char buf[1 << 16];
  for (;;) {
    ssize_t n = read_some(buf, sizeof buf, interrupt);
    if (n < 0) return false;
    if (n == 0) return true;
    // The limit counts the bytes that out already held. For example, if out holds 10 bytes, the
    // limit is 100 and a read returns 95, then 90 are appended and the call fails with EFBIG.
    if (static_cast<std::size_t>(n) > limit - out.size()) {
      out.append(buf, limit - out.size());
      errno = EFBIG;
      return false;
    }
    out.append(buf, static_cast<std::size_t>(n));
    // Checking after each chunk lets a long read stop between chunks.
    if (stopped(interrupt)) {
      errno = EINTR;
      return false;
    }
  }
}

bool write_fd(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    // Here EINTR is always retried, since no interrupt flag is consulted.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // A write that accepts nothing counts as a full disk, so the loop cannot spin.
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool FileHandle::write_all(std::string_view bytes) { return write_fd(fd_, bytes); }

ssize_t FileHandle::read_at(void* buf, std::size_t n, int64_t offset) {
  auto* p = static_cast<char*>(buf);
  std::size_t got = 0;
  while (got < n) {
    // pread leaves the descriptor's file position as it was, and each retry asks for the next byte
    // not yet read.
    ssize_t k = ::pread(fd_, p + got, n - got, static_cast<off_t>(offset + static_cast<int64_t>(got)));
    if (k < 0 && errno == EINTR) continue;
    if (k < 0) return -1;
    // At end of file this returns fewer than n bytes, and the caller has to compare.
    if (k == 0) break;
    got += static_cast<std::size_t>(k);
  }
  return static_cast<ssize_t>(got);
}

bool FileHandle::write_at(std::string_view bytes, int64_t offset) {
  while (!bytes.empty()) {
    ssize_t k = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (k < 0 && errno == EINTR) continue;
    if (k < 0) return false;
    if (k == 0) {
      errno = ENOSPC;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(k));
    offset += k;
  }
  return true;
}

int64_t FileHandle::seek(int64_t offset, int whence) {
  return static_cast<int64_t>(::lseek(fd_, static_cast<off_t>(offset), whence));
}

int64_t FileHandle::size() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

// The file is identified by device and inode, so two links to one file compare equal. The result
// is false when either stat fails.
bool FileHandle::same_file(const std::string& path) const {
  struct stat mine, named;
  if (::fstat(fd_, &mine) != 0 || ::stat(path.c_str(), &named) != 0) return false;
  return mine.st_dev == named.st_dev && mine.st_ino == named.st_ino;
}

namespace {

struct flock lock_range(short type, int64_t start, int64_t length) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(start);
  // A length of 0 locks from start to the end of the file, however far it grows.
  fl.l_len = static_cast<off_t>(length);
  return fl;
}

}  // namespace

bool FileHandle::lock(int64_t start, int64_t length, Lock kind, bool wait) {
  struct flock fl = lock_range(kind == Lock::Shared ? F_RDLCK : kind == Lock::Exclusive ? F_WRLCK : F_UNLCK,
                               start, length);
#ifdef F_OFD_SETLK
  // Locks of the open file belong to this open description, so two handles in one process can
  // conflict with each other.
  if (::fcntl(fd_, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return true;
  // EINVAL means these locks are not available, so it falls back to process locks. EACCES becomes
  // EAGAIN, so a lock held elsewhere always reports one code.
  if (errno != EINVAL) {
    if (errno == EACCES) errno = EAGAIN;
    return false;
  }
  fl.l_pid = 0;  // a system without locks of the open file: the process's
#endif
  if (::fcntl(fd_, wait ? F_SETLKW : F_SETLK, &fl) == 0) return true;
  if (errno == EACCES) errno = EAGAIN;
  return false;
}

bool FileHandle::locked_by_others(int64_t start, int64_t length) const {
  struct flock fl = lock_range(F_WRLCK, start, length);
#ifdef F_OFD_GETLK
  // Asking with F_WRLCK reports any conflicting lock, read or write, and l_type stays F_UNLCK when
  // there is none.
  if (::fcntl(fd_, F_OFD_GETLK, &fl) == 0) return fl.l_type != F_UNLCK;
  // The range is built afresh for the fallback query.
  fl = lock_range(F_WRLCK, start, length);
#endif
  return ::fcntl(fd_, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
}

bool FileHandle::truncate(int64_t size) {
  for (;;) {
    if (::ftruncate(fd_, static_cast<off_t>(size)) == 0) return true;
    if (errno != EINTR) return false;
  }
}

bool FileHandle::sync() { return ::fsync(fd_) == 0; }

bool FileHandle::is_directory() const {
  struct stat st;
  return ::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode);
}

bool read_file(const std::string& path, std::string& out, std::size_t limit,
               const volatile std::sig_atomic_t* interrupt) {
  out.clear();
  FileHandle f = FileHandle::open_read(path, interrupt);
  if (!f.valid()) return false;
  int64_t size = f.size();
  // Space is reserved only for a size within the limit. A size of 0, as for a pipe, still reads
  // until end of file.
  if (size > 0 && static_cast<uint64_t>(size) <= limit) out.reserve(static_cast<std::size_t>(size));
  return f.read_all(out, limit, interrupt);
}

std::string folder_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  // The folder keeps its "/": "a/b" gives "a/", and "b" gives "".
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

ReplacementFile::~ReplacementFile() {
  if (!done_) abandon();
}

void ReplacementFile::abandon() {
  file_.close();
  // After a commit the temporary has become path_, so done_ stops it from being unlinked.
  if (!done_ && !temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

bool sync_folder_of(const std::string& path) {
  std::string dir = folder_of(path);
  FileHandle d = FileHandle::open(dir.empty() ? "." : dir, O_RDONLY | O_DIRECTORY);
  return d.valid() && d.sync();
}

std::string hidden_beside(const std::string& path, std::string_view suffix) {
  std::size_t slash = path.rfind('/');
  std::string name = folder_of(path) + ".";
  // For example, "dir/a.ini" with ".x" gives "dir/.a.ini.x".
  name += slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
  name += suffix;
  return name;
}

std::string temporary_name(const std::string& path, int attempt) {
  char suffix[48];
  // For example, process 1234 on its first attempt at "dir/a.ini" gives "dir/.a.ini.1234.0.tmp".
  std::snprintf(suffix, sizeof suffix, ".%ld.%d.tmp", static_cast<long>(::getpid()), attempt);
  return hidden_beside(path, suffix);
}

bool ReplacementFile::create(const std::string& path, mode_t mode) {
  struct stat st;
  bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return false;
  }
  path_ = path;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string t = temporary_name(path, attempt);
    // O_EXCL fails with EEXIST on a name that already exists, such as a temporary left behind, and
    // then the next attempt is tried. Any other error ends the loop, and after 100 attempts it
    // gives up.
    FileHandle f = FileHandle::open(t, O_RDWR | O_CREAT | O_EXCL, mode);
    if (f.valid()) {
      file_ = std::move(f);
      temp_ = t;
      // Replacing a file keeps its permissions (a read-only INI file stays read-only).
      if (exists) (void)::fchmod(file_.fd(), st.st_mode & 07777);
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

bool ReplacementFile::commit() {
  if (!file_.valid() || done_) {
    errno = EBADF;
    return false;
  }
  // The data reaches the disk before the name points at it. errno is saved because close may
  // change it.
  if (!file_.sync()) {
    int err = errno;
    file_.close();
    errno = err;
    return false;
  }
  if (!file_.close()) return false;
  // rename replaces the target in one step, so readers see either the old file or the new one.
  if (::rename(temp_.c_str(), path_.c_str()) != 0) return false;
  done_ = true;
  // The rename itself reaches the disk with the folder's entries.
  (void)sync_folder_of(path_);
  return true;
}

}  // namespace veldar

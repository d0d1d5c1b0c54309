/*
 * Implements the Storage layer in two ways. SystemStorage hands each call to the operating system
 * through a FileHandle. MemoryStorage keeps each file as a shared string in a map, so tests can
 * fail a chosen write or rename. Replacement builds a new file beside its target in order: create
 * opens an unnamed or temporary file, write_all appends to it, finish_writing syncs and names it,
 * rename_into_place moves it over the target, and abandon removes what is left. remove_leftovers
 * deletes temporary files whose writing process no longer runs.
 */
#include "formats/storage.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace veldar::db {

// Sizes the string to the file, reads once from offset 0, then cuts the string to the count the
// read returned, so a file that shrank between size() and the read yields only the bytes that were
// there.
bool Storage::read_whole(const std::string& path, std::string& out) {
  std::unique_ptr<StoredFile> f = open(path, O_RDONLY);
  if (!f) return false;
  if (f->is_directory()) {
    errno = EISDIR;
    return false;
  }
  int64_t n = f->size();
  if (n < 0) return false;
  out.resize(static_cast<std::size_t>(n));
  ssize_t k = f->read_at(out.data(), out.size(), 0);
  if (k < 0) return false;
  out.resize(static_cast<std::size_t>(k));
  return true;
}

namespace {

// Most calls forward to the FileHandle; map, unmap, reserve, link_as and set_mode make their own
// system calls on its descriptor.
class SystemFile final : public StoredFile {
 public:
  explicit SystemFile(FileHandle f) : f_(std::move(f)) {}
  ssize_t read_at(void* buf, std::size_t n, int64_t offset) override { return f_.read_at(buf, n, offset); }
  bool write_at(std::string_view bytes, int64_t offset) override { return f_.write_at(bytes, offset); }
  int64_t size() override { return f_.size(); }
  bool truncate(int64_t size) override { return f_.truncate(size); }
  bool sync() override { return f_.sync(); }
  bool is_directory() override { return f_.is_directory(); }
  bool same_file(const std::string& path) override { return f_.same_file(path); }
  bool lock(int64_t start, int64_t length, FileHandle::Lock kind, bool wait) override {
    return f_.lock(start, length, kind, wait);
  }
  // A failing fchmod is ignored, so the file then keeps the bits it was opened with.
  void set_mode(int mode) override { (void)::fchmod(f_.fd(), static_cast<mode_t>(mode)); }
  bool others_lock(int64_t start, int64_t length) override { return f_.locked_by_others(start, length); }
  bool shared_locks() override { return true; }
  bool link_as(const std::string& path) override {
    // The file's own entry under /proc names it for linkat, which needs no
    // privilege that way.
    std::string self = "/proc/self/fd/" + std::to_string(f_.fd());
    return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
  }
  char* map(int64_t offset, std::size_t length) override {
    if (!mappable()) return nullptr;
    // MAP_SHARED makes stores into the map reach the file itself, and with it the page cache that
    // other programs read.
    void* m = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, f_.fd(), static_cast<off_t>(offset));
    return m == MAP_FAILED ? nullptr : static_cast<char*>(m);
  }
  void unmap(char* p, std::size_t length) override { ::munmap(p, length); }
  bool reserve(int64_t size) override {
    int64_t now = f_.size();
    if (now < 0) return false;
    // Only grows: a size at or below the current one succeeds with no call; otherwise fallocate
    // reserves [now, size). For example, now 100 and size 4096 reserves 3996 bytes from offset 100
    // and extends the file to 4096.
    return size <= now || ::fallocate(f_.fd(), 0, now, size - now) == 0;
  }
  bool close() override { return f_.close(); }

 private:
  // On file systems that copy blocks on every write, a store into a map may
  // need a new block, and a full disk would then fail the store: there the
  // file is not mapped. Nor is a file opened for reading alone.
  bool mappable() {
    // mappable_ caches the answer as -1 (not yet asked), then 0 or 1, so fcntl and fstatfs run
    // once per open file; a failing fcntl or fstatfs is cached as 0.
    if (mappable_ < 0) {
      struct statfs fs;
      constexpr long kBtrfs = 0x9123683E, kZfs = 0x2FC12FC1, kBcachefs = 0xCA451A4E;
      int flags = ::fcntl(f_.fd(), F_GETFL);
      mappable_ = flags >= 0 && (flags & O_ACCMODE) == O_RDWR && ::fstatfs(f_.fd(), &fs) == 0 &&
                  fs.f_type != kBtrfs && fs.f_type != kZfs && fs.f_type != kBcachefs;
    }
    return mappable_ > 0;
  }
  FileHandle f_;
  int mappable_ = -1;
};

class SystemStorage final : public Storage {
 public:
  std::unique_ptr<StoredFile> open(const std::string& path, int flags, mode_t mode) override {
    FileHandle f = FileHandle::open(path, flags, mode);
    if (!f.valid()) return nullptr;
    return std::make_unique<SystemFile>(std::move(f));
  }
  std::unique_ptr<StoredFile> open_anonymous(const std::string& path, mode_t mode) override {
#ifdef O_TMPFILE
    if (::access("/proc/self/fd", X_OK) != 0) return nullptr;  // no way to name it later
    std::string dir = folder_of(path);
    // O_TMPFILE opens the folder, not a file: the new file lives there with no entry until link_as
    // gives it one. An empty folder text means the current folder.
    FileHandle f = FileHandle::open(dir.empty() ? "." : dir, O_TMPFILE | O_RDWR, mode);
    if (!f.valid()) return nullptr;
    return std::make_unique<SystemFile>(std::move(f));
#else
    (void)path;
    (void)mode;
    return nullptr;
#endif
  }
  bool exists(const std::string& path) override {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
  }
  int mode_of(const std::string& path) override {
    struct stat st;
    // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type.
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
  }
  bool rename(const std::string& from, const std::string& to) override {
    return ::rename(from.c_str(), to.c_str()) == 0;
  }
  bool unlink(const std::string& path) override { return ::unlink(path.c_str()) == 0; }
  bool sync_folder(const std::string& path) override { return sync_folder_of(path); }
  std::vector<std::string> folder_entries(const std::string& path) override {
    std::vector<std::string> v;
    std::string dir = folder_of(path);
    // A folder that cannot be opened gives an empty list, the same as an empty folder. readdir
    // also yields "." and "..", which remove_leftovers passes over by their length.
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return v;
    while (dirent* e = ::readdir(d)) v.emplace_back(e->d_name);
    ::closedir(d);
    return v;
  }
};

}  // namespace

// One SystemStorage, built on the first call, serves every caller; it holds no state.
Storage& system_storage() {
  static SystemStorage s;
  return s;
}

// --- Replacement ---

bool Replacement::create(const std::string& path) {
  // abandon first closes and removes whatever an earlier create left, so one Replacement can be
  // used again.
  abandon();
  done_ = false;
  end_ = 0;
  path_ = path;
  // The target's bits, or -1 when it does not exist yet; the new file is then asked for 0666 and
  // set_mode is skipped.
  int mode = storage_.mode_of(path);
  {
    // A directory at the target is refused before any file is made, since renaming a file over it
    // would fail later.
    std::unique_ptr<StoredFile> existing = storage_.open(path, O_RDONLY);
    if (existing && existing->is_directory()) {
      errno = EISDIR;
      return false;
    }
  }
  const mode_t bits = mode >= 0 ? static_cast<mode_t>(mode) : 0666;
  file_ = storage_.open_anonymous(path, bits);
  if (file_) {
    // set_mode after opening gives the exact bits of the file being replaced; the mode passed to
    // open alone may be narrowed by the process umask.
    if (mode >= 0) file_->set_mode(mode);
    return true;
  }
  // Fallback names are temporary_name(path, attempt) for attempts 0 to 99, each opened with O_EXCL
  // so an existing file is never taken over. EEXIST moves to the next name; any other error stops
  // at once.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string t = temporary_name(path, attempt);
    file_ = storage_.open(t, O_RDWR | O_CREAT | O_EXCL, bits);
    if (file_) {
      temp_ = t;
      if (mode >= 0) file_->set_mode(mode);
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

bool Replacement::write_all(std::string_view bytes) {
  if (!file_) {
    errno = EBADF;
    return false;
  }
  // end_ advances only on success, so after a failed write the next write_all starts at the same
  // offset.
  if (!file_->write_at(bytes, end_)) return false;
  end_ += static_cast<int64_t>(bytes.size());
  return true;
}

bool Replacement::commit() { return finish_writing() && rename_into_place(); }

bool Replacement::finish_writing() {
  if (!file_ || done_) {
    errno = EBADF;
    return false;
  }
  // The data is synced before the file gets a name, so a temporary name never shows a file whose
  // bytes could still be lost.
  if (!file_->sync()) return false;
  // A file without a name gets its temporary name now, complete.
  for (int attempt = 0; temp_.empty(); ++attempt) {
    std::string t = temporary_name(path_, attempt);
    // A taken name fails with EEXIST and moves on to the next attempt, with attempt 99 the last. A
    // file opened under a name already has temp_ set and skips the loop.
    if (file_->link_as(t)) {
      temp_ = t;
    } else if (errno != EEXIST || attempt == 99) {
      return false;
    }
  }
  // The handle is dropped only after a successful close; a failed close keeps file_, so
  // rename_into_place still refuses.
  if (!file_->close()) return false;
  file_.reset();
  return true;
}

bool Replacement::rename_into_place() {
  // Needs finish_writing to have closed and named the file, and runs once, because done_ blocks a
  // second rename.
  if (file_ || done_ || temp_.empty()) {
    errno = EBADF;
    return false;
  }
  if (!storage_.rename(temp_, path_)) return false;
  // The temporary name is now the target's, so done_ keeps abandon from unlinking it. The folder
  // sync's failure is ignored, since the rename already stands.
  done_ = true;
  (void)storage_.sync_folder(path_);
  return true;
}

void Replacement::abandon() {
  if (file_) {
    (void)file_->close();
    file_.reset();
  }
  // A committed file is left alone. Clearing temp_ keeps a second abandon, such as the destructor
  // after an explicit call, from unlinking again.
  if (!done_ && !temp_.empty()) (void)storage_.unlink(temp_);
  temp_.clear();
}

void Replacement::remove_leftovers(Storage& s, const std::string& path, bool (*alive)(long pid)) {
  // ".NAME.PID.N.tmp" (see create), for names that end in .DBF, .DBT or
  // .NDX in any letter case.
  std::string dir = folder_of(path);
  // Each entry is parsed from its end: ".tmp", then the attempt number, then the pid, then the
  // four characters before the pid's dot as the extension. For ".A.DBF.123.0.tmp", n_dot is 10,
  // pid_dot is 6, the pid is "123" and the extension ".DBF".
  for (const std::string& e : s.folder_entries(path)) {
    if (e.size() < 10 || e[0] != '.' || e.compare(e.size() - 4, 4, ".tmp") != 0) continue;
    std::size_t n_dot = e.rfind('.', e.size() - 5);
    if (n_dot == std::string::npos || n_dot == 0) continue;
    std::size_t pid_dot = e.rfind('.', n_dot - 1);
    // A pid_dot of 5 or more leaves room for a four-character extension that starts after the
    // leading dot.
    if (pid_dot == std::string::npos || pid_dot < 5) continue;
    std::string pid = e.substr(pid_dot + 1, n_dot - pid_dot - 1);
    // At most nine digits keeps std::stol within range.
    if (pid.empty() || pid.size() > 9 || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string ext = e.substr(pid_dot - 4, 4);
    for (char& c : ext) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    if (ext != ".DBF" && ext != ".DBT" && ext != ".NDX") continue;
    // A process that still runs may still be writing its file, so the file stays.
    if (alive(std::stol(pid))) continue;
    (void)s.unlink(dir + e);
  }
}

// --- MemoryStorage ---

class MemoryFile final : public StoredFile {
 public:
  MemoryFile(MemoryStorage& s, std::string path, std::shared_ptr<std::string> bytes, bool writable)
      : s_(s), path_(std::move(path)), bytes_(std::move(bytes)), writable_(writable) {}
  // A negative offset gives EINVAL, an offset at or past the end reads 0 bytes, and otherwise the
  // count is cut at the end of the bytes.
  ssize_t read_at(void* buf, std::size_t n, int64_t offset) override {
    if (offset < 0) {
      errno = EINVAL;
      return -1;
    }
    auto at = static_cast<std::size_t>(offset);
    if (at >= bytes_->size()) return 0;
    std::size_t k = std::min(n, bytes_->size() - at);
    std::memcpy(buf, bytes_->data() + at, k);
    return static_cast<ssize_t>(k);
  }
  bool write_at(std::string_view bytes, int64_t offset) override {
    if (!writable_) {
      errno = EBADF;
      return false;
    }
    // On the chosen failing write only the first `partial` bytes are stored, then false is
    // returned with the chosen errno. For example, partial 3 of a 10-byte write stores 3 bytes, as
    // a short write would.
    std::size_t partial = 0;
    int error = 0;
    bool fails = s_.next_write_fails(partial, error);
    if (fails) bytes = bytes.substr(0, std::min(partial, bytes.size()));
    auto at = static_cast<std::size_t>(offset);
    // Writing past the end first fills the gap with zero bytes.
    if (bytes_->size() < at + bytes.size()) bytes_->resize(at + bytes.size(), '\0');
    std::memcpy(bytes_->data() + at, bytes.data(), bytes.size());
    if (fails) errno = error;
    return !fails;
  }
  int64_t size() override { return static_cast<int64_t>(bytes_->size()); }
  bool truncate(int64_t size) override {
    // Grows with zero bytes as well as cutting, and never reports a failure.
    bytes_->resize(static_cast<std::size_t>(size), '\0');
    return true;
  }
  bool sync() override { return true; }
  bool is_directory() override { return false; }
  bool same_file(const std::string& path) override {
    auto it = s_.files_.find(path);
    // Compares the identity of the shared buffer, not its contents. After a rename the new name
    // holds the same buffer, so an open file still matches; put() under the same name makes a new
    // buffer that no longer matches.
    return it != s_.files_.end() && it->second == bytes_;
  }
  bool lock(int64_t, int64_t, FileHandle::Lock, bool) override { return true; }
  bool close() override { return true; }

 private:
  MemoryStorage& s_;
  std::string path_;
  std::shared_ptr<std::string> bytes_;
  bool writable_;
};

std::unique_ptr<StoredFile> MemoryStorage::open(const std::string& path, int flags, mode_t) {
  auto it = files_.find(path);
  if (it == files_.end()) {
    if (!(flags & O_CREAT)) {
      errno = ENOENT;
      return nullptr;
    }
    it = files_.emplace(path, std::make_shared<std::string>()).first;
  } else if ((flags & O_CREAT) && (flags & O_EXCL)) {
    errno = EEXIST;
    return nullptr;
  }
  // O_TRUNC empties the shared buffer, so every open handle of that name sees the empty file.
  if (flags & O_TRUNC) it->second->clear();
  // Only O_RDONLY makes the handle read-only; O_WRONLY and O_RDWR both allow writes, and reads are
  // never refused.
  bool writable = (flags & O_ACCMODE) != O_RDONLY;
  return std::make_unique<MemoryFile>(*this, path, it->second, writable);
}

bool MemoryStorage::rename(const std::string& from, const std::string& to) {
  // Every call counts, even one that would then fail with ENOENT, and the chosen call fails before
  // anything moves.
  if (++renames_ == fail_rename_at_) {
    errno = EIO;
    return false;
  }
  auto it = files_.find(from);
  if (it == files_.end()) {
    errno = ENOENT;
    return false;
  }
  // An existing target is replaced, while open handles of either name keep their own buffers.
  files_[to] = it->second;
  files_.erase(from);
  return true;
}

bool MemoryStorage::unlink(const std::string& path) {
  // Open handles keep the removed file's bytes through their shared_ptr.
  if (files_.erase(path) == 0) {
    errno = ENOENT;
    return false;
  }
  return true;
}

std::vector<std::string> MemoryStorage::folder_entries(const std::string& path) {
  std::string dir = folder_of(path);
  std::vector<std::string> v;
  // A name belongs to the folder when it starts with the folder's text and holds no further "/";
  // it is listed without that prefix.
  for (const auto& [name, bytes] : files_)
    if (name.compare(0, dir.size(), dir) == 0 && name.find('/', dir.size()) == std::string::npos)
      v.push_back(name.substr(dir.size()));
  return v;
}

std::map<std::string, std::string> MemoryStorage::snapshot() const {
  std::map<std::string, std::string> m;
  // Copies each buffer, so later writes do not change the snapshot.
  for (const auto& [name, bytes] : files_) m[name] = *bytes;
  return m;
}

bool MemoryStorage::next_write_fails(std::size_t& partial, int& error) {
  ++writes_;
  // writes_ counts every write_at, and the trigger fires once, when the count equals fail_at_. For
  // example, fail_write(2) after 5 writes sets fail_at_ to 7: write 6 works, 7 fails and 8 works.
  if (fail_at_ == 0 || writes_ != fail_at_) return false;
  partial = partial_;
  error = error_;
  return true;
}

}  // namespace veldar::db

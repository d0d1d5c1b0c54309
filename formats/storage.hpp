// The one storage layer under the table, memo and index files: every system
// call of these formats (open, read, write, size, truncate, sync, lock,
// rename, unlink) goes through a Storage. system_storage() is the real file
// system; MemoryStorage keeps files in memory and can fail a chosen write,
// so that tests walk a failure over every write of an operation and check
// that what was there survives.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/os.hpp"

namespace veldar::db {

// An open file. Failures return false or -1 with errno set.
class StoredFile {
 public:
  virtual ~StoredFile() = default;
  // Up to n bytes at `offset`: the count (short at the end of the file).
  virtual ssize_t read_at(void* buf, std::size_t n, int64_t offset) = 0;
  // Every byte, or false: what reached the file is then unknown.
  virtual bool write_at(std::string_view bytes, int64_t offset) = 0;
  virtual int64_t size() = 0;
  virtual bool truncate(int64_t size) = 0;
  virtual bool sync() = 0;
  virtual bool is_directory() = 0;
  // Whether `path` still names this file.
  virtual bool same_file(const std::string& path) = 0;
  // A record lock on a byte range (see FileHandle::lock).
  virtual bool lock(int64_t start, int64_t length, FileHandle::Lock kind, bool wait) = 0;
  // Whether another holder has a lock on the range that conflicts with an
  // exclusive one (another program has the file open, for the open lock).
  virtual bool others_lock(int64_t, int64_t) { return false; }
  // Whether the locks are seen by other programs (files in memory: no).
  virtual bool shared_locks() { return false; }
  // Gives a file made by Storage::open_anonymous the name `path` (which must
  // not exist yet); false with errno set.
  virtual bool link_as(const std::string&) {
    errno = ENOTSUP;
    return false;
  }
  // Gives the file these permission bits (a replaced file keeps its own).
  virtual void set_mode(int) {}
  // A shared, writable map of [offset, offset + length) (offset a multiple
  // of the page size), or null where the file cannot be mapped; stores into
  // it are in the file at once, as writes would be.
  virtual char* map(int64_t, std::size_t) { return nullptr; }
  virtual void unmap(char*, std::size_t) {}
  // Reserves the file's blocks up to `size`, growing it: false when the
  // disk has no room or the file system cannot.
  virtual bool reserve(int64_t) { return false; }
  virtual bool close() = 0;
};

class Storage {
 public:
  virtual ~Storage() = default;
  // open(2) flags (O_RDONLY, O_RDWR, O_CREAT, O_EXCL, O_TRUNC); null with
  // errno set on failure.
  virtual std::unique_ptr<StoredFile> open(const std::string& path, int flags, mode_t mode = 0666) = 0;
  // A file without a name in the folder of `path`, which vanishes with
  // everything written to it if the program ends before link_as() names it;
  // null where the file system cannot make one (a caller then uses a name).
  virtual std::unique_ptr<StoredFile> open_anonymous(const std::string&, mode_t) { return nullptr; }
  virtual bool exists(const std::string& path) = 0;
  // The permission bits of an existing file, or -1.
  virtual int mode_of(const std::string& path) = 0;
  virtual bool rename(const std::string& from, const std::string& to) = 0;
  virtual bool unlink(const std::string& path) = 0;
  // Makes the folder's entries (a rename) durable.
  virtual bool sync_folder(const std::string& path) = 0;
  // The names of the entries of the folder that holds `path`.
  virtual std::vector<std::string> folder_entries(const std::string& path) = 0;

  // A whole file; false (errno set) when it cannot be read.
  bool read_whole(const std::string& path, std::string& out);
};

// The real file system.
Storage& system_storage();

// A file that appears under its name only once it is complete (see
// ReplacementFile): written under a temporary name in the target's folder,
// synced, then renamed over the target.
class Replacement {
 public:
  explicit Replacement(Storage& s) : storage_(s) {}
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;
  ~Replacement() { abandon(); }

  // Where the file system allows, the file has no name until
  // finish_writing(): a program killed while writing it leaves nothing.
  bool create(const std::string& path);
  StoredFile& file() { return *file_; }
  // Writes at the end of what was written so far.
  bool write_all(std::string_view bytes);
  // Syncs and closes the file, renames it to the target and syncs the folder.
  bool commit();
  // The two halves of commit(): the file complete on the disk under its
  // temporary name, then renamed.
  bool finish_writing();
  bool rename_into_place();
  // Removes the temporary file now.
  void abandon();
  const std::string& temp_name() const { return temp_; }
  // Leaves the temporary file (complete on the disk) for a later step to
  // rename; the destructor no longer removes it.
  void keep() { temp_.clear(); }

  // Removes the temporary files of tables, memo files and indexes in the
  // folder of `path` that programs which are gone left behind (killed while
  // packing or building an index); `alive` tells whether a process runs.
  static void remove_leftovers(Storage& s, const std::string& path, bool (*alive)(long pid));

 private:
  Storage& storage_;
  std::unique_ptr<StoredFile> file_;
  std::string path_, temp_;
  int64_t end_ = 0;
  bool done_ = false;
};

// Files in memory, for tests and fuzzing. A write can be made to fail: the
// n-th write from now (counting every write_at of every file) fails with
// `error`, after writing `partial` of its bytes (a short write); later
// writes work again. Syncs, renames and unlinks always work. Locks are
// always granted (one process).
class MemoryStorage : public Storage {
 public:
  std::unique_ptr<StoredFile> open(const std::string& path, int flags, mode_t mode = 0666) override;
  bool exists(const std::string& path) override { return files_.count(path) != 0; }
  int mode_of(const std::string& path) override { return exists(path) ? 0644 : -1; }
  bool rename(const std::string& from, const std::string& to) override;
  bool unlink(const std::string& path) override;
  // Fails the n-th rename from now (1: the next one) with EIO, as if the
  // program had died before it; 0 fails none.
  void fail_rename(int n) { fail_rename_at_ = n > 0 ? renames_ + n : 0; }
  bool sync_folder(const std::string&) override { return true; }
  std::vector<std::string> folder_entries(const std::string& path) override;

  // The files' contents, by name.
  std::map<std::string, std::string> snapshot() const;
  void put(const std::string& path, std::string bytes) { files_[path] = std::make_shared<std::string>(std::move(bytes)); }
  // Fails the n-th write from now (1: the next one); 0 fails none.
  void fail_write(int n, int error = ENOSPC, std::size_t partial = 0) {
    fail_at_ = n > 0 ? writes_ + n : 0;
    error_ = error;
    partial_ = partial;
  }
  // Writes made so far.
  int64_t writes() const { return writes_; }

 private:
  friend class MemoryFile;
  bool next_write_fails(std::size_t& partial, int& error);
  std::map<std::string, std::shared_ptr<std::string>> files_;
  int64_t writes_ = 0;
  int64_t renames_ = 0, fail_rename_at_ = 0;
  int64_t fail_at_ = 0;
  int error_ = ENOSPC;
  std::size_t partial_ = 0;
};

}  // namespace veldar::db

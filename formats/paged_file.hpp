// A file read and written through shared maps of 16 MB windows of it,
// where the file system allows: a read or write inside the file then costs
// no system call and sees at once what other programs wrote (the map is the
// system's cache of the file). At most two windows are mapped, so the
// memory a run holds does not grow with the file. A file that another
// program cut short makes the access fail, never the process (see
// base/fault_guard.hpp).
//
// Without maps, reads go through the blocks of a BlockCache, the cache the
// index files use too (a read that the cached blocks cover costs no system
// call), unless the file is shared (set_shared): then every read asks the
// file, which other programs may change at any time. Writes go straight to
// the file, in the caller's order, after the journal kept what they
// replace (db::JournalHook, the policy the index's writes follow), and
// update the cached copies, so the cache never disagrees with what this
// process wrote.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/fault_guard.hpp"
#include "formats/block_cache.hpp"
#include "formats/journal.hpp"
#include "formats/storage.hpp"

namespace veldar::db {

class PagedFile {
 public:
  // At most `cache_bytes` of blocks are kept (memory is taken as the file
  // is first read without a map).
  explicit PagedFile(std::size_t cache_bytes = std::size_t{8} << 20);
  ~PagedFile() { close(); }
  PagedFile(const PagedFile&) = delete;
  PagedFile& operator=(const PagedFile&) = delete;

  // Opens for reading and writing, or for reading alone when the file or
  // its folder refuses writing; false (errno set) when it cannot be opened.
  bool open(Storage& storage, const std::string& path);
  bool close();
  bool is_open() const { return file_ != nullptr; }
  // Reads past the page cache: for files that other programs change.
  void set_shared(bool shared) { shared_ = shared; }
  // Grows the file to `size` bytes with its blocks reserved on the disk, so
  // that writes up to there are stores into the map that cannot fail for
  // want of space; false when the file is not mapped or the system refuses.
  bool reserve(int64_t size);
  bool mapped() const { return mappable_; }
  // Writes keep what they replace in `journal` (as the file named `name`)
  // while it runs a unit; null stops it.
  void set_journal(Journal* journal, const std::string& name) { journal_.set(journal, name); }
  bool writable() const { return writable_; }

  // Up to n bytes at `offset`: the count (short at the end of the file), -1
  // on failure (errno set).
  int64_t read(int64_t offset, void* dst, std::size_t n);
  // Exactly n bytes or false (errno set; EIO stands for a file shorter than asked).
  bool read_exact(int64_t offset, void* dst, std::size_t n) {
    // A read inside the window last used (a walk through the records)
    // goes straight to its copy.
    if (offset >= hot_lo_ && offset + static_cast<int64_t>(n) <= hot_hi_ &&
        guarded_copy(dst, hot_ + (offset - hot_lo_), n))
      return true;
    return read_exact_elsewhere(offset, dst, n);
  }
  bool write(int64_t offset, std::string_view bytes);
  bool truncate(int64_t size);
  bool sync() { return file_->sync(); }
  // The file's size as this process last saw or made it.
  int64_t size() const { return size_; }
  // The file's size now (another program may have changed it); -1 on failure.
  int64_t refresh_size();
  // Reads straight from the file, past the cache: what another program
  // wrote since is seen. Exactly n bytes or false (errno EIO for a file
  // shorter than asked).
  bool read_direct(int64_t offset, void* dst, std::size_t n);
  // The open file, for its locks.
  StoredFile& handle() { return *file_; }

 private:
  bool read_exact_elsewhere(int64_t offset, void* dst, std::size_t n);
  // The bytes [offset, offset + n) in a mapped window, or null.
  char* window(int64_t offset, std::size_t n);
  void unmap_all();
  // Forgets the window last used (the file may be shorter now).
  void cool() {
    hot_lo_ = 1;
    hot_hi_ = 0;
  }
  struct Window {
    int64_t index = -1;
    char* data = nullptr;
    uint64_t used = 0;  // when it was last used
  };
  static constexpr int64_t kWindow = int64_t{16} << 20;
  Window windows_[2];
  // The window last used, as far as the file reaches: [hot_lo_, hot_hi_)
  // of the file at hot_ (empty when hot_lo_ > hot_hi_).
  char* hot_ = nullptr;
  int64_t hot_lo_ = 1, hot_hi_ = 0;
  uint64_t uses_ = 0;
  bool mappable_ = false;
  bool shared_ = false;

  std::size_t cache_bytes_;
  std::unique_ptr<StoredFile> file_;
  bool writable_ = false;
  int64_t size_ = 0;
  BlockCache cache_;
  JournalHook journal_;
};

}  // namespace veldar::db

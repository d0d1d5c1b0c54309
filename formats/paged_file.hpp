// A file read through a cache of fixed-size pages: a read that the cached
// pages cover costs no system call, any other fills the pages it touches.
// Writes go straight to the file and update the cached copies, so the cache
// never disagrees with what this process wrote. Memo files are read through
// the cache; tables read their header and records past it (read_direct),
// since other programs may change them at any time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "formats/storage.hpp"

namespace veldar::db {

class PagedFile {
 public:
  // `max_pages` pages of `page_size` bytes at most are kept (memory is
  // taken as pages are first used).
  explicit PagedFile(std::size_t page_size = 4096, std::size_t max_pages = 2048);
  ~PagedFile() { close(); }
  PagedFile(const PagedFile&) = delete;
  PagedFile& operator=(const PagedFile&) = delete;

  // Opens for reading and writing, or for reading alone when the file or
  // its folder refuses writing; false (errno set) when it cannot be opened.
  bool open(Storage& storage, const std::string& path);
  bool close();
  bool is_open() const { return file_ != nullptr; }
  bool writable() const { return writable_; }

  // Up to n bytes at `offset`: the count (short at the end of the file), -1
  // on failure (errno set).
  int64_t read(int64_t offset, void* dst, std::size_t n);
  // Exactly n bytes or false (errno set; EIO stands for a file shorter than asked).
  bool read_exact(int64_t offset, void* dst, std::size_t n);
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
  struct Page {
    int64_t number = -1;
    std::size_t valid = 0;  // bytes of the page that exist in the file
    std::unique_ptr<char[]> data;
  };
  Page& load(int64_t number, bool& ok);

  std::size_t page_size_;
  std::size_t max_pages_;
  std::unique_ptr<StoredFile> file_;
  bool writable_ = false;
  int64_t size_ = 0;
  std::vector<Page> pages_;  // direct-mapped: page p lives in slot p mod max_pages_
};

}  // namespace veldar::db

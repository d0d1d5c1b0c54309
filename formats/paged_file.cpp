/*
 * Gives page-level access to one stored file. Reads go through at most two memory-mapped windows
 * when the file can be mapped; otherwise they go through a block cache, or straight to the file in
 * shared mode. Writes first tell the journal, then go into a mapped window or to write_at, and
 * afterwards update the cached blocks. size_ is the file size as this process knows it, and hot_
 * with hot_lo_ and hot_hi_ marks the window used last. A copy into or out of a mapping that
 * faults, because another program cut the file, drops the mappings, refreshes the size and falls
 * back to plain file calls.
 */
#include "formats/paged_file.hpp"

#include "base/fault_guard.hpp"

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <fcntl.h>

namespace veldar::db {

PagedFile::PagedFile(std::size_t cache_bytes) : cache_bytes_(cache_bytes) {}

bool PagedFile::open(Storage& storage, const std::string& path) {
  close();
  std::unique_ptr<StoredFile> f = storage.open(path, O_RDWR);
  bool rw = f != nullptr;
  // A file that cannot be opened for writing for lack of permission is opened read-only; any other
  // failure leaves errno as the storage set it.
  if (!rw && (errno == EACCES || errno == EROFS || errno == EPERM)) f = storage.open(path, O_RDONLY);
  if (!f) return false;
  if (f->is_directory()) {
    errno = EISDIR;
    return false;
  }
  file_ = std::move(f);
  writable_ = rw;
  size_ = file_->size();
  if (size_ < 0) size_ = 0;
  // The cache holds cache_bytes_ divided by the block size, capped at 2^30 blocks.
  cache_.attach(file_.get(), BlockCache::blocks_for(size_),
                static_cast<uint32_t>(std::min<std::size_t>(cache_bytes_ / BlockCache::kBlockSize, 1u << 30)));
  // A first map tells whether the file can be mapped at all.
  mappable_ = rw;
  // Only writable files are mapped. If this first map fails, mappable_ stays false and window()
  // never tries again.
  if (mappable_) {
    char* m = file_->map(0, static_cast<std::size_t>(kWindow));
    mappable_ = m != nullptr;
    if (m) windows_[0] = {0, m, ++uses_};
  }
  return true;
}

char* PagedFile::window(int64_t offset, std::size_t n) {
  if (!mappable_ || offset < 0) return nullptr;
  int64_t index = offset / kWindow;
  // The range must lie in one window, judged by its first and last byte; a range that spans two
  // windows is read or written through the file instead.
  if ((offset + static_cast<int64_t>(n) - 1) / kWindow != index) return nullptr;  // across two windows
  Window* w = nullptr;
  for (Window& c : windows_)
    if (c.index == index) w = &c;
  if (!w) {
    // The window with the lower use count is replaced. If it is the hot one, it is cooled before
    // its mapping goes, so hot_ never points at unmapped memory.
    w = windows_[0].used <= windows_[1].used ? &windows_[0] : &windows_[1];
    if (w->data) {
      if (w->data == hot_) cool();
      file_->unmap(w->data, static_cast<std::size_t>(kWindow));
    }
    w->data = file_->map(index * kWindow, static_cast<std::size_t>(kWindow));
    w->index = w->data ? index : -1;
    if (!w->data) return nullptr;
  }
  w->used = ++uses_;
  hot_ = w->data;
  hot_lo_ = index * kWindow;
  // hot_hi_ stops at the known size, so a write through the hot window never lands past the end of
  // the file.
  hot_hi_ = std::min(hot_lo_ + kWindow, size_);
  return w->data + (offset - index * kWindow);
}

void PagedFile::unmap_all() {
  cool();
  for (Window& w : windows_) {
    if (w.data) file_->unmap(w.data, static_cast<std::size_t>(kWindow));
    w = Window{};
  }
}

bool PagedFile::reserve(int64_t size) {
  // A file that is not mappable reports false, and one already large enough reports true without
  // touching the file.
  if (!mappable_ || size <= size_) return mappable_;
  if (!file_->reserve(size)) return false;
  size_ = size;
  cache_.resize(size);
  return true;
}

bool PagedFile::close() {
  cool();
  cache_.detach();
  size_ = 0;
  if (!file_) return true;
  unmap_all();
  mappable_ = false;
  bool ok = file_->close();
  file_.reset();
  return ok;
}

int64_t PagedFile::read(int64_t offset, void* dst, std::size_t n) {
  if (!file_) {
    errno = EBADF;
    return -1;
  }
  auto* out = static_cast<char*>(dst);
  // The mapped path is taken only for ranges inside the known size.
  if (offset >= 0 && offset + static_cast<int64_t>(n) <= size_) {
    if (char* p = window(offset, n)) {
      if (guarded_copy(out, p, n)) return static_cast<int64_t>(n);
      // Another program cut the file short: its size now decides.
      unmap_all();
      refresh_size();
    }
  }
  // In shared mode every read goes straight to the file, past the cache, whatever other programs
  // wrote.
  if (shared_) {
    ssize_t k = file_->read_at(out, n, offset);
    return k;
  }
  // The whole blocks of the file as this process knows it come from the
  // cache; a partial last block, what lies past it (another program may
  // have appended) and a block that has gone (another program cut the
  // file) are read from the file.
  const auto bs = int64_t{BlockCache::kBlockSize};
  // Only whole blocks below the known size are cached. With size_ at two and a half blocks,
  // cached_end is two blocks, and the rest is read from the file. The cap keeps block numbers
  // below UINT32_MAX.
  const int64_t cached_end = std::min(size_ / bs, int64_t{UINT32_MAX} - 1) * bs;
  std::size_t got = 0;
  while (got < n) {
    const int64_t at = offset + static_cast<int64_t>(got);
    const uint8_t* block = at >= 0 && at < cached_end ? cache_.read(static_cast<uint32_t>(at / bs)) : nullptr;
    if (!block) {
      // A cache miss inside cached_end with errno set is a read error. With errno 0, the block has
      // gone and the file itself is read.
      if (at < cached_end && errno != 0) return -1;
      ssize_t k = file_->read_at(out + got, n - got, at);
      if (k < 0) return -1;
      // The result may be short when the file ends early.
      return static_cast<int64_t>(got) + k;
    }
    const int64_t in = at % bs;
    const auto k = static_cast<std::size_t>(std::min<int64_t>(static_cast<int64_t>(n - got), bs - in));
    std::memcpy(out + got, block + in, k);
    got += k;
  }
  return static_cast<int64_t>(got);
}

bool PagedFile::read_exact_elsewhere(int64_t offset, void* dst, std::size_t n) {
  int64_t k = read(offset, dst, n);
  if (k < 0) return false;
  // A short read is reported as EIO.
  if (static_cast<std::size_t>(k) != n) {
    errno = EIO;
    return false;
  }
  return true;
}

bool PagedFile::write(int64_t offset, std::string_view bytes) {
  if (!file_) {
    errno = EBADF;
    return false;
  }
  if (!writable_) {
    errno = EACCES;
    return false;
  }
  // The journal sees the range before any byte changes, so it can keep what the write replaces.
  if (!journal_.before_write(*file_, offset, bytes.size())) return false;
  const int64_t end = offset + static_cast<int64_t>(bytes.size());
  // The hot window is tried first, then a window for a range inside the known size. A write that
  // extends the file always goes through write_at.
  char* p = offset >= hot_lo_ && end <= hot_hi_ ? hot_ + (offset - hot_lo_)
            : end <= size_                      ? window(offset, bytes.size())
                                                : nullptr;
  if (p && !guarded_copy(p, bytes.data(), bytes.size())) {
    unmap_all();
    refresh_size();
    p = nullptr;
  }
  if (!p && !file_->write_at(bytes, offset)) {
    // What reached the file is unknown: forget the cached blocks it touches.
    int err = errno;
    cache_.lost(offset, bytes.size());
    refresh_size();
    errno = err;
    return false;
  }
  // Cached blocks the write touches take its bytes (a mapped file that was
  // never read around its map has none).
  cache_.written(offset, bytes);
  size_ = std::max(size_, end);
  return true;
}

int64_t PagedFile::refresh_size() {
  // When the size cannot be read, the known size and the cache stay as they were.
  int64_t now = file_->size();
  if (now >= 0) {
    // A file that shrank cools the hot window, whose hot_hi_ may now lie past the end.
    if (now < size_) cool();
    size_ = now;
    cache_.resize(now, false);
  }
  return now;
}

// Reads past both the windows and the cache; a short read is EIO.
bool PagedFile::read_direct(int64_t offset, void* dst, std::size_t n) {
  ssize_t k = file_->read_at(dst, n, offset);
  if (k < 0) return false;
  if (static_cast<std::size_t>(k) != n) {
    errno = EIO;
    return false;
  }
  return true;
}

bool PagedFile::truncate(int64_t size) {
  if (!file_) {
    errno = EBADF;
    return false;
  }
  if (!file_->truncate(size)) return false;
  // Shrinking cools the hot window, so hot_hi_ cannot outlast the new end.
  if (size < size_) cool();
  size_ = size;
  cache_.resize(size, false);
  return true;
}

}  // namespace veldar::db

#include "formats/paged_file.hpp"

#include "base/fault_guard.hpp"

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <fcntl.h>

namespace veldar::db {

PagedFile::PagedFile(std::size_t page_size, std::size_t max_pages)
    : page_size_(page_size), max_pages_(max_pages ? max_pages : 1) {}

bool PagedFile::open(Storage& storage, const std::string& path) {
  close();
  std::unique_ptr<StoredFile> f = storage.open(path, O_RDWR);
  bool rw = f != nullptr;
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
  pages_.clear();
  pages_.resize(max_pages_);
  any_pages_ = false;
  // A first map tells whether the file can be mapped at all.
  mappable_ = rw;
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
  if ((offset + static_cast<int64_t>(n) - 1) / kWindow != index) return nullptr;  // across two windows
  Window* w = nullptr;
  for (Window& c : windows_)
    if (c.index == index) w = &c;
  if (!w) {
    w = windows_[0].used <= windows_[1].used ? &windows_[0] : &windows_[1];
    if (w->data) file_->unmap(w->data, static_cast<std::size_t>(kWindow));
    w->data = file_->map(index * kWindow, static_cast<std::size_t>(kWindow));
    w->index = w->data ? index : -1;
    if (!w->data) return nullptr;
  }
  w->used = ++uses_;
  return w->data + (offset - index * kWindow);
}

void PagedFile::unmap_all() {
  for (Window& w : windows_) {
    if (w.data) file_->unmap(w.data, static_cast<std::size_t>(kWindow));
    w = Window{};
  }
}

bool PagedFile::reserve(int64_t size) {
  if (!mappable_ || size <= size_) return mappable_;
  if (!file_->reserve(size)) return false;
  size_ = size;
  return true;
}

bool PagedFile::close() {
  pages_.clear();
  size_ = 0;
  if (!file_) return true;
  unmap_all();
  mappable_ = false;
  bool ok = file_->close();
  file_.reset();
  return ok;
}

PagedFile::Page& PagedFile::load(int64_t number, bool& ok) {
  Page& p = pages_[static_cast<std::size_t>(number % static_cast<int64_t>(max_pages_))];
  ok = true;
  if (p.number == number) return p;
  if (!p.data) p.data = std::make_unique<char[]>(page_size_);
  p.number = -1;
  any_pages_ = true;
  ssize_t k = file_->read_at(p.data.get(), page_size_, number * static_cast<int64_t>(page_size_));
  if (k < 0) {
    ok = false;
    return p;
  }
  p.number = number;
  p.valid = static_cast<std::size_t>(k);
  return p;
}

int64_t PagedFile::read(int64_t offset, void* dst, std::size_t n) {
  if (!file_) {
    errno = EBADF;
    return -1;
  }
  auto* out = static_cast<char*>(dst);
  if (offset >= 0 && offset + static_cast<int64_t>(n) <= size_) {
    if (char* p = window(offset, n)) {
      if (guarded_copy(out, p, n)) return static_cast<int64_t>(n);
      // Another program cut the file short: its size now decides.
      unmap_all();
      refresh_size();
    }
  }
  if (shared_) {
    ssize_t k = file_->read_at(out, n, offset);
    return k;
  }
  std::size_t got = 0;
  const auto ps = static_cast<int64_t>(page_size_);
  while (got < n) {
    int64_t at = offset + static_cast<int64_t>(got);
    bool ok;
    Page& p = load(at / ps, ok);
    if (!ok) return -1;
    auto in = static_cast<std::size_t>(at % ps);
    if (in >= p.valid) break;  // the end of the file
    std::size_t k = std::min(n - got, p.valid - in);
    std::memcpy(out + got, p.data.get() + in, k);
    got += k;
    if (p.valid < page_size_) break;
  }
  return static_cast<int64_t>(got);
}

bool PagedFile::read_exact(int64_t offset, void* dst, std::size_t n) {
  int64_t k = read(offset, dst, n);
  if (k < 0) return false;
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
  const auto ps = static_cast<int64_t>(page_size_);
  char* p = offset + static_cast<int64_t>(bytes.size()) <= size_ ? window(offset, bytes.size()) : nullptr;
  if (p && !guarded_copy(p, bytes.data(), bytes.size())) {
    unmap_all();
    refresh_size();
    p = nullptr;
  }
  if (!p && !file_->write_at(bytes, offset)) {
    // What reached the file is unknown: forget the cached pages it touches.
    int err = errno;
    for (int64_t pn = offset / ps; pn * ps < offset + static_cast<int64_t>(bytes.size()); ++pn) {
      Page& p = pages_[static_cast<std::size_t>(pn % static_cast<int64_t>(max_pages_))];
      if (p.number == pn) p.number = -1;
    }
    int64_t now = file_->size();
    if (now >= 0) size_ = now;
    errno = err;
    return false;
  }
  int64_t end = offset + static_cast<int64_t>(bytes.size());
  // Cached pages the write touches take its bytes (a mapped file that was
  // never read around its map has none).
  if (any_pages_) {
    for (int64_t pn = offset / ps; pn * ps < end; ++pn) {
      Page& p = pages_[static_cast<std::size_t>(pn % static_cast<int64_t>(max_pages_))];
      if (p.number != pn) continue;
      int64_t from = std::max(offset, pn * ps), to = std::min(end, (pn + 1) * ps);
      auto a = static_cast<std::size_t>(from - pn * ps), b = static_cast<std::size_t>(to - pn * ps);
      if (a > p.valid) {
        p.number = -1;  // a gap the cache has not seen
        continue;
      }
      std::memcpy(p.data.get() + a, bytes.data() + (from - offset), b - a);
      p.valid = std::max(p.valid, b);
    }
  }
  size_ = std::max(size_, end);
  return true;
}

int64_t PagedFile::refresh_size() {
  int64_t now = file_->size();
  if (now >= 0) size_ = now;
  return now;
}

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
  const auto ps = static_cast<int64_t>(page_size_);
  for (Page& p : pages_) {
    if (p.number < 0) continue;
    if (p.number * ps >= size)
      p.number = -1;
    else
      p.valid = std::min(p.valid, static_cast<std::size_t>(size - p.number * ps));
  }
  size_ = size;
  return true;
}

}  // namespace veldar::db

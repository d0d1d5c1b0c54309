// An array of plain records that starts as all-zero bytes without writing
// them: memory the program never uses is never touched, so a long program
// costs little at start-up for the lines that do not run.
#pragma once

#include <sys/mman.h>

#include <cstdlib>
#include <new>
#include <type_traits>

namespace veldar {

template <typename T>
class ZeroArray {
  static_assert(std::is_trivially_copyable_v<T>, "the all-zero bytes must be a valid record");

 public:
  ZeroArray() = default;
  ZeroArray(const ZeroArray&) = delete;
  ZeroArray& operator=(const ZeroArray&) = delete;
  ~ZeroArray() { release(); }

  void reset(std::size_t n) {
    release();
    bytes_ = (n ? n : 1) * sizeof(T);
    if (bytes_ >= kMapped) {
      // Fresh pages from the system read as zero and cost nothing until used.
      void* p = ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p == MAP_FAILED) throw std::bad_alloc();
      p_ = static_cast<T*>(p);
    } else {
      p_ = static_cast<T*>(std::calloc(1, bytes_));
      if (!p_) throw std::bad_alloc();
    }
    n_ = n;
  }
  T& operator[](std::size_t i) { return p_[i]; }
  const T& operator[](std::size_t i) const { return p_[i]; }
  std::size_t size() const { return n_; }

 private:
  static constexpr std::size_t kMapped = 64 * 1024;
  void release() {
    if (!p_) return;
    if (bytes_ >= kMapped)
      ::munmap(p_, bytes_);
    else
      std::free(p_);
    p_ = nullptr;
  }
  T* p_ = nullptr;
  std::size_t n_ = 0;
  std::size_t bytes_ = 0;
};

}  // namespace veldar

// How a program tells, without reading a file, whether another program
// changed it: a counter in a small file beside it (".NAME.seq"), mapped
// into every program that shares the file. A program that changes the file
// under its exclusive lock makes the counter odd before the first write and
// even (one further) after the last; a program that finds the counter as
// it left it may trust what it cached. Programs that change the file
// without the locks cannot be seen (nor protected).
#pragma once

#include <cstdint>
#include <string>

namespace veldar::db {

class ChangeCounter {
 public:
  ChangeCounter() = default;
  ~ChangeCounter() { detach(); }
  ChangeCounter(const ChangeCounter&) = delete;
  ChangeCounter& operator=(const ChangeCounter&) = delete;

  // The counter of the file at `path` (made when missing); without it
  // (a folder that refuses the file) valid() is false and every check says
  // "changed".
  void attach(const std::string& path);
  void detach();
  bool valid() const { return word_ != nullptr; }
  uint64_t read() const { return word_ ? __atomic_load_n(word_, __ATOMIC_ACQUIRE) : 1; }
  void write(uint64_t v) {
    if (word_) __atomic_store_n(word_, v, __ATOMIC_RELEASE);
  }
  // Counts one change of the file at `path` (a rollback after a crash).
  static void bump(const std::string& path);

 private:
  uint64_t* word_ = nullptr;
};

}  // namespace veldar::db

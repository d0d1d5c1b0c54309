/*
 * Maps an eight-byte counter file beside a table into memory that every program opening it shares;
 * attach keeps one mapping for the object's life, while bump maps the counter only for one
 * increment.
 */
#include "formats/change_counter.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "base/os.hpp"

namespace veldar::db {

namespace {

std::string counter_name(const std::string& path) { return hidden_beside(path, ".seq"); }

uint64_t* map_counter(const std::string& path, bool create) {
  FileHandle f = FileHandle::open(counter_name(path), create ? O_RDWR | O_CREAT : O_RDWR, 0666);
  if (!f.valid()) return nullptr;
  if (f.size() < 8 && !f.truncate(8)) return nullptr;
  void* m = ::mmap(nullptr, 8, PROT_READ | PROT_WRITE, MAP_SHARED, f.fd(), 0);
  return m == MAP_FAILED ? nullptr : static_cast<uint64_t*>(m);
}

}  // namespace

void ChangeCounter::attach(const std::string& path) {
  detach();
  word_ = map_counter(path, true);
}

void ChangeCounter::detach() {
  if (word_) ::munmap(word_, 8);
  word_ = nullptr;
}

void ChangeCounter::bump(const std::string& path) {
  if (uint64_t* w = map_counter(path, false)) {
    // A change moves the counter from even to odd and back, so one whole change is a step of two,
    // and adding two keeps the parity it finds.
    __atomic_add_fetch(w, 2, __ATOMIC_ACQ_REL);
    ::munmap(w, 8);
  }
}

}  // namespace veldar::db

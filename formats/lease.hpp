// The lease: how a program that is alone with a table or index file stops
// paying a system call for every lock of every operation.
//
// Every operation on a shared file takes a lock on one byte of a fixed
// range (the append byte, a record's byte) and gives it up at its end: two
// fcntl calls, which cost more than the operation itself. A program that
// finds no other program with the file open takes the lease instead: one
// exclusive lock over the whole range, kept across operations, during which
// it takes none of the single locks. Another program that then wants a lock
// in the range finds it held and knocks: it holds kKnockLock shared while it
// waits for its lock. The lease holder's watcher (a thread that looks every
// 20 ms) sees the knock and gives the lease up between two operations; it
// gives it up after a second in any case, so that a program waiting at the
// keyboard holds nothing for long and one that waits without knocking gets
// its lock. Without the lease a program takes single locks, and tries for
// the lease again every few hundred operations (it gets it only while no
// other program has the file open).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "formats/locks.hpp"
#include "formats/storage.hpp"

namespace veldar::db {

class Lease {
 public:
  // The lease covers [first, first + length) of the file's lock bytes.
  Lease(int64_t first, int64_t length) : first_(first), length_(length) {}
  ~Lease() { detach(); }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;

  // Follows the file from now on (null, or a file whose locks are not
  // shared with other programs: never a lease). The file stays open until
  // detach().
  void attach(StoredFile* file);
  // Gives the lease up and stops the watcher.
  void detach();

  // Bracket one operation (they nest): begin() tells whether the lease
  // covers it, in which case the operation takes no lock of the range;
  // held() answers the same until the matching end().
  bool begin();
  void end();
  bool held() const { return held_; }
  // A number for the present holding of the lease, 0 without it. While it
  // stays the same, no other program has written in the range, so what this
  // program read or wrote there under that number is still what the file
  // holds. Outside an operation the answer may be out of date (the watcher
  // may give the lease up at any moment); taken before a read, it is still
  // safe to keep with what was read: a later look inside an operation finds
  // another number (or 0) once the lease was given up.
  uint64_t term() const { return held_ ? term_.load() : 0; }

  // Takes a lock in the range for an operation, waiting for it, and knocks
  // while it waits so that a lease holder lets go. As StoredFile::lock.
  static bool lock_waiting(StoredFile& f, int64_t start, int64_t length, FileHandle::Lock kind);

 private:
  void try_take();
  void give_up();
  void watch();

  const int64_t first_, length_;
  StoredFile* file_ = nullptr;
  // Held by the program's thread from the outermost begin() to its end(),
  // and by the watcher while it looks: the lease never ends inside an
  // operation.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread watcher_;
  int depth_ = 0;
  std::atomic<bool> held_ = false;
  bool stop_ = false;
  int countdown_ = 0;  // operations until the next try to take the lease
  std::atomic<uint64_t> term_ = 0;  // counts the times the lease was taken
};

}  // namespace veldar::db

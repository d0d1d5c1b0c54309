#include "formats/lease.hpp"

#include <signal.h>

#include <cerrno>
#include <chrono>

namespace veldar::db {

namespace {

// Operations between two tries to take the lease while it cannot be had.
constexpr int kRetryEvery = 256;
// How often the watcher looks for a knock, and after how many looks it lets
// go in any case (a program that waits without knocking, or one waiting at
// the keyboard with the lease, holds the others up a second at most).
constexpr auto kLookEvery = std::chrono::milliseconds(20);
constexpr int kMostLooks = 50;

}  // namespace

void Lease::attach(StoredFile* file) {
  detach();
  if (!file || !file->shared_locks()) return;
  file_ = file;
  stop_ = false;
  countdown_ = 0;  // the first operation tries
}

void Lease::detach() {
  if (!file_) return;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stop_ = true;
    if (held_) give_up();
  }
  wake_.notify_all();
  if (watcher_.joinable()) watcher_.join();
  file_ = nullptr;
}

bool Lease::begin() {
  if (!file_) return false;
  if (depth_++ > 0) return held_;
  mutex_.lock();
  if (!held_ && --countdown_ <= 0) try_take();
  return held_;
}

void Lease::end() {
  if (!file_ || depth_ == 0) return;
  if (--depth_ == 0) mutex_.unlock();
}

void Lease::try_take() {
  countdown_ = kRetryEvery;
  // Alone: no other program has the file open (the open lock is shared by
  // all that have), and none holds a lock of the range.
  if (file_->others_lock(kOpenLock, 1) || !file_->lock(first_, length_, FileHandle::Lock::Exclusive, false)) return;
  ++term_;
  held_ = true;
  if (watcher_.joinable()) watcher_.join();  // the last one ended with its lease
  // The watcher takes no signal: Ctrl+C and the like go to the program.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  watcher_ = std::thread([this] { watch(); });
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void Lease::give_up() {
  (void)file_->lock(first_, length_, FileHandle::Lock::Unlock, false);
  held_ = false;
  countdown_ = kRetryEvery;
}

void Lease::watch() {
  std::unique_lock<std::mutex> hold(mutex_);
  for (int looks = 1; held_ && !stop_; ++looks) {
    wake_.wait_for(hold, kLookEvery);
    if (held_ && !stop_ && (looks >= kMostLooks || file_->others_lock(kKnockLock, 1))) give_up();
  }
}

bool Lease::lock_waiting(StoredFile& f, int64_t start, int64_t length, FileHandle::Lock kind) {
  if (f.lock(start, length, kind, false)) return true;
  if (errno != EAGAIN) return false;
  bool knocked = f.lock(kKnockLock, 1, FileHandle::Lock::Shared, false);
  bool ok = f.lock(start, length, kind, true);
  int e = errno;
  if (knocked) (void)f.lock(kKnockLock, 1, FileHandle::Lock::Unlock, false);
  errno = e;
  return ok;
}

}  // namespace veldar::db

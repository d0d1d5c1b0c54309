// A watchdog for engine runs in tests and fuzz targets: it sets the
// engine's interrupt flag once a time limit has passed, so that a program
// that loops ends its run instead of hanging.
#pragma once

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

namespace veldar::testing {

// Sets a flag once a time limit has passed while armed. One thread serves
// every run of a session.
class Watchdog {
 public:
  explicit Watchdog(volatile std::sig_atomic_t& flag) : flag_(flag), t_([this] { watch(); }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> l(m_);
      quit_ = true;
    }
    cv_.notify_one();
    t_.join();
  }
  void arm(std::chrono::milliseconds limit) {
    std::lock_guard<std::mutex> l(m_);
    flag_ = 0;
    fired_ = false;
    deadline_ = std::chrono::steady_clock::now() + limit;
    armed_ = true;
    cv_.notify_one();
  }
  // Stops watching; true when the limit had passed.
  bool disarm() {
    std::lock_guard<std::mutex> l(m_);
    armed_ = false;
    flag_ = 0;
    return fired_;
  }

 private:
  void watch() {
    std::unique_lock<std::mutex> l(m_);
    while (!quit_) {
      if (!armed_) {
        cv_.wait(l);
        continue;
      }
      if (cv_.wait_until(l, deadline_) == std::cv_status::timeout && armed_ &&
          std::chrono::steady_clock::now() >= deadline_) {
        flag_ = 1;
        fired_ = true;
        armed_ = false;
      }
    }
  }
  volatile std::sig_atomic_t& flag_;
  std::mutex m_;
  std::condition_variable cv_;
  std::chrono::steady_clock::time_point deadline_{};
  bool armed_ = false, fired_ = false, quit_ = false;
  std::thread t_;
};

}  // namespace veldar::testing

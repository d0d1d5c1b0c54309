// The stream back end (standard output is not a terminal), the memory back
// end for tests, and the key sources that do not need a terminal.
#pragma once

#include <csignal>
#include <deque>
#include <string>

#include "terminal/console.hpp"

namespace veldar {

// Program text to a file descriptor, message box lines to another; no
// positioned drawing, no colours. Latin-1 is converted to UTF-8 on request.
// A reader that went away closes the output quietly; any other failed
// write (a full disk, an I/O error) is kept as output_error().
class StreamBackend : public ConsoleBackend {
 public:
  StreamBackend(int out_fd, int err_fd, bool utf8);
  ~StreamBackend() override;
  bool is_stream() const override { return true; }
  void program_text(std::string_view latin1) override;
  void program_newline() override;
  void message_lines(const std::vector<std::string_view>& lines) override;
  void flush() override;
  void finish() override { flush(); }
  bool output_closed() const override { return closed_; }
  int output_error() const override { return error_; }

 private:
  void add(std::string_view latin1, std::string& to);
  bool write_out(std::string_view bytes);
  int out_fd_, err_fd_;
  bool utf8_;
  bool closed_ = false;  // standard output is a pipe nobody reads any more
  int error_ = 0;        // errno of a failed write; nothing is written after it
  std::string buf_;
};

// Keys from a descriptor that is not a terminal: each byte is a key, 0 and
// a byte a special key, any line end ("\r", "\n" or the pair "\r\n") is
// one Enter and ends a line read whole, UTF-8 characters arrive as
// their Latin-1 code (bytes that are no UTF-8 as they are), and the end of
// input reads as Escape forever. A read that a signal cuts short ends early
// when the interrupt flag is set.
class StreamKeys : public KeySource {
 public:
  StreamKeys(int fd, bool utf8, const volatile std::sig_atomic_t* interrupt = nullptr)
      : fd_(fd), utf8_(utf8), interrupt_(interrupt) {}
  bool key_pressed() override;
  int read_key() override;
  bool at_end() override { return eof_ && pos_ >= len_ && back_.empty() && pending_ < 0; }
  bool read_raw_line(std::string& line) override;

 private:
  int next_byte();  // -1 at the end of input or when interrupted
  bool interrupted() const { return interrupt_ && *interrupt_; }
  int fd_;
  bool utf8_;
  const volatile std::sig_atomic_t* interrupt_;
  bool eof_ = false;
  bool skip_lf_ = false;
  int pending_ = -1;   // the scan code of a special key, read with its 0
  std::string back_;   // bytes read ahead and given back
  unsigned char buf_[4096];
  std::size_t pos_ = 0, len_ = 0;
};

// Output that only lands in the console's grid.
class MemoryBackend : public ConsoleBackend {};

// A scripted queue of keys; once empty it behaves as the end of input.
class KeyQueue : public KeySource {
 public:
  void push(std::string_view bytes) {
    for (unsigned char c : bytes) q_.push_back(c);
  }
  void push_special(int scan_code) {
    q_.push_back(0);
    q_.push_back(scan_code);
  }
  // Whether a key counts as waiting once the queue is empty: yes for the end
  // of input (which reads as Escape), no for a keyboard nobody touches.
  void set_pressed_at_end(bool pressed) { pressed_at_end_ = pressed; }
  bool key_pressed() override { return pressed_at_end_ || !q_.empty(); }
  int read_key() override {
    if (q_.empty()) return kKeyEscape;
    int k = q_.front();
    q_.pop_front();
    return k;
  }
  bool at_end() override { return q_.empty(); }
  std::size_t left() const { return q_.size(); }

 private:
  std::deque<int> q_;
  bool pressed_at_end_ = true;
};

}  // namespace veldar

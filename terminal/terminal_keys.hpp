// Keys from a terminal, and the question where the terminal's cursor stands.
#pragma once

#include <csignal>
#include <functional>
#include <string>
#include <utility>

#include "terminal/console.hpp"
#include "terminal/key_decoder.hpp"

namespace veldar {

// Where a terminal's cursor stands, 1-based; row 0 when the terminal did
// not answer.
struct CursorReport {
  int row = 0, col = 0;
};

// How long start-up waits for the terminal to tell where its cursor is: a
// local terminal answers at once, one behind ssh within a round trip.
inline constexpr int kCursorReportWaitMs = 500;

// Keys from a terminal in raw mode (no line editing, no echo, but Ctrl+C
// and Ctrl+Z still raise their signals), decoded with KeyDecoder.
class TerminalKeys : public KeySource {
 public:
  // `interrupt` is the flag of the Ctrl+C / SIGTERM handlers: a key wait
  // that a signal cuts short ends with Escape when it is set.
  TerminalKeys(int fd, bool utf8, const volatile std::sig_atomic_t* interrupt = nullptr,
               bool use_terminfo = true);
  ~TerminalKeys() override;
  TerminalKeys(const TerminalKeys&) = delete;
  TerminalKeys& operator=(const TerminalKeys&) = delete;

  bool key_pressed() override;
  int read_key() override;
  bool at_end() override { return eof_ && !decoder_.has_key(); }
  // In line mode (standard output is not a terminal, so nothing echoes the
  // keys) whole lines are read with the terminal's own echo and editing.
  bool read_raw_line(std::string& line) override;
  void set_line_mode(bool on) { line_mode_ = on; }
  // Cooked mode while another program has the terminal, raw mode again after.
  void suspend() override;
  void resume() override;
  // Called when a key wait was woken by a signal that was not an interrupt
  // (window resized, job continued), to let the screen be redrawn.
  void set_wake(std::function<void()> wake) { wake_ = std::move(wake); }

  // Asks the terminal (which draws on out_fd) where its cursor stands and
  // waits up to wait_ms for the answer; keys typed ahead are kept.
  CursorReport ask_cursor(int out_fd, int wait_ms = kCursorReportWaitMs);

 private:
  // Reads what the terminal sends, waiting at most timeout_ms (-1: for
  // ever); false when the wait was interrupted or input has ended.
  bool fill(int timeout_ms);
  bool interrupted() const { return interrupt_ && *interrupt_; }

  int fd_;
  bool utf8_;
  const volatile std::sig_atomic_t* interrupt_;
  KeyDecoder decoder_;
  bool raw_ = false;
  bool eof_ = false;
  bool line_mode_ = false;
  std::function<void()> wake_;
};

// The same question when no key source reads the terminal (standard input
// is a file or a pipe): the answer is read from the output terminal itself,
// in raw mode for the moment. Anything typed meanwhile is lost.
CursorReport ask_cursor_position(int out_fd, int wait_ms = kCursorReportWaitMs);

// Takes the first cursor position report ("ESC [ row ; column R") out of
// `bytes`; row 0 when there is none.
CursorReport take_cursor_report(std::string& bytes);

}  // namespace veldar

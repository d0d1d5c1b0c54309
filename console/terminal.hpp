// The terminal back end of the console and the key source of a terminal.
//
// TerminalBackend draws the console's 80x25 grid at the top-left of the
// terminal (logical row r, column c is terminal row r, column c) with cursor
// addressing, colours by SGR, and scroll regions for full-width windows. It
// never clears the screen on its own, never switches to the alternate screen
// and never touches terminal rows below the 25th except to put the cursor
// below the output at the end.
//
// TerminalKeys reads the terminal in raw mode (no line editing, no echo, but
// Ctrl+C and Ctrl+Z still raise their signals) and turns what the terminal
// sends into PC key codes with KeyDecoder.
//
// Everything set on the terminal is undone by TerminalBackend::finish(), by
// the destructors, on Ctrl+Z (raw mode and screen come back on SIGCONT), on
// Ctrl+\ and at exit().
#pragma once

#include <csignal>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/console.hpp"

namespace veldar {

// Turns the bytes a terminal sends for keys into console key codes: plain
// characters as their Latin-1 code (decoded from UTF-8 when `utf8`, "?" for
// characters outside Latin-1), special keys as 0 followed by their PC scan
// code, Backspace (8 or 127) as 8, Enter (13, or 10) as 13. Escape sequences
// come from the terminal's description (`sequences`) and from the common
// xterm, VT and Linux console forms; unknown sequences are swallowed whole so
// that none of their bytes reach the program as keys.
class KeyDecoder {
 public:
  explicit KeyDecoder(bool utf8, std::vector<std::pair<std::string, int>> sequences = {});

  void feed(std::string_view bytes);
  // True while the bytes received so far may be the start of a longer
  // sequence (a lone Escape, part of a UTF-8 character): the caller waits a
  // moment for more and calls timeout() when nothing came.
  bool incomplete() const { return !pending_.empty(); }
  // Nothing followed: an Escape stands for itself, a cut UTF-8 character is "?".
  void timeout();

  bool has_key() const { return !keys_.empty(); }
  int next_key();  // -1 when none is waiting

 private:
  void decode(bool final);
  std::size_t step(const unsigned char* p, std::size_t n, bool final);
  std::size_t escape(const unsigned char* p, std::size_t n, bool final);
  bool letter_key(unsigned char f);
  std::size_t csi(const unsigned char* p, std::size_t n, bool final);
  std::size_t utf8_char(const unsigned char* p, std::size_t n, bool final);
  void plain(unsigned char b);
  void special(int scan) {
    keys_.push_back(0);
    keys_.push_back(scan);
  }

  bool utf8_;
  std::vector<std::pair<std::string, int>> seqs_;
  std::string pending_;
  std::deque<int> keys_;
};

// Output to a terminal. With `use_terminfo` the control strings come from the
// terminal description of $TERM (common VT/xterm sequences where it has none);
// without it only the built-in sequences are used.
class TerminalBackend : public ConsoleBackend {
 public:
  TerminalBackend(int fd, bool utf8, bool use_terminfo = true);
  ~TerminalBackend() override;
  TerminalBackend(const TerminalBackend&) = delete;
  TerminalBackend& operator=(const TerminalBackend&) = delete;

  void attach(Console& c) override { con_ = &c; }
  void detach() override { con_ = nullptr; }
  void cells_changed(int col, int row, int count) override;
  void scrolled(const Rect& r) override;
  void beep() override;
  void flush() override;
  void finish() override;

  // Control strings; the defaults are what VT100 descendants (xterm, the
  // Linux console, tmux, screen) understand. Cursor addressing and scroll
  // regions are built in when they do not come from the description.
  struct Caps {
    bool terminfo = false;  // the strings came from the terminal description
    std::string cup, csr;  // empty: built in
    std::string sgr0 = "\x1b[0m", civis = "\x1b[?25l", cnorm = "\x1b[?25h", ed = "\x1b[J";
    std::string bel = "\a", ind = "\n";
    bool am = true, xenl = true;  // auto margins, and the newline glitch that makes them safe
  };

 private:
  void check_size();
  void catch_up();
  void hide_cursor();
  void move_to(int col, int row);
  void set_attr(uint8_t a);
  void put_cell(const Cell& cell);
  void draw_cells(int col, int row, int count);
  void repaint();
  void write_out();
  int rows_used() const;
  void update_leave_sequence();

  int fd_;
  bool utf8_;
  Console* con_ = nullptr;
  Caps caps_;
  bool tty_ = false;
  int rows_ = kScreenRows, cols_ = kScreenCols;  // size of the terminal
  std::string buf_;
  int attr_ = -1;         // attribute the terminal draws with; -1 unknown
  int tx_ = 0, ty_ = 0;   // the terminal's cursor; 0 unknown
  bool hidden_ = false;   // cursor hidden while drawing
  bool drawn_ = false;    // anything drawn yet
  bool placed_ = false;   // the cursor was moved away from where the shell left it
  bool region_used_ = false;
  int max_row_ = 0;       // lowest row drawn
  int leave_row_ = -1;    // row the signal-time leave sequence was made for
  bool finished_ = false;
};

// Keys from a terminal in raw mode.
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
  // Called when a key wait was woken by a signal that was not an interrupt
  // (window resized, job continued), to let the screen be redrawn.
  void set_wake(std::function<void()> wake) { wake_ = std::move(wake); }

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

}  // namespace veldar

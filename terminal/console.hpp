// The console layer: an 80x25 screen with a current window, a text attribute
// and a cursor, the message box on top of it, and key input. Every screen
// write and key read of the system goes through one Console object; where
// the output lands (a terminal, standard output, a grid in memory) is the
// business of its back end.
#pragma once

#include <csignal>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.hpp"

namespace veldar {

inline constexpr int kScreenCols = 80;
inline constexpr int kScreenRows = 25;

// A rectangle in 1-based screen columns and rows, bounds included.
struct Rect {
  int left = 1, top = 1, right = kScreenCols, bottom = kScreenRows;
  bool operator==(const Rect&) const = default;
};

// One character cell of the screen. `frame` marks a code page 437 frame
// character drawn by a box, which a UTF-8 terminal shows as box drawing.
struct Cell {
  unsigned char ch = ' ';
  uint8_t attr = 0x07;
  bool frame = false;
  bool operator==(const Cell&) const = default;
};

// Special keys arrive as 0 followed by their PC scan code.
namespace scan {
inline constexpr int kF1 = 59, kF10 = 68, kF11 = 133, kF12 = 134;
inline constexpr int kHome = 71, kUp = 72, kPgUp = 73, kLeft = 75, kRight = 77;
inline constexpr int kEnd = 79, kDown = 80, kPgDn = 81, kIns = 82, kDel = 83;
}  // namespace scan

// Thrown out of a key wait (and checked between statements) when the user
// interrupts the run with Ctrl+C or the process gets SIGTERM or SIGHUP.
struct Interrupted {};

// Thrown out of console output when the output has gone away for good (a
// closed pipe), where the run asked for it: nobody sees what the program
// does any more.
struct OutputClosed {};

// Thrown out of console output when a write to the output failed for good
// for another reason (a full disk, an I/O error), where the run asked for
// it: what the program writes from then on would be lost. `error` is the
// system's errno value.
struct OutputFailed {
  int error;
};

// Thrown out of a key or line read when the run goes on reading long after
// its input has ended, where the run asked for it: a program that keeps
// asking would otherwise run for ever on empty lines and Escape keys.
struct InputEnded {};

// The most bytes a line read from a pipe or a terminal keeps: 255
// characters of up to four bytes each. The rest of a longer line is read
// and dropped, so that an endless line cannot fill the memory.
inline constexpr std::size_t kMaxLineBytes = kMaxText * 4;

inline constexpr int kKeyEnter = 13;
inline constexpr int kKeyEscape = 27;
inline constexpr int kKeyBackspace = 8;

// Where keys come from.
class KeySource {
 public:
  virtual ~KeySource() = default;
  // True when a key is waiting (also at the end of input).
  virtual bool key_pressed() = 0;
  // Waits for a key; a special key is 0, then its scan code on the next read.
  // At the end of input every read yields Escape.
  virtual int read_key() = 0;
  // True once no further key can ever arrive.
  virtual bool at_end() = 0;
  // Sources that read whole lines themselves (a pipe or file on standard
  // input) return true and fill `line`; interactive ones return false and
  // the console edits the line key by key.
  virtual bool read_raw_line(std::string& line) {
    (void)line;
    return false;
  }
  // Another program takes the keyboard (SHELL, RUN): a terminal goes back
  // to the user's own mode until resume().
  virtual void suspend() {}
  virtual void resume() {}
};

class Console;

// What each kind of output does with the operations of the layer.
class ConsoleBackend {
 public:
  virtual ~ConsoleBackend() = default;
  // Stream back ends get program text and line breaks as bytes, message box
  // lines as separate lines, and ignore all positioned drawing.
  virtual bool is_stream() const { return false; }
  // Called with the console once it is set up, and when it goes away.
  virtual void attach(Console& c) { (void)c; }
  virtual void detach() {}
  // Cells [col, col+count) of a row have changed in the grid.
  virtual void cells_changed(int col, int row, int count) {
    (void)col, (void)row, (void)count;
  }
  // The rectangle has scrolled up by one row in the grid.
  virtual void scrolled(const Rect& r) { (void)r; }
  // Stream back ends: text written by the program and its line breaks.
  virtual void program_text(std::string_view latin1) { (void)latin1; }
  virtual void program_newline() {}
  // Stream back ends: the lines of a message box.
  virtual void message_lines(const std::vector<std::string_view>& lines) { (void)lines; }
  virtual void beep() {}
  // Make everything written so far visible (before key reads and boxes).
  virtual void flush() {}
  // End of the run: reset attributes and modes, cursor below the output.
  virtual void finish() {}
  // True once the output has gone away for good (a closed pipe, a closed
  // terminal): nothing written reaches anybody any more.
  virtual bool output_closed() const { return false; }
  // The errno value of a write to the output that failed for another
  // reason (a full disk, an I/O error); 0 while every write succeeded.
  virtual int output_error() const { return 0; }
  // Another program takes the screen (SHELL, RUN): attributes reset, the
  // cursor visible where the output stands. resume() takes the screen back
  // without drawing over what that program showed, and puts the console's
  // cursor where that program left the terminal's cursor.
  virtual void suspend() {}
  virtual void resume() {}
};

class Console {
 public:
  Console(ConsoleBackend& out, KeySource& keys);
  ~Console() { out_.detach(); }
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  ConsoleBackend& backend() { return out_; }
  KeySource& keys() { return keys_; }
  bool stream() const { return out_.is_stream(); }

  // While the flag points at a non-zero value (a pending I/O result) the
  // console writes no text.
  void set_output_block(const int* pending) { blocked_ = pending; }
  // A flag set by the interrupt signals: key waits end with Interrupted.
  void set_interrupt_flag(const volatile std::sig_atomic_t* flag) { interrupt_ = flag; }
  void check_interrupt() const {
    if (interrupt_ && *interrupt_) throw Interrupted{};
  }
  bool output_blocked() const { return blocked_ && *blocked_ != 0; }
  // Ends the run with OutputClosed once the back end's output has gone
  // away, and with OutputFailed once a write to it has failed.
  void set_end_on_closed_output(bool on) { end_on_closed_ = on; }
  // Ends the run with InputEnded at the read after `reads` reads (keys or
  // lines) made at the end of input; 0 reads on for ever.
  void set_reads_at_end_limit(int reads) { reads_at_end_limit_ = reads; }

  // --- text output (program text) ---
  void write(std::string_view latin1);
  void write_char(unsigned char c) { write(std::string_view(reinterpret_cast<const char*>(&c), 1)); }
  void newline();
  // --- positioned drawing (boxes): writes no bytes in stream mode ---
  void draw(std::string_view latin1);
  void draw_frame_char(unsigned char cp437);

  void go_to(int col, int row);  // relative to the window; outside: ignored
  int column() const { return cx_ - win_.left + 1; }
  int row() const { return cy_ - win_.top + 1; }
  void set_foreground(int c);
  void set_background(int c);
  uint8_t attribute() const { return attr_; }
  void set_attribute(uint8_t a) { attr_ = a; }
  void set_window(const Rect& r);
  const Rect& window() const { return win_; }
  void clear_window();
  void beep() { out_.beep(); }
  void flush() {
    out_.flush();
    check_output();
  }
  // Hands the terminal to another program and takes it back afterwards:
  // everything written so far is out first, and output goes on where the
  // other program left the cursor.
  void suspend();
  void resume();

  // --- keys ---
  bool key_pressed();
  int read_key();
  // Reads one line with echo and editing (at most 255 characters kept),
  // followed by a line break on the screen.
  std::string read_line();

  // --- boxes ---
  struct Box {
    Rect rect;
    bool framed = false;
    uint8_t saved_attr = 0;
    Rect saved_window;
    int saved_col = 1, saved_row = 1;
  };
  Box open_box(Rect r, bool framed, int fg, int bg);
  void close_box(const Box& b);
  // The message box of three or four lines; waits for one key. A stream
  // back end gets the lines and the run goes on without a key.
  void show_message(const std::vector<std::string_view>& lines);
  // Waits for a key and discards it (both codes of a special key).
  void wait_key();

  // --- grid, for back ends and tests ---
  const Cell& cell(int col, int row) const { return grid_[(row - 1) * kScreenCols + (col - 1)]; }
  std::string row_text(int row) const;  // the characters of one screen row
  int cursor_col() const { return cx_; }  // absolute screen position
  int cursor_row() const { return cy_; }
  // The last column of a row was just written: the next character goes to
  // the start of the next row.
  bool wrap_pending() const { return wrap_pending_; }
  int lowest_row_used() const { return max_row_; }

 private:
  Cell& at(int col, int row) { return grid_[(row - 1) * kScreenCols + (col - 1)]; }
  void put_chars(std::string_view s, bool frame, bool program_text);
  void line_feed();
  void check_output() const {
    if (!end_on_closed_) return;
    if (out_.output_closed()) throw OutputClosed{};
    if (int err = out_.output_error()) throw OutputFailed{err};
  }
  void count_read_at_end();

  ConsoleBackend& out_;
  KeySource& keys_;
  std::vector<Cell> grid_;
  Rect win_;
  uint8_t attr_ = 0x07;
  int cx_ = 1, cy_ = 1;        // absolute cursor position
  bool wrap_pending_ = false;  // the last column of a row was just written
  int max_row_ = 0;
  int stream_row_ = 0;         // stream back ends: the row the open output line stands in; 0 none
  const int* blocked_ = nullptr;
  const volatile std::sig_atomic_t* interrupt_ = nullptr;
  bool end_on_closed_ = false;
  int reads_at_end_limit_ = 0;
  int reads_at_end_ = 0;
};

// The Unicode character a code page 437 frame character stands for.
uint32_t cp437_frame_to_unicode(unsigned char c);
// The ASCII character that draws a code page 437 frame character on a
// terminal without box drawing ("+" corners, "-" and "=" lines, "|").
char cp437_frame_to_ascii(unsigned char c);

}  // namespace veldar

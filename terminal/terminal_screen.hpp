// The terminal back end of the console: draws the console's 80x25 picture
// on terminal rows 1 to 25, columns 1 to 80, with cursor addressing,
// colours by SGR, and scrolling.
//
// It never switches to the alternate screen and never wipes what the
// terminal showed before the run: the console's cursor starts where the
// shell left the terminal's cursor, and before the program first draws over
// rows that still show older output (or when it cannot tell where that
// output stands, after fg or a resize), those rows are scrolled into the
// terminal's scrollback and the picture is drawn again. Output that scrolls
// the whole screen scrolls the whole terminal, so its top rows go to the
// scrollback too, as with any other program.
//
// After a resize or fg the whole picture is drawn again and everything
// outside it is cleared; while the terminal is smaller than 80x25 its last
// row shows a notice that says so.
#pragma once

#include <functional>
#include <string>

#include "terminal/console.hpp"
#include "terminal/terminal_keys.hpp"
#include "terminal/terminfo.hpp"

namespace veldar {

// The notice shown while the terminal is smaller than the console's screen
// (Latin-1; the size is appended).
inline constexpr std::string_view kSmallWindowNotice = "Fenster zu klein: 80x25 n\xF6tig, jetzt ";

class TerminalBackend : public ConsoleBackend {
 public:
  // Output to fd, which need not be a terminal (tests read the bytes from a
  // pipe). With `use_terminfo` the control strings come from the terminal
  // description of $TERM, else only the built-in VT sequences are used.
  TerminalBackend(int fd, bool utf8, bool use_terminfo = true);
  ~TerminalBackend() override;
  TerminalBackend(const TerminalBackend&) = delete;
  TerminalBackend& operator=(const TerminalBackend&) = delete;

  void attach(Console& c) override { con_ = &c; }
  void detach() override { con_ = nullptr; }
  // Places the console's cursor where the terminal's cursor stands (the
  // answer to the start-up question, row 0 when none came), scrolling the
  // terminal when that is below row 25. Without an answer the old screen is
  // scrolled into the scrollback and the console starts at the top.
  void start(CursorReport at);
  // How to ask the terminal where its cursor stands, for taking the
  // terminal back from another program.
  void set_cursor_question(std::function<CursorReport()> ask) { ask_ = std::move(ask); }

  void cells_changed(int col, int row, int count) override;
  void scrolled(const Rect& r) override;
  void beep() override;
  void flush() override;
  void finish() override;
  bool output_closed() const override { return closed_; }
  // Another program (SHELL, RUN) gets the terminal as the user's shell
  // would leave it; afterwards the console goes on where that program left
  // the cursor, and what it showed counts as older output.
  void suspend() override;
  void resume() override;

 private:
  void check_size();
  void place_console_cursor(CursorReport at);
  void catch_up();
  bool old_output_at(int col, int row) const;
  int old_output_rows() const { return old_rows_ + (old_cols_ > 0 ? 1 : 0); }
  void save_old_screen(int rows);
  void repaint();
  void draw_notice();
  void hide_cursor();
  void move_to(int col, int row);
  void set_attr(uint8_t a);
  void put_cell(const Cell& cell);
  void draw_cells(int col, int row, int count);
  void write_out();
  int rows_used() const;
  void update_leave_sequence();

  int fd_;
  bool utf8_;
  Console* con_ = nullptr;
  TermCaps caps_;
  bool tty_ = false;
  int rows_ = kScreenRows, cols_ = kScreenCols;  // size of the terminal
  bool small_ = false;    // smaller than the picture: the notice is shown
  int view_rows_ = kScreenRows;  // rows of the picture the terminal shows
  int notice_row_ = 0;
  std::string buf_;
  int attr_ = -1;         // attribute the terminal draws with; -1 unknown
  int tx_ = 0, ty_ = 0;   // the terminal's cursor; 0 unknown
  int start_col_ = 1, start_row_ = 1;  // where the console's cursor started
  // Output from before the run still on the screen: rows 1 to old_rows_ and
  // the first old_cols_ cells of the row below them.
  int old_rows_ = 0, old_cols_ = 0;
  bool hidden_ = false;   // cursor hidden while drawing
  bool drawn_ = false;    // anything drawn yet
  bool placed_ = false;   // the cursor was moved away from where the shell left it
  bool region_used_ = false;
  bool closed_ = false;   // the terminal is gone: nothing more is written
  int max_row_ = 0;       // lowest row drawn
  int leave_row_ = -1;    // row the signal-time leave sequence was made for
  bool finished_ = false;
  bool suspended_ = false;  // another program has the terminal
  std::function<CursorReport()> ask_;
};

}  // namespace veldar

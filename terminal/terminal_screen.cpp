#include "terminal/terminal_screen.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>

#include "terminal/terminal_signals.hpp"
#include "base/text.hpp"
#include "base/os.hpp"

namespace veldar {

namespace {

// PC colour number (0-7) to ANSI colour number.
constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The console's start attribute, light grey on black.
constexpr uint8_t kPlain = 0x07;

void append_int(std::string& s, int v) {
  char b[16];
  int n = std::snprintf(b, sizeof b, "%d", v);
  s.append(b, static_cast<std::size_t>(n));
}

}  // namespace

TerminalBackend::TerminalBackend(int fd, bool utf8, bool use_terminfo) : fd_(fd), utf8_(utf8) {
  if (use_terminfo) caps_ = terminfo(fd).caps;
  buf_.reserve(1 << 14);
  tty_ = ::isatty(fd) == 1;
  if (tty_) {
    check_size();
    tty::hold_handlers();
    update_leave_sequence();
    tty::set_output(fd);
  }
}

TerminalBackend::~TerminalBackend() { finish(); }

void TerminalBackend::check_size() {
  winsize ws{};
  if (::ioctl(fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    rows_ = ws.ws_row;
    cols_ = ws.ws_col;
  }
  small_ = rows_ < kScreenRows || cols_ < kScreenCols;
  // The notice takes the terminal's last row, or the row below the picture
  // when the terminal is only too narrow.
  notice_row_ = small_ ? std::min(rows_, kScreenRows + 1) : 0;
  view_rows_ = std::min(kScreenRows, small_ && notice_row_ <= kScreenRows ? rows_ - 1 : rows_);
}

void TerminalBackend::start(CursorReport at) {
  if (finished_ || !con_) return;
  place_console_cursor(at);
  start_col_ = con_->cursor_col();
  start_row_ = con_->cursor_row();
  draw_notice();
  move_to(start_col_, start_row_);
  write_out();
}

// Puts the console's cursor where the terminal's cursor stands; everything
// above it is older output. Without an answer the screen goes to the
// scrollback and the console starts at the top.
void TerminalBackend::place_console_cursor(CursorReport at) {
  int col = 1, row = 1;
  if (at.row <= 0) {
    if (tty_) save_old_screen(rows_);
  } else {
    row = std::min(at.row, rows_);
    col = at.col;
    if (col > kScreenCols) {  // the shell's line is wider than the screen: start below it
      ++row;
      col = 1;
    }
    // The screen's rows are the terminal's rows 1 to 25: a cursor further
    // down is brought up to row 25 (or the last row shown) by scrolling the
    // terminal.
    int limit = std::max(1, view_rows_);
    if (row > limit) {
      set_attr(kPlain);
      move_to(1, rows_);
      for (int i = row - limit; i > 0; --i) buf_ += caps_.ind;
      tx_ = ty_ = 0;
      row = limit;
    }
    old_rows_ = row - 1;
    old_cols_ = col - 1;
  }
  con_->go_to(col, row);
}

void TerminalBackend::suspend() {
  if (!tty_ || finished_ || suspended_) return;
  buf_ += caps_.sgr0;
  attr_ = -1;
  if (region_used_) append_param(buf_, caps_.csr, caps_.terminfo, 'r', 0, rows_ - 1);
  region_used_ = false;
  buf_ += caps_.cnorm;
  hidden_ = false;
  write_out();
  suspended_ = true;
  tty::set_output(-1);  // the signal handlers leave the other program's screen alone
}

void TerminalBackend::resume() {
  if (!tty_ || finished_ || !suspended_) return;
  suspended_ = false;
  tty::set_output(fd_);
  (void)tty::take_resumed();
  (void)tty::take_resized();
  check_size();
  attr_ = -1;
  tx_ = ty_ = 0;
  placed_ = true;
  if (!con_) return;
  CursorReport at = ask_ ? ask_() : CursorReport{};
  if (at.row > 0) {
    place_console_cursor(at);
  } else {
    // Where the other program left off is unknown: its output goes to the
    // scrollback and the picture comes back as it was.
    save_old_screen(rows_);
    repaint();
  }
  move_to(con_->cursor_col(), con_->cursor_row());
  write_out();
}

void TerminalBackend::hide_cursor() {
  if (hidden_) return;
  buf_ += caps_.civis;
  hidden_ = true;
}

void TerminalBackend::move_to(int col, int row) {
  if (tx_ == col && ty_ == row) return;
  append_param(buf_, caps_.cup, caps_.terminfo, 'H', row - 1, col - 1);
  tx_ = col;
  ty_ = row;
}

void TerminalBackend::set_attr(uint8_t a) {
  if (attr_ == a) return;
  int fg = a & 0x0F, bg = (a >> 4) & 0x07;
  if ((a & 0x7F) == kPlain) {
    // The start attribute is the terminal's own colours, so that a light
    // theme does not get black strips behind the program's text.
    buf_ += (a & 0x80) ? "\x1b[0;5m" : "\x1b[0m";
  } else {
    buf_ += "\x1b[0;";
    append_int(buf_, fg < 8 ? 30 + kAnsi[fg] : 90 + kAnsi[fg - 8]);
    buf_ += ';';
    append_int(buf_, 40 + kAnsi[bg]);
    if (a & 0x80) buf_ += ";5";
    buf_ += 'm';
  }
  attr_ = a;
}

void TerminalBackend::put_cell(const Cell& cell) {
  unsigned char c = cell.ch;
  if (cell.frame) {
    if (utf8_) {
      uint32_t u = cp437_frame_to_unicode(c);
      if (u != c) {
        append_utf8(u, buf_);
        return;
      }
    } else {
      c = static_cast<unsigned char>(cp437_frame_to_ascii(c));
    }
  }
  // No control character reaches the terminal: program text cannot send
  // escape sequences (128-159 are the 8-bit control codes).
  if (c < 32 || c == 127 || (c >= 128 && c < 160)) c = '?';
  if (utf8_)
    append_utf8(c, buf_);
  else
    buf_ += static_cast<char>(c);
}

void TerminalBackend::draw_cells(int col, int row, int count) {
  if (!con_ || finished_ || row < 1 || row > view_rows_) return;
  int last = std::min({col + count - 1, kScreenCols, cols_});
  // Without the newline glitch, writing the terminal's last cell scrolls it.
  if (caps_.am && !caps_.xenl && row == rows_ && last == cols_) --last;
  if (col < 1 || col > last) return;
  hide_cursor();
  for (int c = col; c <= last; ++c) {
    const Cell& cell = con_->cell(c, row);
    move_to(c, row);
    set_attr(cell.attr);
    put_cell(cell);
    // After the last column the terminal's cursor is in a state of its own.
    if (c >= cols_)
      tx_ = ty_ = 0;
    else
      ++tx_;
  }
  drawn_ = placed_ = true;
  if (row > max_row_) max_row_ = row;
}

bool TerminalBackend::old_output_at(int col, int row) const {
  return row <= old_rows_ || (row == old_rows_ + 1 && col <= old_cols_);
}

// Scrolls the whole terminal up by `rows` rows from its bottom row, which
// moves its top rows into the scrollback; the picture is drawn again after.
void TerminalBackend::save_old_screen(int rows) {
  hide_cursor();
  set_attr(kPlain);  // the new rows come in the terminal's own colours
  tx_ = ty_ = 0;
  move_to(1, rows_);
  for (int i = 0; i < rows; ++i) buf_ += caps_.ind;
  tx_ = ty_ = 0;
  old_rows_ = old_cols_ = 0;
}

// Draws the whole picture again and clears what lies right of it and below.
void TerminalBackend::repaint() {
  attr_ = -1;
  tx_ = ty_ = 0;
  hidden_ = false;
  for (int row = 1; row <= view_rows_; ++row) {
    draw_cells(1, row, kScreenCols);
    if (cols_ > kScreenCols) {
      set_attr(kPlain);
      move_to(kScreenCols + 1, row);
      buf_ += caps_.el;
    }
  }
  if (rows_ > view_rows_) {
    set_attr(kPlain);
    move_to(1, view_rows_ + 1);
    buf_ += caps_.ed;
  }
  draw_notice();
}

void TerminalBackend::draw_notice() {
  if (!small_ || notice_row_ < 1) return;
  std::string text(kSmallWindowNotice);
  append_int(text, cols_);
  text += 'x';
  append_int(text, rows_);
  int room = cols_ - (caps_.am && !caps_.xenl && notice_row_ == rows_ ? 1 : 0);
  if (static_cast<int>(text.size()) > room) text.resize(static_cast<std::size_t>(std::max(room, 0)));
  hide_cursor();
  set_attr(kPlain);
  move_to(1, notice_row_);
  buf_ += caps_.el;
  buf_ += "\x1b[7m";  // reverse video shows in every colour theme
  if (utf8_)
    latin1_to_utf8(text, buf_);
  else
    buf_ += text;
  buf_ += "\x1b[0m";
  attr_ = kPlain;
  tx_ = ty_ = 0;
}

// A resize or the job coming back from a stop: the terminal may show
// something else now, so the whole picture is drawn again. What is on the
// screen goes to the scrollback first wherever it may hold more than the
// picture: after fg (the shell's lines), while older output is still on the
// screen (a resize moves it), and after the terminal grew taller (terminals
// bring lines back from the scrollback then).
void TerminalBackend::catch_up() {
  if (!tty_ || finished_) return;
  bool resized = tty::take_resized();
  bool resumed = tty::take_resumed();
  if (!resized && !resumed) return;
  int rows_before = rows_;
  if (resized) check_size();
  if (resumed || rows_ > rows_before || old_output_rows() > 0) save_old_screen(rows_);
  repaint();
}

void TerminalBackend::cells_changed(int col, int row, int count) {
  catch_up();
  if (old_output_at(col, row)) {
    // The program draws over older output: keep that in the scrollback.
    save_old_screen(old_output_rows());
    repaint();
  } else {
    draw_cells(col, row, count);
  }
  write_out();
}

void TerminalBackend::scrolled(const Rect& r) {
  catch_up();
  if (!con_ || finished_) return;
  // The whole screen scrolls as the whole terminal does, so that its top
  // row goes to the scrollback as any program's output does, older output
  // included; any other window over older output saves that first.
  bool whole = r == Rect{} && !small_;
  if (!whole && r.top <= old_output_rows()) {
    save_old_screen(old_output_rows());
    repaint();
    write_out();
    return;
  }
  if (whole) {
    if (old_rows_ > 0)
      --old_rows_;
    else
      old_cols_ = 0;
  }
  if (whole && rows_ > kScreenRows) {
    // A scroll region of rows 1 to 25 would lose its top row on a taller
    // terminal: scroll all of it; the rows below the picture are empty.
    hide_cursor();
    set_attr(kPlain);
    tx_ = ty_ = 0;
    move_to(1, rows_);
    buf_ += caps_.ind;
    tx_ = ty_ = 0;
    draw_cells(1, kScreenRows, kScreenCols);
    write_out();
    return;
  }
  int bottom = std::min(r.bottom, view_rows_);
  if (r.top <= bottom) {
    bool full_width = r.left == 1 && (r.right == kScreenCols || r.right >= cols_);
    bool region = !caps_.terminfo || !caps_.csr.empty();
    if (full_width && region && r.top < bottom) {
      // Scroll the rows of the window inside a scroll region, then give the
      // whole terminal back as the region.
      hide_cursor();
      set_attr(con_->cell(1, bottom).attr);  // terminals that fill the new row with it
      append_param(buf_, caps_.csr, caps_.terminfo, 'r', r.top - 1, bottom - 1);
      region_used_ = true;
      tx_ = ty_ = 0;
      move_to(1, bottom);
      buf_ += caps_.ind;
      append_param(buf_, caps_.csr, caps_.terminfo, 'r', 0, rows_ - 1);
      tx_ = ty_ = 0;
      draw_cells(1, bottom, kScreenCols);
    } else {
      for (int row = r.top; row <= bottom; ++row) draw_cells(r.left, row, r.right - r.left + 1);
    }
  }
  write_out();
}

void TerminalBackend::beep() {
  if (finished_) return;
  buf_ += caps_.bel;
  write_out();
}

int TerminalBackend::rows_used() const {
  int used = max_row_;
  if (con_) used = std::max(used, con_->lowest_row_used());
  return std::min(std::max(used, old_output_rows()), kScreenRows);
}

void TerminalBackend::flush() {
  if (finished_) return;
  catch_up();
  if (con_) {
    int cx = con_->cursor_col(), cy = con_->cursor_row();
    if ((placed_ || cx != start_col_ || cy != start_row_) && cx <= cols_ && cy <= view_rows_) {
      move_to(cx, cy);
      placed_ = true;
    }
  }
  if (hidden_) {
    buf_ += caps_.cnorm;
    hidden_ = false;
  }
  write_out();
}

void TerminalBackend::write_out() {
  if (buf_.empty()) return;
  // A terminal that has gone away (the window closed, the connection
  // lost) takes nothing more; the hang-up signal ends the run.
  if (!closed_ && !write_fd(fd_, buf_) && (errno == EIO || errno == EPIPE)) closed_ = true;
  buf_.clear();
  if (tty_ && rows_used() != leave_row_) update_leave_sequence();
}

// The sequence a signal handler sends: attributes off, cursor shown, the
// whole terminal as scroll region, cursor at the start of the line below
// the drawing.
void TerminalBackend::update_leave_sequence() {
  std::string s = caps_.sgr0;
  s += caps_.cnorm;
  int row = std::min(rows_used(), rows_);
  if (!caps_.terminfo || !caps_.csr.empty()) append_param(s, caps_.csr, caps_.terminfo, 'r', 0, rows_ - 1);
  if (row >= 1) {
    append_param(s, caps_.cup, caps_.terminfo, 'H', row - 1, 0);
    s += "\r\n";
  }
  leave_row_ = rows_used();
  tty::set_leave_sequence(s);
}

void TerminalBackend::finish() {
  if (finished_) return;
  catch_up();
  if (drawn_ || placed_) {
    // The shell goes on right under the program's last output: on the
    // row of the cursor when that stands at the start of a line (after a
    // line break), else on the row below it. It never goes above a row the
    // program left something on, so nothing it left on the screen is
    // overwritten, nor above older output still on the screen. Rows that
    // were drawn once and are blank now do not count.
    int target = max_row_ + 1;
    if (con_) {
      int ink_row = 0;
      for (int r = rows_used(); r >= 1 && !ink_row; --r)
        for (int c = 1; c <= kScreenCols; ++c) {
          const Cell& cell = con_->cell(c, r);
          if (cell.ch != ' ' || (cell.attr & 0x70) != 0 || cell.frame) {
            ink_row = r;
            break;
          }
        }
      bool line_start = con_->column() == 1 && !con_->wrap_pending();
      int cursor_row = con_->cursor_row() + (line_start ? 0 : 1);
      target = std::max({ink_row + 1, cursor_row, 1});
    }
    target = std::max(target, old_output_rows() + 1);
    if (small_ && notice_row_ >= 1) {  // the notice goes
      set_attr(kPlain);
      move_to(1, notice_row_);
      buf_ += caps_.el;
    }
    if (attr_ != -1) buf_ += caps_.sgr0;
    attr_ = -1;
    if (region_used_) append_param(buf_, caps_.csr, caps_.terminfo, 'r', 0, rows_ - 1);
    if (target > view_rows_ && notice_row_ >= 1 && notice_row_ <= rows_) {
      // The picture reaches below what a small terminal shows: the shell
      // goes on in the notice's row instead of scrolling the picture away.
      tx_ = ty_ = 0;
      move_to(1, notice_row_);
    } else if (target > 1) {
      int from = std::min(target - 1, rows_);
      tx_ = ty_ = 0;
      move_to(1, from);
      buf_ += "\r\n";
    } else {
      tx_ = ty_ = 0;
      move_to(1, 1);
    }
    buf_ += caps_.ed;  // what the program left below its last line is not the shell's
  } else if (attr_ != -1) {
    buf_ += caps_.sgr0;
  }
  if (hidden_) buf_ += caps_.cnorm;
  hidden_ = false;
  write_out();
  finished_ = true;
  if (tty_) {
    tty::set_output(-1);
    tty::give_back_key_mode();
    tty::release_handlers();
  }
}

}  // namespace veldar

#include "terminal/console.hpp"

#include <algorithm>

namespace veldar {

Console::Console(ConsoleBackend& out, KeySource& keys)
    : out_(out), keys_(keys), grid_(kScreenCols * kScreenRows) {
  out_.attach(*this);
}

void Console::put_chars(std::string_view s, bool frame, bool program_text) {
  if (program_text) out_.program_text(s);
  int run_col = cx_, run_row = cy_, run_len = 0;
  for (unsigned char c : s) {
    if (wrap_pending_) {
      if (run_len) out_.cells_changed(run_col, run_row, run_len);
      wrap_pending_ = false;
      cx_ = win_.left;
      line_feed();
      run_col = cx_, run_row = cy_, run_len = 0;
    }
    Cell& cell = at(cx_, cy_);
    cell.ch = c;
    cell.attr = attr_;
    cell.frame = frame;
    ++run_len;
    if (cy_ > max_row_) max_row_ = cy_;
    if (cx_ >= win_.right)
      wrap_pending_ = true;
    else
      ++cx_;
  }
  if (run_len) out_.cells_changed(run_col, run_row, run_len);
}

void Console::line_feed() {
  if (cy_ < win_.bottom) {
    ++cy_;
    return;
  }
  for (int r = win_.top; r < win_.bottom; ++r)
    for (int c = win_.left; c <= win_.right; ++c) at(c, r) = at(c, r + 1);
  for (int c = win_.left; c <= win_.right; ++c) at(c, win_.bottom) = Cell{' ', attr_, false};
  out_.scrolled(win_);
}

void Console::write(std::string_view latin1) {
  if (output_blocked() || latin1.empty()) return;
  if (out_.is_stream()) {
    // A stream has no rows: text that goes on in another row than the
    // output line it would be glued to (after LOCATE, a window or a box)
    // starts a new line, so that screen programs stay readable in a log.
    if (stream_row_ != 0 && cy_ != stream_row_) out_.program_newline();
    put_chars(latin1, false, true);
    stream_row_ = cy_;
  } else {
    put_chars(latin1, false, true);
  }
  check_output();
}

void Console::newline() {
  if (output_blocked()) return;
  stream_row_ = 0;
  out_.program_newline();
  wrap_pending_ = false;
  cx_ = win_.left;
  line_feed();
  if (cy_ > max_row_) max_row_ = cy_;
  check_output();
}

void Console::draw(std::string_view latin1) {
  if (output_blocked() || out_.is_stream()) return;
  put_chars(latin1, false, false);
}

void Console::draw_frame_char(unsigned char cp437) {
  if (output_blocked() || out_.is_stream()) return;
  put_chars(std::string_view(reinterpret_cast<const char*>(&cp437), 1), true, false);
}

void Console::go_to(int col, int row) {
  // Compared against the window's size first, so that no position (however
  // large) can overflow the sum below.
  if (col < 1 || row < 1 || col > win_.right - win_.left + 1 || row > win_.bottom - win_.top + 1) return;
  cx_ = win_.left + col - 1;
  cy_ = win_.top + row - 1;
  wrap_pending_ = false;
}

void Console::set_foreground(int c) { attr_ = static_cast<uint8_t>((attr_ & 0x70) | (c & 0x8F)); }

void Console::set_background(int c) { attr_ = static_cast<uint8_t>((attr_ & 0x8F) | ((c & 0x07) << 4)); }

void Console::set_window(const Rect& r) {
  Rect w;
  w.left = std::clamp(r.left, 1, kScreenCols);
  w.top = std::clamp(r.top, 1, kScreenRows);
  w.right = std::clamp(r.right, w.left, kScreenCols);
  w.bottom = std::clamp(r.bottom, w.top, kScreenRows);
  win_ = w;
  cx_ = win_.left;
  cy_ = win_.top;
  wrap_pending_ = false;
}

void Console::clear_window() {
  for (int r = win_.top; r <= win_.bottom; ++r) {
    for (int c = win_.left; c <= win_.right; ++c) at(c, r) = Cell{' ', attr_, false};
    out_.cells_changed(win_.left, r, win_.right - win_.left + 1);
  }
  cx_ = win_.left;
  cy_ = win_.top;
  wrap_pending_ = false;
}

void Console::count_read_at_end() {
  if (reads_at_end_limit_ > 0 && ++reads_at_end_ > reads_at_end_limit_) throw InputEnded{};
}

void Console::suspend() {
  out_.flush();
  out_.suspend();
  keys_.suspend();
}

void Console::resume() {
  keys_.resume();
  out_.resume();
}

bool Console::key_pressed() {
  flush();
  bool k = keys_.key_pressed();
  check_interrupt();
  return k;
}

int Console::read_key() {
  flush();
  int k = keys_.read_key();
  check_interrupt();
  if (k == kKeyEscape && keys_.at_end()) count_read_at_end();
  return k;
}

std::string Console::read_line() {
  flush();
  std::string line;
  bool raw = keys_.read_raw_line(line);
  check_interrupt();
  if (raw) {
    if (line.empty() && keys_.at_end()) count_read_at_end();
    if (line.size() > kMaxText) line.resize(kMaxText);
    write(line);
    newline();
    return line;
  }
  for (;;) {
    int k = read_key();
    if (k == kKeyEscape && keys_.at_end()) break;
    if (k == 0) {
      read_key();  // a special key has no place in a line
      continue;
    }
    if (k == kKeyEnter) break;
    if (k == kKeyBackspace || k == 127) {
      if (line.empty()) continue;
      line.pop_back();
      if (output_blocked()) continue;
      // Step back over the character, blank it, and stand on it again.
      if (wrap_pending_) {
        wrap_pending_ = false;
      } else if (cx_ > win_.left) {
        --cx_;
      } else if (cy_ > win_.top) {
        --cy_;
        cx_ = win_.right;
      }
      int x = cx_, y = cy_;
      put_chars(" ", false, false);
      cx_ = x, cy_ = y, wrap_pending_ = false;
      out_.flush();
      continue;
    }
    if (k < 32 || line.size() >= kMaxText) continue;
    line.push_back(static_cast<char>(k));
    write_char(static_cast<unsigned char>(k));
    out_.flush();
  }
  newline();
  out_.flush();
  return line;
}

Console::Box Console::open_box(Rect r, bool framed, int fg, int bg) {
  if (r.bottom > win_.bottom) r.bottom = win_.bottom;
  if (r.right > win_.right) r.right = win_.right;
  Box b;
  b.rect = r;
  b.framed = framed;
  b.saved_attr = attr_;
  b.saved_window = win_;
  b.saved_col = column();
  b.saved_row = row();
  set_foreground(fg);
  set_background(bg);
  set_window(r);
  clear_window();
  if (framed) set_window(Rect{r.left + 2, r.top + 1, r.right - 2, r.bottom - 1});
  return b;
}

void Console::close_box(const Box& b) {
  win_ = b.saved_window;
  attr_ = b.saved_attr;
  // Back to where the cursor stood when the box opened, so that output after
  // a box goes on where it left off instead of overwriting the line above.
  go_to(b.saved_col, b.saved_row);
}

void Console::wait_key() {
  if (read_key() == 0) read_key();
}

void Console::show_message(const std::vector<std::string_view>& lines) {
  static constexpr std::string_view kPromptKey = "    Bitte eine Taste dr\xFC" "cken ...    ";
  static constexpr std::string_view kPromptYesNo = " Bitte [J]a oder [N]ein dr\xFC" "cken ... ";
  if (out_.is_stream()) {
    // Lines on standard error are not cut: the cut belongs to the box on
    // the screen, and a cut line can hide the statement that failed. No key
    // is awaited: nobody sees a box in a log, and a key taken from the
    // script would shift every later key the program reads.
    flush();
    if (!output_blocked()) out_.message_lines(lines);
    return;
  }
  std::vector<std::string_view> cut;
  for (auto l : lines) cut.push_back(l.substr(0, std::min<std::size_t>(l.size(), 38)));
  std::string_view first = cut.empty() ? std::string_view() : cut[0];
  int bg = 1;
  std::string_view prompt = kPromptKey;
  if (first.substr(0, 2) == "FR") {
    bg = 0;
    prompt = kPromptYesNo;
  } else if (!first.empty() && first[0] == 'F') {
    bg = 4;
  } else if (!first.empty() && first[0] == 'H') {
    bg = 2;
  }
  Box box = open_box(Rect{20, 10, 61, 15}, true, 15, bg);
  for (std::size_t i = 0; i < cut.size(); ++i) {
    go_to(20 - static_cast<int>(cut[i].size() / 2), static_cast<int>(i) + 1);
    write(cut[i]);
    newline();
  }
  set_foreground(15);
  set_background(0);
  go_to(2, 4);
  write(prompt);
  go_to(37, 4);
  wait_key();
  close_box(box);
}

std::string Console::row_text(int row) const {
  std::string s;
  for (int c = 1; c <= kScreenCols; ++c) s.push_back(static_cast<char>(cell(c, row).ch));
  return s;
}

uint32_t cp437_frame_to_unicode(unsigned char c) {
  switch (c) {
    case 218: return 0x250C;
    case 191: return 0x2510;
    case 192: return 0x2514;
    case 217: return 0x2518;
    case 196: return 0x2500;
    case 179: return 0x2502;
    case 201: return 0x2554;
    case 187: return 0x2557;
    case 200: return 0x255A;
    case 188: return 0x255D;
    case 205: return 0x2550;
    case 186: return 0x2551;
    case 213: return 0x2552;
    case 184: return 0x2555;
    case 212: return 0x2558;
    case 190: return 0x255B;
    default: return c;
  }
}

char cp437_frame_to_ascii(unsigned char c) {
  switch (c) {
    case 196: return '-';
    case 205: return '=';
    case 179:
    case 186: return '|';
    case 218: case 191: case 192: case 217: case 201: case 187:
    case 200: case 188: case 213: case 184: case 212: case 190: return '+';
    default: return static_cast<char>(c);
  }
}

}  // namespace veldar

#include "console/terminal.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "console/backends.hpp"
#include "engine/text.hpp"
#include "files/os.hpp"

namespace veldar {

namespace {

// ---------------------------------------------------------------------------
// Terminal description

struct TermInfo {
  TerminalBackend::Caps caps;
  std::vector<std::pair<std::string, int>> keys;  // key sequences that begin with Escape
};

// Reads the description of $TERM once (defined at the end of this file,
// where the terminfo header cannot disturb the rest).
const TermInfo& terminfo(int fd);

// ---------------------------------------------------------------------------
// Putting the terminal back from a signal handler or at exit. The objects
// keep this up to date; the handlers only read it, with async-signal-safe
// calls (write, tcsetattr, sigaction, raise).

struct TtyState {
  volatile std::sig_atomic_t in_fd = -1;   // the keys' terminal
  volatile std::sig_atomic_t raw_wanted = 0;
  termios cooked{}, raw{};
  volatile std::sig_atomic_t out_fd = -1;  // the output terminal while drawing
  // What resets the output (attributes, cursor, scroll region) and puts the
  // cursor below the drawing. Two buffers: one is rebuilt while the other is
  // the one a handler would use.
  char leave[2][160] = {};
  volatile std::sig_atomic_t leave_len[2] = {0, 0};
  volatile std::sig_atomic_t leave_cur = 0;
  int users = 0;  // objects that need the handlers
  bool exit_hook = false;
  struct sigaction old_tstp {}, old_cont {}, old_winch {}, old_quit {}, old_abrt {};
  bool own_tstp = false, own_quit = false, own_abrt = false;
};

TtyState g_tty;
volatile std::sig_atomic_t g_resized = 0;  // SIGWINCH came
volatile std::sig_atomic_t g_resumed = 0;  // SIGCONT came: the screen needs a repaint

void leave_terminal() {
  int o = g_tty.out_fd;
  if (o >= 0) {
    int k = g_tty.leave_cur;
    (void)write_fd(o, std::string_view(g_tty.leave[k], static_cast<std::size_t>(g_tty.leave_len[k])));
  }
  if (g_tty.raw_wanted) tcsetattr(g_tty.in_fd, TCSANOW, &g_tty.cooked);
}

void enter_terminal() {
  if (g_tty.raw_wanted) tcsetattr(g_tty.in_fd, TCSANOW, &g_tty.raw);
  if (g_tty.out_fd >= 0) g_resumed = 1;
}

void on_tstp(int) {
  int saved_errno = errno;
  leave_terminal();
  // Stop with the default action, then come back here on SIGCONT.
  struct sigaction dfl {}, mine {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(SIGTSTP, &dfl, &mine);
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &s, nullptr);
  raise(SIGTSTP);
  sigaction(SIGTSTP, &mine, nullptr);
  enter_terminal();
  errno = saved_errno;
}

void on_cont(int) {
  int saved_errno = errno;
  enter_terminal();
  errno = saved_errno;
}

void on_winch(int) { g_resized = 1; }

// Ctrl+\ and abort(): the terminal is put back before the process dies.
void on_fatal(int sig) {
  leave_terminal();
  sigaction(sig, sig == SIGQUIT ? &g_tty.old_quit : &g_tty.old_abrt, nullptr);
  raise(sig);
}

void at_exit_restore() { leave_terminal(); }

void install_handlers() {
  if (g_tty.users++ > 0) return;
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;  // key waits use poll, which a signal always wakes
  sigaction(SIGTSTP, nullptr, &g_tty.old_tstp);
  // A shell without job control ignores Ctrl+Z for its children: keep that.
  g_tty.own_tstp = g_tty.old_tstp.sa_handler != SIG_IGN;
  if (g_tty.own_tstp) {
    sa.sa_handler = on_tstp;
    sigaction(SIGTSTP, &sa, nullptr);
  }
  sa.sa_handler = on_cont;
  sigaction(SIGCONT, &sa, &g_tty.old_cont);
  sa.sa_handler = on_winch;
  sigaction(SIGWINCH, &sa, &g_tty.old_winch);
  sigaction(SIGQUIT, nullptr, &g_tty.old_quit);
  sigaction(SIGABRT, nullptr, &g_tty.old_abrt);
  g_tty.own_quit = g_tty.old_quit.sa_handler == SIG_DFL;
  g_tty.own_abrt = g_tty.old_abrt.sa_handler == SIG_DFL;
  sa.sa_handler = on_fatal;
  sa.sa_flags = SA_RESETHAND;
  if (g_tty.own_quit) sigaction(SIGQUIT, &sa, nullptr);
  if (g_tty.own_abrt) sigaction(SIGABRT, &sa, nullptr);
  if (!g_tty.exit_hook) {
    g_tty.exit_hook = true;
    std::atexit(at_exit_restore);
  }
}

void release_handlers() {
  if (g_tty.users == 0 || --g_tty.users > 0) return;
  if (g_tty.own_tstp) sigaction(SIGTSTP, &g_tty.old_tstp, nullptr);
  sigaction(SIGCONT, &g_tty.old_cont, nullptr);
  sigaction(SIGWINCH, &g_tty.old_winch, nullptr);
  if (g_tty.own_quit) sigaction(SIGQUIT, &g_tty.old_quit, nullptr);
  if (g_tty.own_abrt) sigaction(SIGABRT, &g_tty.old_abrt, nullptr);
}

// Raw mode off again (finish and destructors; idempotent).
void restore_keys_mode() {
  if (!g_tty.raw_wanted) return;
  g_tty.raw_wanted = 0;
  tcsetattr(g_tty.in_fd, TCSANOW, &g_tty.cooked);
}

// PC colour number (0-7) to ANSI colour number.
constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void append_int(std::string& s, int v) {
  char b[16];
  int n = std::snprintf(b, sizeof b, "%d", v);
  s.append(b, static_cast<std::size_t>(n));
}

// Fills a two-parameter control string (cursor address, scroll region).
void append_param(std::string& out, const std::string& cap, bool from_terminfo, char vt_final, int p1,
                  int p2);

}  // namespace

// ---------------------------------------------------------------------------
// KeyDecoder

KeyDecoder::KeyDecoder(bool utf8, std::vector<std::pair<std::string, int>> sequences)
    : utf8_(utf8), seqs_(std::move(sequences)) {}

void KeyDecoder::feed(std::string_view bytes) {
  pending_.append(bytes);
  decode(false);
}

void KeyDecoder::timeout() { decode(true); }

int KeyDecoder::next_key() {
  if (keys_.empty()) return -1;
  int k = keys_.front();
  keys_.pop_front();
  return k;
}

void KeyDecoder::decode(bool final) {
  const auto* p = reinterpret_cast<const unsigned char*>(pending_.data());
  std::size_t i = 0, n = pending_.size();
  while (i < n) {
    std::size_t used = step(p + i, n - i, final);
    if (used == 0) break;  // wait for more bytes
    i += used;
  }
  pending_.erase(0, i);
}

void KeyDecoder::plain(unsigned char b) {
  switch (b) {
    case 127:
    case 8: keys_.push_back(kKeyBackspace); break;
    case 10:
    case 13: keys_.push_back(kKeyEnter); break;
    case 0: special(3); break;  // Ctrl+@ is 0, 3 on a PC; a bare 0 would swallow the next key
    default: keys_.push_back(b);
  }
}

std::size_t KeyDecoder::step(const unsigned char* p, std::size_t n, bool final) {
  if (p[0] == 0x1B) return escape(p, n, final);
  if (utf8_ && p[0] >= 0x80) return utf8_char(p, n, final);
  plain(p[0]);
  return 1;
}

std::size_t KeyDecoder::escape(const unsigned char* p, std::size_t n, bool final) {
  bool may_grow = false;
  for (const auto& [seq, scan] : seqs_) {
    if (n >= seq.size() && std::memcmp(p, seq.data(), seq.size()) == 0) {
      special(scan);
      return seq.size();
    }
    if (n < seq.size() && std::memcmp(p, seq.data(), n) == 0) may_grow = true;
  }
  if (n == 1 || (may_grow && !final)) {
    if (!final) return 0;
    keys_.push_back(kKeyEscape);
    return 1;
  }
  if (p[1] == '[') return csi(p, n, final);
  if (p[1] == 'O') {  // SS3: cursor and function keys, keypad in application mode
    if (n < 3) {
      if (!final) return 0;
      keys_.push_back(kKeyEscape);
      return 1;
    }
    std::size_t k = 2;
    while (k < n && p[k] >= '0' && p[k] <= '9') ++k;  // a modifier (ESC O 5 A)
    if (k == n) {
      if (!final) return 0;
      keys_.push_back(kKeyEscape);
      return 1;
    }
    unsigned char f = p[k];
    if (letter_key(f)) return k + 1;
    switch (f) {
      case 'M': keys_.push_back(kKeyEnter); break;
      case 'j': keys_.push_back('*'); break;
      case 'k': keys_.push_back('+'); break;
      case 'l': keys_.push_back(','); break;
      case 'm': keys_.push_back('-'); break;
      case 'n': keys_.push_back('.'); break;
      case 'o': keys_.push_back('/'); break;
      case 'X': keys_.push_back('='); break;
      default:
        if (f >= 'p' && f <= 'y') keys_.push_back('0' + (f - 'p'));
        break;  // anything else is dropped
    }
    return k + 1;
  }
  // Escape followed by an ordinary key (Alt+key, or two keys typed quickly):
  // the Escape counts on its own and the next byte is decoded afresh.
  keys_.push_back(kKeyEscape);
  return 1;
}

// The keys that both "ESC O" and "ESC [" sequences end with a letter:
// cursor keys, Home, End and F1 to F4.
bool KeyDecoder::letter_key(unsigned char f) {
  switch (f) {
    case 'A': special(scan::kUp); return true;
    case 'B': special(scan::kDown); return true;
    case 'C': special(scan::kRight); return true;
    case 'D': special(scan::kLeft); return true;
    case 'H': special(scan::kHome); return true;
    case 'F': special(scan::kEnd); return true;
    case 'P': case 'Q': case 'R': case 'S': special(scan::kF1 + (f - 'P')); return true;
    default: return false;
  }
}

std::size_t KeyDecoder::csi(const unsigned char* p, std::size_t n, bool final) {
  // Linux console function keys: ESC [ [ A to ESC [ [ E.
  if (n >= 3 && p[2] == '[') {
    if (n < 4) {
      if (!final) return 0;
      keys_.push_back(kKeyEscape);
      return 1;
    }
    if (p[3] >= 'A' && p[3] <= 'E') special(scan::kF1 + (p[3] - 'A'));
    return 4;
  }
  // ESC [ parameters (0x30-0x3F) intermediates (0x20-0x2F) final (0x40-0x7E)
  std::size_t k = 2;
  while (k < n && p[k] >= 0x30 && p[k] <= 0x3F) ++k;
  std::size_t params_end = k;
  while (k < n && p[k] >= 0x20 && p[k] <= 0x2F) ++k;
  if (k == n) {
    if (k > 32) return n;  // runaway sequence: drop what came
    if (!final) return 0;
    keys_.push_back(kKeyEscape);
    return 1;
  }
  unsigned char f = p[k];
  if (f < 0x40 || f > 0x7E) return k;  // broken sequence: drop it, keep the byte that broke it
  std::size_t len = k + 1;
  if (params_end > 2 && (p[2] == '?' || p[2] == '<' || p[2] == '=' || p[2] == '>'))
    return len;  // private sequences are reports, not keys
  int num = 0;
  for (std::size_t i = 2; i < params_end && p[i] >= '0' && p[i] <= '9'; ++i) num = num * 10 + (p[i] - '0');
  if (num > 1000) num = 1000;
  if (letter_key(f)) return len;
  switch (f) {
    case 'Z': special(15); break;  // Shift+Tab
    case '~':
      switch (num) {
        case 1: case 7: special(scan::kHome); break;
        case 2: special(scan::kIns); break;
        case 3: special(scan::kDel); break;
        case 4: case 8: special(scan::kEnd); break;
        case 5: special(scan::kPgUp); break;
        case 6: special(scan::kPgDn); break;
        case 11: case 12: case 13: case 14: case 15: special(scan::kF1 + (num - 11)); break;
        case 17: case 18: case 19: case 20: case 21: special(scan::kF1 + 5 + (num - 17)); break;
        case 23: special(scan::kF11); break;
        case 24: special(scan::kF12); break;
        default: break;  // pasted-text markers and other keys are dropped
      }
      break;
    default: break;
  }
  return len;
}

std::size_t KeyDecoder::utf8_char(const unsigned char* p, std::size_t n, bool final) {
  unsigned char b = p[0];
  std::size_t need;
  uint32_t cp;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1, cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2, cp = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3, cp = b & 0x07;
  } else {  // a stray continuation byte or a byte that never starts a character
    keys_.push_back('?');
    return 1;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (k >= n) {
      if (!final) return 0;
      keys_.push_back('?');
      return k;
    }
    if ((p[k] & 0xC0) != 0x80) {
      keys_.push_back('?');
      return k;
    }
    cp = (cp << 6) | (p[k] & 0x3F);
  }
  keys_.push_back(cp < 256 ? static_cast<int>(cp) : '?');
  return need + 1;
}

// ---------------------------------------------------------------------------
// TerminalBackend

TerminalBackend::TerminalBackend(int fd, bool utf8, bool use_terminfo) : fd_(fd), utf8_(utf8) {
  if (use_terminfo) caps_ = terminfo(fd).caps;
  buf_.reserve(1 << 14);
  tty_ = ::isatty(fd) == 1;
  if (tty_) {
    check_size();
    install_handlers();
    update_leave_sequence();
    g_tty.out_fd = fd;
  }
}

TerminalBackend::~TerminalBackend() { finish(); }

void TerminalBackend::check_size() {
  if (!tty_) return;
  g_resized = 0;
  winsize ws{};
  if (::ioctl(fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    rows_ = ws.ws_row;
    cols_ = ws.ws_col;
  }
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
  buf_ += "\x1b[0;";
  append_int(buf_, fg < 8 ? 30 + kAnsi[fg] : 90 + kAnsi[fg - 8]);
  buf_ += ';';
  append_int(buf_, 40 + kAnsi[bg]);
  if (a & 0x80) buf_ += ";5";
  buf_ += 'm';
  attr_ = a;
}

void TerminalBackend::put_cell(const Cell& cell) {
  unsigned char c = cell.ch;
  if (cell.frame && utf8_) {
    uint32_t u = cp437_frame_to_unicode(c);
    if (u != c) {
      append_utf8(u, buf_);
      return;
    }
  }
  // No control character reaches the terminal: program text cannot send
  // escape sequences (128-159 are the 8-bit control codes).
  if (c < 32 || c == 127 || (c >= 128 && c < 160)) c = '?';
  if (utf8_ && c >= 0x80) {
    buf_ += static_cast<char>(0xC0 | (c >> 6));
    buf_ += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    buf_ += static_cast<char>(c);
  }
}

void TerminalBackend::draw_cells(int col, int row, int count) {
  if (!con_ || finished_ || row < 1 || row > kScreenRows || row > rows_) return;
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

// A resize or the job coming back from a stop: the terminal may show
// something else now, so everything drawn is drawn again.
void TerminalBackend::catch_up() {
  if (!tty_ || finished_) return;
  if (g_resized) {
    check_size();
    g_resumed = 1;
  }
  if (g_resumed) repaint();
}

void TerminalBackend::cells_changed(int col, int row, int count) {
  catch_up();
  draw_cells(col, row, count);
  write_out();
}

void TerminalBackend::scrolled(const Rect& r) {
  catch_up();
  if (!con_ || finished_) return;
  int bottom = std::min(r.bottom, rows_);
  if (r.top <= rows_) {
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
  return std::min(used, kScreenRows);
}

void TerminalBackend::repaint() {
  g_resumed = 0;
  attr_ = -1;
  tx_ = ty_ = 0;
  hidden_ = false;
  int used = rows_used();
  for (int row = 1; row <= used; ++row) draw_cells(1, row, kScreenCols);
}

void TerminalBackend::flush() {
  if (finished_) return;
  catch_up();
  if (con_) {
    int cx = con_->cursor_col(), cy = con_->cursor_row();
    if ((placed_ || cx != 1 || cy != 1) && cx <= cols_ && cy <= rows_) {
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
  (void)write_fd(fd_, buf_);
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
  int next = 1 - g_tty.leave_cur;
  std::size_t n = std::min(s.size(), sizeof g_tty.leave[0]);
  std::memcpy(g_tty.leave[next], s.data(), n);
  g_tty.leave_len[next] = static_cast<std::sig_atomic_t>(n);
  g_tty.leave_cur = next;
}

void TerminalBackend::finish() {
  if (finished_) return;
  if (tty_ && g_resized) check_size();
  if (drawn_ || placed_) {
    // The shell goes on at the start of the line after the last row with
    // something on it, or on the row the program's output left the cursor.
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
      target = std::max({ink_row + 1, con_->lowest_row_used(), 1});
    }
    if (attr_ != -1) buf_ += caps_.sgr0;
    attr_ = -1;
    if (region_used_) append_param(buf_, caps_.csr, caps_.terminfo, 'r', 0, rows_ - 1);
    if (target > 1) {
      int from = std::min(target - 1, rows_);
      tx_ = ty_ = 0;
      move_to(1, from);
      buf_ += "\r\n";
    } else {
      tx_ = ty_ = 0;
      move_to(1, 1);
    }
    buf_ += caps_.ed;  // what stood below from before the run is gone
  } else if (attr_ != -1) {
    buf_ += caps_.sgr0;
  }
  if (hidden_) buf_ += caps_.cnorm;
  hidden_ = false;
  write_out();
  finished_ = true;
  if (tty_) {
    g_tty.out_fd = -1;
    restore_keys_mode();
    release_handlers();
  }
}

// ---------------------------------------------------------------------------
// TerminalKeys

TerminalKeys::TerminalKeys(int fd, bool utf8, const volatile std::sig_atomic_t* interrupt, bool use_terminfo)
    : fd_(fd),
      utf8_(utf8),
      interrupt_(interrupt),
      decoder_(utf8, use_terminfo ? terminfo(fd).keys : std::vector<std::pair<std::string, int>>{}) {
  termios t{};
  if (::isatty(fd) != 1 || tcgetattr(fd, &t) != 0) return;
  g_tty.cooked = t;
  // Raw: keys one by one without echo; Ctrl+C, Ctrl+\ and Ctrl+Z keep
  // raising their signals. Enter arrives as 13, Ctrl+S and Ctrl+Q as keys.
  // NOFLSH: the terminal driver must not throw away output already written
  // (half an escape sequence, a scroll region not yet reset) on Ctrl+C.
  t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
  t.c_lflag |= NOFLSH;
  t.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  g_tty.raw = t;
  g_tty.in_fd = fd;
  install_handlers();
  if (tcsetattr(fd, TCSANOW, &t) != 0) {
    release_handlers();
    return;
  }
  g_tty.raw_wanted = 1;
  raw_ = true;
}

TerminalKeys::~TerminalKeys() {
  if (!raw_) return;
  restore_keys_mode();
  release_handlers();
}

bool TerminalKeys::fill(int timeout_ms) {
  pollfd p{fd_, POLLIN, 0};
  int n = ::poll(&p, 1, timeout_ms);
  if (n < 0) {
    if (errno != EINTR) eof_ = true;
    return false;
  }
  if (n == 0) {
    decoder_.timeout();
    return true;
  }
  char buf[256];
  ssize_t k = ::read(fd_, buf, sizeof buf);
  if (k < 0) {
    if (errno == EINTR || errno == EAGAIN) return false;
    k = 0;
  }
  if (k == 0) {  // the terminal has hung up
    decoder_.timeout();
    eof_ = true;
    return false;
  }
  decoder_.feed(std::string_view(buf, static_cast<std::size_t>(k)));
  return true;
}

bool TerminalKeys::key_pressed() {
  if (decoder_.has_key() || eof_) return true;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return decoder_.incomplete();
  fill(0);
  while (!decoder_.has_key() && decoder_.incomplete() && !eof_ && !interrupted()) fill(50);
  return decoder_.has_key() || eof_;
}

int TerminalKeys::read_key() {
  for (;;) {
    if (decoder_.has_key()) return decoder_.next_key();
    if (eof_ || interrupted()) return kKeyEscape;
    if (!fill(decoder_.incomplete() ? 50 : -1) && !eof_ && !interrupted() && wake_) wake_();
  }
}

bool TerminalKeys::read_raw_line(std::string& line) {
  if (!line_mode_) return false;
  line.clear();
  if (raw_) tcsetattr(fd_, TCSANOW, &g_tty.cooked);
  std::string raw;
  for (;;) {
    char c;
    ssize_t k = ::read(fd_, &c, 1);
    if (k < 0 && errno == EINTR && !interrupted()) continue;
    if (k <= 0 || c == '\n') break;
    raw.push_back(c);
  }
  if (raw_) tcsetattr(fd_, TCSANOW, &g_tty.raw);
  if (!raw.empty() && raw.back() == '\r') raw.pop_back();
  line = utf8_ ? utf8_to_latin1(raw) : raw;
  if (line.size() > kMaxText) line.resize(kMaxText);
  return true;
}

}  // namespace veldar

// ---------------------------------------------------------------------------
// terminfo access. The header defines a macro for every capability name
// (lines, columns, newline, ...), so it comes last.
#include <term.h>

namespace veldar {
namespace {

// A capability without its delay marks ("$<5>", "$<2*/>"): those are for
// the padding routine, which is not used, and would otherwise be shown.
std::string cap_string(const char* name) {
  char* s = tigetstr(name);
  if (s == nullptr || s == reinterpret_cast<char*>(-1)) return {};
  std::string in = s, out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '$' && i + 1 < in.size() && in[i + 1] == '<') {
      std::size_t k = i + 2;
      while (k < in.size() && (std::isdigit(static_cast<unsigned char>(in[k])) || in[k] == '.' || in[k] == '*' ||
                               in[k] == '/'))
        ++k;
      if (k < in.size() && in[k] == '>') {
        i = k;
        continue;
      }
    }
    out.push_back(in[i]);
  }
  return out;
}

bool cap_flag(const char* name, bool dflt) {
  int v = tigetflag(name);
  return v < 0 ? dflt : v > 0;
}

void append_param(std::string& out, const std::string& cap, bool from_terminfo, char vt_final, int p1,
                  int p2) {
  if (from_terminfo && !cap.empty()) {
    const char* s = tiparm(cap.c_str(), p1, p2);
    if (s) {
      out += s;
      return;
    }
  }
  out += "\x1b[";
  append_int(out, p1 + 1);
  out += ';';
  append_int(out, p2 + 1);
  out += vt_final;
}

const TermInfo& terminfo(int fd) {
  static const TermInfo info = [fd] {
    TermInfo t;
    int err = 0;
    if (setupterm(nullptr, fd, &err) != 0) return t;
    TerminalBackend::Caps& c = t.caps;
    c.terminfo = true;
    c.cup = cap_string("cup");
    c.csr = cap_string("csr");
    auto take = [](std::string& field, const char* name) {
      std::string s = cap_string(name);
      if (!s.empty()) field = s;
    };
    take(c.sgr0, "sgr0");
    take(c.civis, "civis");
    take(c.cnorm, "cnorm");
    take(c.ed, "ed");
    take(c.bel, "bel");
    take(c.ind, "ind");
    c.am = cap_flag("am", true);
    c.xenl = cap_flag("xenl", true);
    static const std::pair<const char*, int> kKeys[] = {
        {"kcuu1", scan::kUp},   {"kcud1", scan::kDown},  {"kcub1", scan::kLeft}, {"kcuf1", scan::kRight},
        {"khome", scan::kHome}, {"kend", scan::kEnd},    {"kpp", scan::kPgUp},   {"knp", scan::kPgDn},
        {"kich1", scan::kIns},  {"kdch1", scan::kDel},   {"kf1", scan::kF1},     {"kf2", scan::kF1 + 1},
        {"kf3", scan::kF1 + 2}, {"kf4", scan::kF1 + 3},  {"kf5", scan::kF1 + 4}, {"kf6", scan::kF1 + 5},
        {"kf7", scan::kF1 + 6}, {"kf8", scan::kF1 + 7},  {"kf9", scan::kF1 + 8}, {"kf10", scan::kF10},
        {"kf11", scan::kF11},   {"kf12", scan::kF12},    {"kcbt", 15},
    };
    for (const auto& [name, code] : kKeys) {
      std::string s = cap_string(name);
      if (s.size() >= 2 && s[0] == '\x1b') t.keys.emplace_back(s, code);
    }
    del_curterm(cur_term);  // everything needed has been copied
    return t;
  }();
  return info;
}

}  // namespace
}  // namespace veldar

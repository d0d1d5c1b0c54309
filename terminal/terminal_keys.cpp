#include "terminal/terminal_keys.hpp"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "terminal/terminal_signals.hpp"
#include "terminal/terminfo.hpp"
#include "base/text.hpp"
#include "base/os.hpp"

namespace veldar {

namespace {

bool in_foreground(int fd) { return tcgetpgrp(fd) == getpgrp(); }

// Sends the cursor position question to out_fd and collects what in_fd
// delivers until the answer is complete or wait_ms have passed. Everything
// else that came (keys typed ahead, part of a late answer) is left in `rest`.
CursorReport query_cursor(int out_fd, int in_fd, int wait_ms, std::string& rest,
                          const volatile std::sig_atomic_t* interrupt) {
  rest.clear();
  if (!write_fd(out_fd, "\x1b[6n")) return {};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  for (;;) {
    CursorReport r = take_cursor_report(rest);
    if (r.row > 0) return r;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || (interrupt && *interrupt)) return {};
    pollfd p{in_fd, POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(left.count()) + 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};
    char buf[256];
    ssize_t k = read_fd(in_fd, buf, sizeof buf, interrupt);
    if (k < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (k <= 0) return {};
    rest.append(buf, static_cast<std::size_t>(k));
  }
}

}  // namespace

CursorReport take_cursor_report(std::string& bytes) {
  for (std::size_t i = bytes.find("\x1b["); i != std::string::npos; i = bytes.find("\x1b[", i + 1)) {
    int v[2] = {0, 0};
    std::size_t k = i + 2;
    bool ok = true;
    for (int part = 0; part < 2 && ok; ++part) {
      std::size_t digits = 0;
      while (k < bytes.size() && bytes[k] >= '0' && bytes[k] <= '9' && digits < 5) {
        v[part] = v[part] * 10 + (bytes[k] - '0');
        ++k, ++digits;
      }
      char want = part == 0 ? ';' : 'R';
      ok = digits > 0 && k < bytes.size() && bytes[k] == want;
      ++k;
    }
    if (ok && v[0] > 0 && v[1] > 0) {
      bytes.erase(i, k - i);
      return {v[0], v[1]};
    }
  }
  return {};
}

CursorReport ask_cursor_position(int out_fd, int wait_ms) {
  if (::isatty(out_fd) != 1 || !in_foreground(out_fd)) return {};
  // The answer comes in on the terminal's input: read it from the output
  // descriptor when that is open for reading, else from the device.
  FileHandle own;
  int in_fd = out_fd;
  if ((::fcntl(out_fd, F_GETFL) & O_ACCMODE) != O_RDWR) {
    const char* name = ::ttyname(out_fd);
    if (name == nullptr) return {};
    own = FileHandle::open(name, O_RDWR | O_NOCTTY);
    if (!own.valid()) return {};
    in_fd = own.fd();
  }
  termios before{};
  if (tcgetattr(in_fd, &before) != 0) return {};
  termios t = before;
  t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (tcsetattr(in_fd, TCSANOW, &t) != 0) return {};
  std::string rest;
  CursorReport r = query_cursor(out_fd, in_fd, wait_ms, rest, nullptr);
  tcsetattr(in_fd, TCSANOW, &before);
  return r;
}

TerminalKeys::TerminalKeys(int fd, bool utf8, const volatile std::sig_atomic_t* interrupt, bool use_terminfo)
    : fd_(fd),
      utf8_(utf8),
      interrupt_(interrupt),
      decoder_(utf8, use_terminfo ? terminfo(fd).keys : std::vector<std::pair<std::string, int>>{}) {
  termios t{};
  if (::isatty(fd) != 1 || tcgetattr(fd, &t) != 0) return;
  termios cooked = t;
  // Raw: keys one by one without echo; Ctrl+C, Ctrl+\ and Ctrl+Z keep
  // raising their signals. Enter arrives as 13, Ctrl+S and Ctrl+Q as keys.
  // NOFLSH: the terminal driver must not throw away output already written
  // (half an escape sequence, a scroll region not yet reset) on Ctrl+C.
  t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
  t.c_lflag |= NOFLSH;
  t.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  tty::set_key_modes(fd, cooked, t);
  tty::hold_handlers();
  if (tcsetattr(fd, TCSANOW, &t) != 0) {
    tty::release_handlers();
    return;
  }
  tty::keys_raw_mode(true);
  raw_ = true;
}

TerminalKeys::~TerminalKeys() {
  if (!raw_) return;
  tty::give_back_key_mode();
  tty::release_handlers();
}

void TerminalKeys::suspend() {
  if (!raw_) return;
  tty::keys_raw_mode(false);  // fg while the other program runs leaves its mode alone
  tcsetattr(fd_, TCSANOW, &tty::cooked_mode());
}

void TerminalKeys::resume() {
  if (!raw_) return;
  tcsetattr(fd_, TCSANOW, &tty::raw_mode());
  tty::keys_raw_mode(true);
}

CursorReport TerminalKeys::ask_cursor(int out_fd, int wait_ms) {
  if (!raw_ || !in_foreground(fd_)) return {};
  std::string rest;
  CursorReport r = query_cursor(out_fd, fd_, wait_ms, rest, interrupt_);
  if (r.row == 0) decoder_.expect_report();  // it may still come: not a key
  decoder_.feed(rest);
  return r;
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
  ssize_t k = read_fd(fd_, buf, sizeof buf, interrupt_);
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
  if (raw_) tcsetattr(fd_, TCSANOW, &tty::cooked_mode());
  std::string raw;
  for (;;) {
    char c;
    ssize_t k = read_fd(fd_, &c, 1, interrupt_);
    if (k <= 0 || c == '\n') break;
    if (raw.size() < kMaxLineBytes) raw.push_back(c);  // the rest of a long line is skipped
  }
  if (raw_) tcsetattr(fd_, TCSANOW, &tty::raw_mode());
  if (!raw.empty() && raw.back() == '\r') raw.pop_back();
  line = utf8_ ? utf8_to_latin1(raw) : raw;
  if (line.size() > kMaxText) line.resize(kMaxText);
  return true;
}

}  // namespace veldar

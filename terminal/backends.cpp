#include "terminal/backends.hpp"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

#include "base/os.hpp"

namespace veldar {

StreamBackend::StreamBackend(int out_fd, int err_fd, bool utf8)
    : out_fd_(out_fd), err_fd_(err_fd), utf8_(utf8) {}

StreamBackend::~StreamBackend() { flush(); }

void StreamBackend::add(std::string_view latin1, std::string& to) {
  if (utf8_)
    latin1_to_utf8(latin1, to);
  else
    to.append(latin1);
}

void StreamBackend::program_text(std::string_view latin1) {
  add(latin1, buf_);
  if (buf_.size() >= 1 << 16) flush();
}

void StreamBackend::program_newline() {
  buf_.push_back('\n');
  if (buf_.size() >= 1 << 16) flush();
}

void StreamBackend::message_lines(const std::vector<std::string_view>& lines) {
  flush();
  std::string out;
  for (auto l : lines) {
    add(l, out);
    out.push_back('\n');
  }
  (void)write_fd(err_fd_, out);  // a closed pipe or a full disk: the output is lost
}

void StreamBackend::flush() {
  if (buf_.empty()) return;
  if (!closed_ && error_ == 0 && !write_out(buf_)) {
    // Nobody reads a closed pipe (or a terminal that has gone) any more:
    // the run is told by output_closed(). Anything else, a full disk or an
    // I/O error, loses the output: the run is told by output_error().
    if (errno == EPIPE || (errno == EIO && ::isatty(out_fd_) == 1))
      closed_ = true;
    else
      error_ = errno != 0 ? errno : EIO;
  }
  buf_.clear();
}

// Writes every byte. An output that whoever started the program left
// non-blocking is waited for when it is full, not taken as failed.
bool StreamBackend::write_out(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(out_fd_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{out_fd_, POLLOUT, 0};
      (void)::poll(&p, 1, -1);
      continue;
    }
    if (n == 0) errno = ENOSPC;
    return false;
  }
  return true;
}

int StreamKeys::next_byte() {
  if (!back_.empty()) {
    int b = static_cast<unsigned char>(back_.front());
    back_.erase(0, 1);
    return b;
  }
  if (pos_ >= len_) {
    if (eof_) return -1;
    ssize_t n = read_fd(fd_, buf_, sizeof buf_, interrupt_);
    if (n < 0 && errno == EINTR) return -1;  // interrupted: the caller sees the flag
    if (n <= 0) {
      eof_ = true;
      return -1;
    }
    pos_ = 0;
    len_ = static_cast<std::size_t>(n);
  }
  return buf_[pos_++];
}

bool StreamKeys::key_pressed() {
  if (pending_ >= 0 || !back_.empty() || pos_ < len_ || eof_) return true;
  pollfd p{fd_, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

int StreamKeys::read_key() {
  if (pending_ >= 0) {
    int k = pending_;
    pending_ = -1;
    return k;
  }
  for (;;) {
    int b = next_byte();
    if (b < 0) return kKeyEscape;
    if (skip_lf_) {
      skip_lf_ = false;
      if (b == '\n') continue;
    }
    if (b == '\r') {
      skip_lf_ = true;
      return kKeyEnter;
    }
    if (b == '\n') return kKeyEnter;
    if (b == 0) {
      pending_ = next_byte();
      return 0;
    }
    if (utf8_ && b >= 0x80) {
      std::string raw(1, static_cast<char>(b));
      Utf8Char u = decode_utf8(raw);
      while (u.kind == Utf8Char::Incomplete) {
        int c = next_byte();
        if (c < 0) break;
        raw.push_back(static_cast<char>(c));
        u = decode_utf8(raw);
      }
      if (u.kind == Utf8Char::Ok) return u.cp < 256 ? static_cast<int>(u.cp) : '?';
      // No UTF-8: the first byte is a Latin-1 character, the rest is read again.
      back_.insert(0, raw, 1);
      return b;
    }
    return b;
  }
}

bool StreamKeys::read_raw_line(std::string& line) {
  pending_ = -1;
  std::string raw;
  for (;;) {
    int b = next_byte();
    if (b < 0) break;
    if (skip_lf_) {
      skip_lf_ = false;
      if (b == '\n') continue;
    }
    // "\r", "\n" and "\r\n" each end a line, as each is one Enter key.
    if (b == '\r') {
      skip_lf_ = true;
      break;
    }
    if (b == '\n') break;
    if (raw.size() < kMaxLineBytes) raw.push_back(static_cast<char>(b));  // the rest of a long line is skipped
  }
  line = utf8_ ? utf8_to_latin1(raw) : raw;
  if (line.size() > kMaxText) line.resize(kMaxText);
  return true;
}

}  // namespace veldar

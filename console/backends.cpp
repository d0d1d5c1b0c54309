/*
 * Console back end and key source for streams. StreamBackend buffers program output and sends
 * messages to the error stream after it. StreamKeys turns buffered input bytes into keys, folding
 * line ends into Enter and decoding UTF-8 into Latin-1 codes when asked.
 */
#include "console/backends.hpp"

#include "files/os.hpp"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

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
  // Flushing first keeps each message after the program output that came before it.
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
  (void)write_fd(out_fd_, buf_);
  buf_.clear();
}

int StreamKeys::next_byte() {
  if (pos_ >= len_) {
    if (eof_) return -1;
    for (;;) {
      ssize_t n = ::read(fd_, buf_, sizeof buf_);
      if (n < 0 && errno == EINTR) return -2;  // let the caller see a signal
      if (n <= 0) {
        eof_ = true;
        return -1;
      }
      pos_ = 0;
      len_ = static_cast<std::size_t>(n);
      break;
    }
  }
  return buf_[pos_++];
}

int StreamKeys::peek_byte() {
  int b = next_byte();
  if (b >= 0) --pos_;
  return b;
}

bool StreamKeys::key_pressed() {
  // At end of input this reports a key, so the following read_key returns Escape at once.
  if (!pending_.empty() || pos_ < len_ || eof_) return true;
  pollfd p{fd_, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

int StreamKeys::read_key() {
  if (!pending_.empty()) {
    int k = pending_.front();
    pending_.pop_front();
    return k;
  }
  for (;;) {
    int b = next_byte();
    if (b == -2) return kKeyEscape;
    if (b < 0) return kKeyEscape;
    if (skip_lf_) {
      skip_lf_ = false;
      if (b == '\n') continue;
    }
    // A CR is Enter and an LF right after it is skipped, so CR LF gives one Enter.
    if (b == '\r') {
      skip_lf_ = true;
      return kKeyEnter;
    }
    if (b == '\n') return kKeyEnter;
    if (b == 0) {
      int s = next_byte();
      if (s >= 0) pending_.push_back(s);
      return 0;
    }
    if (utf8_ && b >= 0xC0 && b < 0xF8) {
      int need = b >= 0xF0 ? 3 : (b >= 0xE0 ? 2 : 1);
      // The lead byte keeps 5, 4 or 3 bits for 1, 2 or 3 continuation bytes: C3 A9 gives (0x03 <<
      // 6) | 0x29 = 0xE9; a code point of 256 or more becomes '?'.
      uint32_t cp = static_cast<uint32_t>(b) & (0x3F >> need);
      std::string raw(1, static_cast<char>(b));
      bool ok = true;
      for (int k = 0; k < need; ++k) {
        int c = peek_byte();
        if (c < 0 || (c & 0xC0) != 0x80) {
          ok = false;
          break;
        }
        next_byte();
        raw.push_back(static_cast<char>(c));
        cp = (cp << 6) | (static_cast<uint32_t>(c) & 0x3F);
      }
      if (ok) return cp < 256 ? static_cast<int>(cp) : '?';
      // On a broken sequence the lead byte is returned as it is, and the continuation bytes
      // already taken come back as the next keys.
      for (std::size_t k = 1; k < raw.size(); ++k) pending_.push_back(static_cast<unsigned char>(raw[k]));
      return b;
    }
    return b;
  }
}

bool StreamKeys::read_raw_line(std::string& line) {
  // Keys held back for read_key are dropped; the line ends at LF or end of input, and a trailing
  // CR is removed.
  pending_.clear();
  std::string raw;
  bool any = false;
  for (;;) {
    int b = next_byte();
    if (b < 0) break;
    if (skip_lf_) {
      skip_lf_ = false;
      if (b == '\n') continue;
    }
    any = true;
    if (b == '\n') break;
    raw.push_back(static_cast<char>(b));
  }
  (void)any;
  if (!raw.empty() && raw.back() == '\r') raw.pop_back();
  line = utf8_ ? utf8_to_latin1(raw) : raw;
  if (line.size() > kMaxText) line.resize(kMaxText);
  return true;
}

}  // namespace veldar

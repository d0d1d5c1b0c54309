// Turning the bytes a terminal sends for keys into PC key codes.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

  // A cursor position report may still arrive: the next one is dropped
  // instead of being read as F3 with modifiers.
  void expect_report() { report_expected_ = true; }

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
  bool report_expected_ = false;
};

}  // namespace veldar

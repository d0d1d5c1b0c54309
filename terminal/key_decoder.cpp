#include "terminal/key_decoder.hpp"

#include <cstring>

#include "terminal/console.hpp"
#include "base/text.hpp"

namespace veldar {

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
  // The answer to the cursor position question of start-up, when it comes
  // after the wait for it ended: "ESC [ row ; column R" is no key.
  if (f == 'R' && report_expected_ && std::memchr(p + 2, ';', params_end - 2)) {
    report_expected_ = false;
    return len;
  }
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
  Utf8Char u = decode_utf8(std::string_view(reinterpret_cast<const char*>(p), n));
  if (u.kind == Utf8Char::Incomplete && !final) return 0;
  // A character outside Latin-1, or bytes that are no UTF-8: one "?" each.
  keys_.push_back(u.kind == Utf8Char::Ok && u.cp < 256 ? static_cast<int>(u.cp) : '?');
  return u.len;
}

}  // namespace veldar

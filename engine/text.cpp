#include "engine/text.hpp"

namespace veldar {

namespace {
// Length of the UTF-8 sequence starting at s[i] and its code point, or 0 when
// the bytes there do not form a valid, shortest-form sequence.
std::size_t utf8_seq(std::string_view s, std::size_t i, uint32_t& cp) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  std::size_t n;
  if (c < 0x80) {
    cp = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    n = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    unsigned char d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (d & 0x3F);
  }
  static constexpr uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}
}  // namespace

bool is_utf8_with_non_ascii(std::string_view s) {
  bool non_ascii = false;
  for (std::size_t i = 0; i < s.size();) {
    uint32_t cp;
    std::size_t n = utf8_seq(s, i, cp);
    if (n == 0) return false;
    if (n > 1) non_ascii = true;
    i += n;
  }
  return non_ascii;
}

std::string utf8_to_latin1(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    uint32_t cp;
    std::size_t n = utf8_seq(s, i, cp);
    if (n == 0) {  // not UTF-8 here: keep the byte
      out.push_back(s[i]);
      ++i;
      continue;
    }
    out.push_back(cp < 256 ? static_cast<char>(cp) : '?');
    i += n;
  }
  return out;
}

}  // namespace veldar

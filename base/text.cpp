#include "base/text.hpp"

namespace veldar {

Utf8Char decode_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  unsigned char c = p[0];
  if (c < 0x80) return {Utf8Char::Ok, 1, c};
  std::size_t need;
  uint32_t cp;
  // The range of the second byte: narrower after E0, ED, F0 and F4, which
  // is what rules out overlong forms, surrogates and values past U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1, cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2, cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3, cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {  // a continuation byte, C0, C1 or F5 to FF: never the start of a character
    return {Utf8Char::Invalid, 1, 0};
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (k >= s.size()) return {Utf8Char::Incomplete, static_cast<uint8_t>(k), 0};
    unsigned char d = p[k];
    if (d < lo || d > hi) return {Utf8Char::Invalid, static_cast<uint8_t>(k), 0};
    lo = 0x80, hi = 0xBF;
    cp = (cp << 6) | (d & 0x3F);
  }
  return {Utf8Char::Ok, static_cast<uint8_t>(need + 1), cp};
}

bool is_utf8_with_non_ascii(std::string_view s) {
  bool non_ascii = false;
  for (std::size_t i = 0; i < s.size();) {
    Utf8Char u = decode_utf8(s.substr(i));
    if (u.kind != Utf8Char::Ok) return false;
    if (u.len > 1) non_ascii = true;
    i += u.len;
  }
  return non_ascii;
}

std::string utf8_to_latin1(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    Utf8Char u = decode_utf8(s.substr(i));
    if (u.kind != Utf8Char::Ok) {  // not UTF-8 here: keep the bytes
      out.append(s.substr(i, u.len));
      i += u.len;
      continue;
    }
    out.push_back(u.cp < 256 ? static_cast<char>(u.cp) : '?');
    i += u.len;
  }
  return out;
}

}  // namespace veldar

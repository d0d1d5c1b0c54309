// Latin-1 texts of the language: a fixed-capacity string for the hot registers
// and the character rules every part of the engine shares.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace veldar {

// Longest text the language stores; longer results are cut.
inline constexpr std::size_t kMaxText = 255;

// A text of at most 255 bytes kept inline, so that values, variables and
// parameter slots never touch the heap.
class Str {
 public:
  Str() = default;
  explicit Str(std::string_view s) { assign(s); }
  Str(const Str& o) : n_(o.n_) { std::memcpy(d_, o.d_, n_); }
  Str& operator=(const Str& o) {
    n_ = o.n_;
    std::memmove(d_, o.d_, n_);
    return *this;
  }

  // An empty view may have no data pointer, which memmove must not see.
  void assign(std::string_view s) {
    n_ = static_cast<uint8_t>(s.size() > kMaxText ? kMaxText : s.size());
    if (n_) std::memmove(d_, s.data(), n_);
  }
  void append(std::string_view s) {
    std::size_t room = kMaxText - n_;
    std::size_t k = s.size() > room ? room : s.size();
    if (k) std::memmove(d_ + n_, s.data(), k);
    n_ = static_cast<uint8_t>(n_ + k);
  }
  void push_back(char c) {
    if (n_ < kMaxText) d_[n_++] = c;
  }
  void clear() { n_ = 0; }
  void resize(std::size_t k) { n_ = static_cast<uint8_t>(k > kMaxText ? kMaxText : k); }

  std::string_view view() const { return {d_, n_}; }
  operator std::string_view() const { return view(); }
  std::string str() const { return std::string(d_, n_); }
  std::size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  char* data() { return d_; }
  const char* data() const { return d_; }
  char operator[](std::size_t i) const { return d_[i]; }
  char& operator[](std::size_t i) { return d_[i]; }

 private:
  uint8_t n_ = 0;
  char d_[kMaxText + 1];
};

// A command word: at most 32 characters, kept inline and small, since every
// line of the program holds one.
class Word {
 public:
  void assign(std::string_view s) {
    n_ = static_cast<uint8_t>(s.size() > 32 ? 32 : s.size());
    if (n_) std::memcpy(d_, s.data(), n_);
  }
  std::string_view view() const { return {d_, n_}; }
  operator std::string_view() const { return view(); }
  bool empty() const { return n_ == 0; }
  std::size_t size() const { return n_; }
  char operator[](std::size_t i) const { return d_[i]; }

 private:
  uint8_t n_ = 0;
  char d_[32];
};

inline std::string_view cut255(std::string_view s) {
  return s.size() > kMaxText ? s.substr(0, kMaxText) : s;
}

// Upper-casing of names (variables, functions): Latin-1 letters included,
// the sharp s and the division and multiplication signs stay.
inline unsigned char name_upper(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 224 && c <= 246) || (c >= 248 && c <= 254)) return c - 32;
  return c;
}
inline unsigned char name_lower(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 192 && c <= 214) || (c >= 216 && c <= 222)) return c + 32;
  return c;
}
// Upper-casing of command words and block keywords: a to z only.
inline unsigned char plain_upper(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

inline std::string name_upper(std::string_view s) {
  std::string r(s);
  for (auto& c : r) c = static_cast<char>(name_upper(static_cast<unsigned char>(c)));
  return r;
}
inline std::string plain_upper(std::string_view s) {
  std::string r(s);
  for (auto& c : r) c = static_cast<char>(plain_upper(static_cast<unsigned char>(c)));
  return r;
}

inline bool is_blank(char c) { return static_cast<unsigned char>(c) < 33; }

// Removes every character with a code below 33 from both ends.
inline std::string_view trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && is_blank(s[b])) ++b;
  while (e > b && is_blank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Position (0-based) of the first c outside double quotes and parentheses,
// or npos. A ")" without its "(" makes the level negative, so nothing after
// it is found; an unclosed quote runs to the end of the text.
inline std::size_t find_top_level(std::string_view s, char c) {
  int level = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char ch = s[i];
    if (level == 0 && ch == c) return i;
    if (ch == '"') {
      std::size_t q = s.find('"', i + 1);
      if (q == std::string_view::npos) return std::string_view::npos;
      i = q;
    } else if (ch == '(') {
      ++level;
    } else if (ch == ')') {
      --level;
    }
  }
  return std::string_view::npos;
}

// True when s begins with the prefix after plain upper-casing of s.
inline bool starts_with_upper(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (plain_upper(static_cast<unsigned char>(s[i])) != static_cast<unsigned char>(prefix[i])) return false;
  return true;
}

// One code point as UTF-8 (code points up to U+FFFF, which is all the
// console ever sends).
inline void append_utf8(uint32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Latin-1 bytes to UTF-8.
inline void latin1_to_utf8(std::string_view in, std::string& out) {
  for (unsigned char c : in) append_utf8(c, out);
}

// The one UTF-8 decoder of the system (program files, key input, lines read
// from a pipe or a terminal). It takes only the shortest form of a code
// point up to U+10FFFF outside the surrogates, so that no byte sequence can
// stand for a character in a second, hidden way ("\xC0\x80" is not a 0).
struct Utf8Char {
  enum Kind : uint8_t {
    Ok,          // a character of `len` bytes with code point `cp`
    Invalid,     // the first `len` bytes form no character: drop or keep them as they are
    Incomplete,  // all `len` bytes so far begin a character: more are needed
  };
  Kind kind;
  uint8_t len;
  uint32_t cp;
};
// Decodes the character at the start of s (s must not be empty).
Utf8Char decode_utf8(std::string_view s);

// True when s is valid UTF-8 and holds at least one non-ASCII character.
bool is_utf8_with_non_ascii(std::string_view s);
// UTF-8 to Latin-1; characters outside Latin-1 become "?", bytes that are no
// UTF-8 stay as they are (Latin-1 text passes unchanged).
std::string utf8_to_latin1(std::string_view s);

}  // namespace veldar

// Keys of an NDX index: the errors the index layer reports, the fields a
// table hands over, key expressions and the keys built from them.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace veldar::ndx {

// Longest key: a 512-byte node must hold at least two entries of key + 8
// bytes, or an inner node could never split.
inline constexpr int kMaxKeyLength = 246;
// Room for the expression in the header: 100 characters and a zero byte.
inline constexpr int kMaxExpressionLength = 100;

// Error numbers of the index layer; the table layer maps them to messages.
inline constexpr int kFileNotFound = 2;     // detail: the index name
inline constexpr int kBlockRead = 100;      // detail: "Ndx_Get"
inline constexpr int kBlockWrite = 101;     // detail: "Ndx_Put"
inline constexpr int kKeyNotNumeric = 501;  // detail: the search text
inline constexpr int kBadExpression = 601;  // detail: expression " (" term ")"
inline constexpr int kBadIndex = 901;       // detail: the index file name

// number 0 means no error.
struct Error {
  int number = 0;
  std::string detail;
  explicit operator bool() const { return number != 0; }
};

// One field of the table record, as the table layer knows it.
struct Field {
  std::string name;     // upper case, without trailing blanks
  char type = 'C';      // C, D, L, M or N
  uint32_t offset = 0;  // byte offset in the record (the first field at 1)
  uint32_t length = 0;  // width in bytes
};

// A key as stored (key length bytes) or a search key (possibly shorter:
// a prefix). Numeric keys are 8 bytes: a double, little-endian.
struct Key {
  uint16_t length = 0;
  uint8_t bytes[kMaxKeyLength];
  std::string_view text() const { return {reinterpret_cast<const char*>(bytes), length}; }
};

// Fills `key` with `text` blank-padded or cut to `length` bytes.
void text_key(std::string_view text, uint16_t length, Key& key);
void number_key(double value, Key& key);
double key_number(const uint8_t* bytes);
// Float reading of a key text: leading and trailing blanks are allowed; false
// (and 0.0) when the rest is no number.
bool read_key_number(std::string_view text, double& value);

// Entry key against search key: text keys compare byte by byte over the
// search key's length; numeric keys as doubles. Negative, 0 or positive.
int compare_key(const uint8_t* entry, const Key& search, bool numeric);

// Byte order of two texts of n bytes, as memcmp gives it, eight bytes at a
// step: a search compares keys of a few dozen bytes many times over, where
// the library call costs more than the comparison.
inline int compare_bytes(const uint8_t* a, const uint8_t* b, std::size_t n) {
  for (; n >= 8; a += 8, b += 8, n -= 8) {
    uint64_t x, y;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    if (x != y) {
      if constexpr (std::endian::native == std::endian::little) {
        x = __builtin_bswap64(x);
        y = __builtin_bswap64(y);
      }
      return x < y ? -1 : 1;
    }
  }
  for (; n > 0; ++a, ++b, --n)
    if (*a != *b) return *a < *b ? -1 : 1;
  return 0;
}

// A key expression: terms joined by "+" (outside double quotes). A term is
// a field name (ASCII upper-cased and trimmed before the lookup), a text in
// double quotes, or empty; anything else is a bad term, reported as 601
// whenever a key is built.
class KeyExpression {
 public:
  void parse(std::string_view text, std::span<const Field> fields);
  const std::string& text() const { return text_; }

  // The layout of a new index: every term must be a field; the key length is
  // the sum of their widths, or 8 for a numeric key (a single N or D field).
  // Error 601 for a term that is no field or a key longer than kMaxKeyLength.
  bool layout(uint16_t& key_length, bool& numeric, Error& error) const;

  // The concatenated text of the terms over a record, cut at `capacity`;
  // returns its length. Bytes of a field beyond the record read as blanks.
  // A bad term sets 601 in `error` and contributes nothing.
  std::size_t evaluate(const uint8_t* record, std::size_t record_length, uint8_t* out,
                       std::size_t capacity, Error& error) const;

 private:
  enum class Kind : uint8_t { Field, Text, Empty, Bad };
  struct Term {
    Kind kind = Kind::Bad;
    char type = 0;
    uint32_t offset = 0, length = 0;
    std::string text;  // the quoted text, or the term as written for a field or a bad term
  };
  std::string text_;
  std::vector<Term> terms_;
};

}  // namespace veldar::ndx

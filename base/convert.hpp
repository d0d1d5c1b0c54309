// Conversions between numbers and text, steered by DECIMALS and NUMWIDTH.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/text.hpp"

namespace veldar {

// Integer text: "-" and the decimal digits, padded on the left to numwidth.
void integer_text(int32_t v, int numwidth, Str& out);
// Float text in fixed or exponent notation.
void float_text(double x, int decimals, int numwidth, Str& out);
// Truncation toward zero; magnitudes above 2147483647 (and NaN) give 0.
int32_t float_to_long(double x);

// Integer reading: optional blanks and tabs, sign, "$" (hexadecimal) or "%"
// (binary) prefix, then digits only. Returns false (and 0) on any violation.
bool read_integer(std::string_view s, int32_t& out);
// Float reading: blanks and tabs, sign, digits with optional point and
// fraction, optional exponent. Returns false (and 0.0) otherwise.
bool read_float(std::string_view s, double& out);
// Both readings of a text at once: the integer reading's value (0 where it
// fails) in l, the float reading's (0 where it fails) in f; with `point`,
// also whether the text holds a point anywhere.
void read_numbers(std::string_view s, int32_t& l, double& f, bool* point = nullptr);

// False when neither reading can succeed on s: its first character begins
// no integer (blank, tab, sign, "$", "%", digit) and no float (blank, tab,
// sign, digit, "."). A quick test for texts that are plainly no number.
inline bool may_read_number(std::string_view s) {
  if (s.empty()) return false;
  unsigned char c = static_cast<unsigned char>(s[0]);
  return (c >= '0' && c <= '9') || c == ' ' || c == '\t' || c == '+' || c == '-' || c == '$' || c == '%' || c == '.';
}

inline int16_t low16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(v))); }

}  // namespace veldar

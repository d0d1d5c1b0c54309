// Conversions between numbers and text, steered by DECIMALS and NUMWIDTH.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/text.hpp"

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

inline int16_t low16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(v))); }

}  // namespace veldar

#include "base/convert.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace veldar {

namespace {

// The blanks in front of a text of n bytes padded on the left to `width`.
std::size_t padding(std::size_t n, int width) {
  return width > 0 && static_cast<std::size_t>(width) > n ? static_cast<std::size_t>(width) - n : 0;
}

void pad_left(const char* s, std::size_t n, int width, Str& out) {
  static constexpr auto kBlanks = [] {
    std::array<char, kMaxText> a{};
    a.fill(' ');
    return a;
  }();
  const std::size_t pad = padding(n, width);
  out.assign(std::string_view(kBlanks.data(), pad > kMaxText ? kMaxText : pad));
  out.append(std::string_view(s, n));
}

// `out` as the blanks that pad a text of n bytes to `width`, followed by
// room for the text: the end of that room, for the text to be written in
// place back to front (no copy of bytes just stored one by one, which a copy
// in words would have to wait for); null when blanks and text do not fit.
char* padded_room(std::size_t n, int width, Str& out) {
  const std::size_t pad = padding(n, width);
  if (pad + n > kMaxText) return nullptr;
  out.resize(pad + n);
  std::memset(out.data(), ' ', pad);
  return out.data() + pad + n;
}

// The decimal digits of v, written backwards from p, two at a time.
char* decimal_digits(uint64_t v, char* p) {
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  while (v >= 100) {
    const char* d = kPairs + 2 * (v % 100);
    v /= 100;
    *--p = d[1];
    *--p = d[0];
  }
  if (v >= 10) {
    *--p = kPairs[2 * v + 1];
    *--p = kPairs[2 * v];
  } else {
    *--p = static_cast<char>('0' + v);
  }
  return p;
}

constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                             1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

__extension__ typedef unsigned __int128 Wide;

constexpr uint64_t kTensInt[] = {1ull,
                                 10ull,
                                 100ull,
                                 1000ull,
                                 10000ull,
                                 100000ull,
                                 1000000ull,
                                 10000000ull,
                                 100000000ull,
                                 1000000000ull,
                                 10000000000ull,
                                 100000000000ull,
                                 1000000000000ull,
                                 10000000000000ull,
                                 100000000000000ull,
                                 1000000000000000ull};

// y * 10^d truncated, for the usual numbers, in integers: y = m / 2^shift
// exactly, so it is (m * 10^d) >> shift. False when y is too large.
bool scaled_exact(double y, int d, uint64_t& v) {
  if (!(y < 4503599627370496.0)) return false;  // 2^52: the shift below is positive
  // y = m / 2^shift: the 53-bit significand of a normal double and its
  // exponent, from the bits.
  const auto bits = std::bit_cast<uint64_t>(y);
  const auto biased = static_cast<int>(bits >> 52 & 0x7FF);
  if (biased == 0) return false;  // 0 or subnormal: the general way
  const uint64_t m = (bits & ((uint64_t{1} << 52) - 1)) | uint64_t{1} << 52;
  const int shift = 1075 - biased;
  Wide q = shift >= 128 ? 0 : (static_cast<Wide>(m) * kTensInt[d]) >> shift;
  if (q >> 64) return false;
  v = static_cast<uint64_t>(q);
  return true;
}

// The text of v / 10^d with d decimals, written backwards from `end`.
char* fixed_text(uint64_t v, int d, char* end) {
  char* p = end;
  if (d > 0) {
    // The fraction's d digits, zeros in front included, then the point.
    const uint64_t whole = v / kTensInt[d];
    p = decimal_digits(v - whole * kTensInt[d], p);
    while (p > end - d) *--p = '0';
    *--p = '.';
    v = whole;
  }
  return decimal_digits(v, p);
}

// fixed_digits for the usual numbers (see scaled_exact); 0 when y is too
// large.
std::size_t fixed_digits_exact(double y, int d, char* buf, std::size_t cap) {
  uint64_t v;
  if (!scaled_exact(y, d, v)) return 0;
  char tmp[48];
  char* end = tmp + sizeof tmp;
  char* p = fixed_text(v, d, end);
  auto n = static_cast<std::size_t>(end - p);
  if (n >= cap) return 0;
  std::memcpy(buf, p, n);
  buf[n] = 0;
  return n;
}

// The fixed text of v / 10^d (negative: with "-"), padded on the left to
// numwidth, written in place into `out`; false when it does not fit.
bool fixed_in_place(uint64_t v, int d, bool negative, int numwidth, Str& out) {
  std::size_t n = negative + (d > 0 ? d + 1 : 0) + 1;
  for (uint64_t rest = d > 0 ? v / kTensInt[d] : v; rest >= 10; rest /= 10) ++n;
  char* end = padded_room(n, numwidth, out);
  if (!end) return false;
  char* p = fixed_text(v, d, end);
  if (negative) *--p = '-';
  return true;
}

// Fixed notation: the integer part of y and the first d digits of its
// fraction, both taken from the exact binary value of y (truncated).
std::size_t fixed_digits(double y, int d, char* buf, std::size_t cap) {
  if (std::size_t n = fixed_digits_exact(y, d, buf, cap)) return n;
  int prec = d + 20;
  int n = std::snprintf(buf, cap, "%.*f", prec, y);
  std::size_t point = std::strchr(buf, '.') - buf;
  bool tail_zero = true;
  for (std::size_t k = point + 1 + d; k < static_cast<std::size_t>(n); ++k)
    if (buf[k] != '0') tail_zero = false;
  if (tail_zero) {
    // The rounding of the conversion may have carried into the digits kept:
    // print the exact value instead (every double has a finite expansion).
    static constexpr std::size_t kExact = 1100;
    char big[kExact + 400];
    std::snprintf(big, sizeof big, "%.*f", static_cast<int>(kExact), y);
    std::size_t p = std::strchr(big, '.') - big;
    std::size_t keep = d > 0 ? p + 1 + d : p;
    if (keep >= cap) keep = cap - 1;
    std::memcpy(buf, big, keep);
    buf[keep] = 0;
    return keep;
  }
  std::size_t keep = d > 0 ? point + 1 + d : point;
  buf[keep] = 0;
  return keep;
}

}  // namespace

void integer_text(int32_t v, int numwidth, Str& out) {
  uint32_t u = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
  std::size_t n = (v < 0) + 1;
  for (uint32_t rest = u; rest >= 10; rest /= 10) ++n;
  if (char* end = padded_room(n, numwidth, out)) {
    char* p = decimal_digits(u, end);
    if (v < 0) *--p = '-';
    return;
  }
  char buf[16];
  char* e = buf + sizeof buf;
  char* p = decimal_digits(u, e);
  if (v < 0) *--p = '-';
  pad_left(p, e - p, numwidth, out);
}

void float_text(double x, int decimals, int numwidth, Str& out) {
  double mag = std::fabs(x);
  if (decimals >= 0 && (x == 0 || (mag >= 1e-35 && mag <= 1e35))) {
    int d = decimals > 15 ? 15 : decimals;
    double y = mag + 0.5 / kPow10[d];
    uint64_t v;
    if (scaled_exact(y, d, v) && fixed_in_place(v, d, x < 0, numwidth, out)) return;
    char buf[128];
    buf[0] = '-';
    std::size_t n = fixed_digits(y, d, buf + 1, sizeof buf - 1);
    if (x < 0)
      pad_left(buf, n + 1, numwidth, out);
    else
      pad_left(buf + 1, n, numwidth, out);
    return;
  }
  int width = numwidth > 9 ? numwidth : 9;
  if (std::isnan(x) || std::isinf(x)) {
    const char* t = std::isnan(x) ? " NAN" : (x < 0 ? "-INF" : " INF");
    pad_left(t, 4, width, out);
    return;
  }
  int m = (numwidth < 0 || numwidth >= 23) ? 15 : (numwidth <= 9 ? 1 : numwidth - 8);
  char digits[64];
  int e = 0;
  if (mag == 0) {
    std::memset(digits, '0', m + 1);
  } else {
    char buf[80];
    std::snprintf(buf, sizeof buf, "%.40e", mag);
    // buf = D.DDDD...e[+-]XX
    digits[0] = buf[0];
    std::memcpy(digits + 1, buf + 2, 40);
    e = std::atoi(std::strchr(buf, 'e') + 1);
    // Add half a unit of the last kept digit, carrying leftwards.
    int k = m + 1;
    int carry = digits[k] >= '5' ? 1 : 0;
    for (int j = m; j >= 0 && carry; --j) {
      if (digits[j] == '9') {
        digits[j] = '0';
      } else {
        ++digits[j];
        carry = 0;
      }
    }
    if (carry) {  // the mantissa reached 10: rescale
      digits[0] = '1';
      for (int j = 1; j <= m; ++j) digits[j] = '0';
      ++e;
    }
  }
  char buf[64];
  std::size_t n = 0;
  buf[n++] = x < 0 ? '-' : ' ';
  buf[n++] = digits[0];
  buf[n++] = '.';
  for (int j = 1; j <= m; ++j) buf[n++] = digits[j];
  buf[n++] = 'E';
  buf[n++] = e < 0 ? '-' : '+';
  int ae = e < 0 ? -e : e;
  n += std::snprintf(buf + n, sizeof buf - n, "%03d", ae);
  pad_left(buf, n, width, out);
}

int32_t float_to_long(double x) {
  if (!(std::fabs(x) <= 2147483647.0)) return 0;
  return static_cast<int32_t>(x);
}

bool read_integer(std::string_view s, int32_t& out) {
  out = 0;
  std::size_t i = 0, n = s.size();
  while (i < n && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool neg = false;
  if (i < n && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  int base = 10;
  if (i < n && s[i] == '$') {
    base = 16;
    ++i;
  } else if (i < n && s[i] == '%') {
    base = 2;
    ++i;
  }
  if (i >= n) return false;
  uint64_t v = 0;
  if (base == 10) {
    for (; i < n; ++i) {
      auto d = static_cast<unsigned>(static_cast<unsigned char>(s[i]) - '0');
      if (d > 9) return false;
      v = v * 10 + d;
      if (v > 0xFFFFFFFFull) return false;
    }
    if (neg ? v > 2147483648ull : v > 2147483647ull) return false;
    out = static_cast<int32_t>(neg ? 0 - v : v);
    return true;
  }
  for (; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else
      return false;
    if (d >= base) return false;
    v = v * base + d;
    if (v > 0xFFFFFFFFull) return false;
  }
  uint32_t u = static_cast<uint32_t>(v);
  out = static_cast<int32_t>(neg ? 0u - u : u);
  return true;
}

namespace {

// The common number text in one pass: blanks and tabs, a sign, then 1 to 15
// digits with at most one point, and nothing after. Such a text is read
// exactly: the mantissa and the power of ten are both exact doubles, so
// their quotient is rounded once, as the full conversion would round it.
struct ShortDecimal {
  uint64_t mantissa = 0;
  int decimals = -1;  // digits after the point; -1 without a point
  bool neg = false;
  bool ok = false;
  double value() const {
    double v = static_cast<double>(mantissa) / kPow10[decimals < 0 ? 0 : decimals];
    return neg ? -v : v;
  }
};

ShortDecimal short_decimal(std::string_view s) {
  ShortDecimal r;
  const char* p = s.data();
  const char* e = p + s.size();
  // Byte by byte: the text was often just copied here in words, and a load
  // of eight bytes that straddles two of those stores waits for both.
  while (p < e && (*p == ' ' || *p == '\t')) ++p;
  if (p < e && (*p == '+' || *p == '-')) r.neg = *p++ == '-';
  auto digit = [](char c) { return static_cast<unsigned>(static_cast<unsigned char>(c) - '0'); };
  const char* start = p;
  for (unsigned d; p < e && (d = digit(*p)) <= 9; ++p) r.mantissa = r.mantissa * 10 + d;
  auto digits = p - start;
  if (p < e && *p == '.') {
    const char* fraction = ++p;
    for (unsigned d; p < e && (d = digit(*p)) <= 9; ++p) r.mantissa = r.mantissa * 10 + d;
    r.decimals = static_cast<int>(p - fraction);
    digits += r.decimals;
  }
  r.ok = p == e && digits >= 1 && digits <= 15;
  return r;
}

}  // namespace

void read_numbers(std::string_view s, int32_t& l, double& f, bool* point) {
  ShortDecimal q = short_decimal(s);
  if (q.ok) {
    if (point) *point = q.decimals >= 0;
    f = q.value();
    const uint64_t m = q.mantissa;
    // A point makes no integer; the integer's range is that of a long.
    l = q.decimals >= 0 || m > (q.neg ? 2147483648ull : 2147483647ull)
            ? 0
            : static_cast<int32_t>(static_cast<uint32_t>(q.neg ? 0 - m : m));
    return;
  }
  if (point) *point = s.find('.') != std::string_view::npos;
  if (!read_integer(s, l)) l = 0;
  if (!read_float(s, f)) f = 0.0;
}

bool read_float(std::string_view s, double& out) {
  ShortDecimal q = short_decimal(s);
  if (q.ok) {
    out = q.value();
    return true;
  }
  out = 0.0;
  std::size_t i = 0, n = s.size();
  while (i < n && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool neg = false;
  if (i < n && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  std::size_t start = i;
  std::size_t digits = 0;
  while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  bool point = false;
  if (i < n && s[i] == '.') {
    point = true;
    ++i;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  std::size_t mant_end = i;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t ed = 0;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++ed;
    if (ed == 0) return false;
  }
  if (i != n) return false;
  // from_chars wants digits before and after a point; rebuild such a text.
  char buf[300];
  std::size_t k = 0;
  auto put = [&](char c) {
    if (k < sizeof buf - 1) buf[k++] = c;
  };
  if (s[start] == '.') put('0');
  for (std::size_t j = start; j < mant_end; ++j) put(s[j]);
  if (point && s[mant_end - 1] == '.') put('0');
  for (std::size_t j = mant_end; j < n; ++j) put(s[j]);
  buf[k] = 0;
  double v = 0;
  auto r = std::from_chars(buf, buf + k, v);
  if (r.ec == std::errc::result_out_of_range) {
    v = std::strtod(buf, nullptr);
    if (std::isinf(v)) return false;  // too large to hold
  } else if (r.ec != std::errc() || r.ptr != buf + k) {
    return false;
  }
  out = neg ? -v : v;
  return true;
}

}  // namespace veldar

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/convert.hpp"

using namespace veldar;

namespace {

std::string ftext(double x, int decimals, int numwidth) {
  Str s;
  float_text(x, decimals, numwidth, s);
  return s.str();
}

TEST(Convert, FloatText) {
  struct Row {
    double x;
    int decimals, numwidth;
    const char* want;
  } rows[] = {
      {3.0, 6, 0, "3.000000"},
      {3.14159, 2, 0, "3.14"},
      {2.4, 0, 0, "2"},
      {2.5, 0, 0, "3"},          // half rounds up in fixed notation
      {-0.0001, 2, 0, "-0.00"},  // the sign is decided before rounding
      {0.0, 2, 0, "0.00"},
      {1.0 / 3, 6, 0, "0.333333"},
      {2147483648.0, 6, 0, "2147483648.000000"},
      {42.0, 2, 8, "   42.00"},
      {-4.5, 0, 4, "  -5"},
      {0.004, 3, 2, "0.004"},     // zeros in front of the fraction's digits
      {-0.5, 0, 0, "-1"},
      {1e20, 2, 0, "100000000000000000000.00"},  // past the quick way's range
      {12345.678, -1, 0, " 1.2E+004"},
      {-12345.678, -1, 0, "-1.2E+004"},
      {1e36, 6, 0, " 1.0E+036"},
      {1e-36, 6, 0, " 1.0E-036"},
      {9.96, -1, 0, " 1.0E+001"},  // mantissa rounds up to 10: scaled again
      {12345.678, -1, 12, " 1.2346E+004"},
      {1.5, 20, 0, "1.500000000000000"},  // at most 15 decimals
  };
  for (const Row& r : rows) EXPECT_EQ(ftext(r.x, r.decimals, r.numwidth), r.want) << r.x << " " << r.decimals;
}

TEST(Convert, IntegerText) {
  Str s;
  integer_text(-2147483647 - 1, 0, s);
  EXPECT_EQ(s.str(), "-2147483648");
  integer_text(42, 6, s);
  EXPECT_EQ(s.str(), "    42");
  integer_text(123456, 3, s);
  EXPECT_EQ(s.str(), "123456");
  integer_text(-7, 4, s);
  EXPECT_EQ(s.str(), "  -7");
  // The width fills a text up to its limit of 255; past it the number no
  // longer fits behind the blanks.
  integer_text(-10, 255, s);
  EXPECT_EQ(s.str(), std::string(252, ' ') + "-10");
  integer_text(5, 300, s);
  EXPECT_EQ(s.str(), std::string(255, ' '));
}

TEST(Convert, IntegerReading) {
  struct Row {
    const char* text;
    bool ok;
    int32_t v;
  } rows[] = {
      {"12", true, 12},          {"  12", true, 12},         {"\t-7", true, -7},
      {"+3", true, 3},           {"$FF", true, 255},         {"$ff", true, 255},
      {"$FFFFFFFF", true, -1},   {"%101", true, 5},          {"-$1", true, -1},
      {"2147483647", true, 2147483647},                      {"-2147483648", true, -2147483647 - 1},
      {"2147483648", false, 0},  {"$100000000", false, 0},   {"1.5", false, 0},
      {"12 ", false, 0},         {"", false, 0},             {"-", false, 0},
      {"$", false, 0},           {"%2", false, 0},           {"12abc", false, 0},
  };
  for (const Row& r : rows) {
    int32_t v = 99;
    EXPECT_EQ(read_integer(r.text, v), r.ok) << r.text;
    EXPECT_EQ(v, r.v) << r.text;
  }
}

TEST(Convert, FloatReading) {
  struct Row {
    const char* text;
    bool ok;
    double v;
  } rows[] = {
      {"1.5", true, 1.5},   {" -2.25", true, -2.25}, {"1E5", true, 100000}, {"1e-2", true, 0.01},
      {".5", true, 0.5},    {"3.", true, 3.0},       {"+4", true, 4},       {"1.5 ", false, 0},
      {"abc", false, 0},    {"", false, 0},          {".", false, 0},       {"1E", false, 0},
      {"1E999", false, 0},  {"$FF", false, 0},
  };
  for (const Row& r : rows) {
    double v = 99;
    EXPECT_EQ(read_float(r.text, v), r.ok) << r.text;
    EXPECT_DOUBLE_EQ(v, r.v) << r.text;
  }
}

// Short decimals are read by a quick path: every value must be the one the
// full conversion rounds to, bit for bit (also -0 and the longest texts).
TEST(Convert, QuickFloatReadingRoundsAsTheFullConversion) {
  uint64_t x = 12345;
  auto draw = [&x] { return (x = x * 6364136223846793005ull + 1442695040888963407ull) >> 33; };
  for (int i = 0; i < 200000; ++i) {
    int digits = 1 + static_cast<int>(draw() % 17), point = static_cast<int>(draw() % (digits + 1));
    std::string t = draw() % 4 == 0 ? "-" : "";
    for (int d = 0; d < digits; ++d) {
      if (d == point) t += '.';
      t += static_cast<char>('0' + draw() % 10);
    }
    double quick = 0, full = 0;
    ASSERT_TRUE(read_float(t, quick)) << t;
    std::string plain = t[0] == '-' ? t.substr(1) : t;
    if (plain[0] == '.') plain.insert(0, "0");
    std::from_chars(plain.data(), plain.data() + plain.size(), full);
    if (t[0] == '-') full = -full;
    ASSERT_EQ(std::signbit(quick), std::signbit(full)) << t;
    ASSERT_EQ(quick, full) << t;
  }
}

// Both readings at once give what the two readers give, on texts of number
// characters in any order (blanks, signs, points, prefixes, exponents, long
// digit runs and the edges of the long's range included), and tell whether
// the text holds a point.
TEST(Convert, BothReadingsAtOnceAgreeWithEachReader) {
  uint64_t x = 4242;
  auto draw = [&x] { return (x = x * 6364136223846793005ull + 1442695040888963407ull) >> 33; };
  static const char kChars[] = " \t+-.$%eE0123456789999";
  std::vector<std::string> texts = {"2147483647", "2147483648", "-2147483648", "-2147483649", "4294967296",
                                    "123456789012345", "1234567890123456", "-0", "1.", ".", "", "$7F", "%11"};
  for (int i = 0; i < 200000; ++i) {
    // Table fields put blanks, up to many, in front of their numbers.
    std::string t(i % 2 ? draw() % 20 : 0, ' ');
    for (int k = static_cast<int>(draw() % 19); k > 0; --k) t += kChars[draw() % (sizeof kChars - 1)];
    texts.push_back(t);
  }
  for (const std::string& t : texts) {
    int32_t l = 99, want_l = 0;
    double f = 99, want_f = 0;
    bool point = false;
    read_numbers(t, l, f, &point);
    ASSERT_EQ(point, t.find('.') != std::string::npos) << '"' << t << '"';
    if (!read_integer(t, want_l)) want_l = 0;
    if (!read_float(t, want_f)) want_f = 0;
    ASSERT_EQ(l, want_l) << '"' << t << '"';
    ASSERT_EQ(std::bit_cast<uint64_t>(f), std::bit_cast<uint64_t>(want_f)) << '"' << t << '"';
  }
}

// Fixed notation with DECIMALS d is the exact binary value of |x| plus half
// a unit of the last decimal, cut after d decimals: checked against the
// exact expansion over numbers of every size, for every d.
TEST(Convert, FixedTextIsTheExactValueRounded) {
  uint64_t x = 777;
  auto draw = [&x] { return (x = x * 6364136223846793005ull + 1442695040888963407ull) >> 11; };
  static char exact[1500];
  for (int i = 0; i < 20000; ++i) {
    double v = std::ldexp(static_cast<double>(draw()), static_cast<int>(draw() % 110) - 100);
    if (i % 3 == 0) v = std::round(v * 100) / 100;  // amounts in hundredths
    if (i % 2) v = -v;
    int d = static_cast<int>(draw() % 16);
    double y = std::fabs(v) + 0.5 / std::pow(10.0, d);
    std::snprintf(exact, sizeof exact, "%.1100f", y);
    std::string want(exact, std::strchr(exact, '.') - exact + (d > 0 ? d + 1 : 0));
    if (v < 0) want.insert(0, "-");
    ASSERT_EQ(ftext(v, d, 0), want) << v << " " << d;
  }
}

// The quick test that skips both readers must never skip a text one of
// them reads: every first character, with tails that make numbers.
TEST(Convert, NoNumberTestNeverRejectsANumber) {
  for (int c = 0; c < 256; ++c) {
    for (const char* tail : {"", "1", "12", "A", ".5", "1e3", "FF", "01"}) {
      std::string t(1, static_cast<char>(c));
      t += tail;
      int32_t l;
      double f;
      if (!may_read_number(t)) {
        EXPECT_FALSE(read_integer(t, l)) << c << tail;
        EXPECT_FALSE(read_float(t, f)) << c << tail;
      }
    }
  }
  EXPECT_FALSE(may_read_number(""));
}

TEST(Convert, FloatToLong) {
  EXPECT_EQ(float_to_long(-2.7), -2);
  EXPECT_EQ(float_to_long(3000000000.0), 0);
  EXPECT_EQ(float_to_long(2147483647.0), 2147483647);
  EXPECT_EQ(float_to_long(std::nan("")), 0);
}

}  // namespace

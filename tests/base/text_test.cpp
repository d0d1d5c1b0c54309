// The UTF-8 decoder that program files, keys and input lines share.
#include <gtest/gtest.h>

#include <string>

#include "base/text.hpp"

using namespace veldar;

namespace {

// Each case decodes only the first character; an invalid sequence reports one byte consumed,
// except when its bytes are valid so far and a later one breaks it, as in "\xe2\x82(" with 2.
TEST(Utf8, OnlyShortestFormsDecode) {
  using K = Utf8Char::Kind;
  struct Case {
    const char* name;
    std::string bytes;
    K kind;
    int len;
    // Checked only for Ok cases, so the 0 given for the others is never compared.
    uint32_t cp;
  } cases[] = {
      {"ASCII", "A", K::Ok, 1, 'A'},
      {"two bytes", "\xc3\xa4", K::Ok, 2, 0xE4},
      {"three bytes", "\xe2\x82\xac", K::Ok, 3, 0x20AC},
      {"four bytes", "\xf0\x9f\x98\x80", K::Ok, 4, 0x1F600},
      {"highest code point", "\xf4\x8f\xbf\xbf", K::Ok, 4, 0x10FFFF},
      {"overlong 0", "\xc0\x80", K::Invalid, 1, 0},
      {"overlong slash", "\xc1\xaf", K::Invalid, 1, 0},
      {"overlong in three bytes", "\xe0\x80\xaf", K::Invalid, 1, 0},
      {"overlong in four bytes", "\xf0\x80\x80\xaf", K::Invalid, 1, 0},
      {"surrogate", "\xed\xa0\x80", K::Invalid, 1, 0},
      {"past U+10FFFF", "\xf4\x90\x80\x80", K::Invalid, 1, 0},
      {"never a lead byte", "\xff", K::Invalid, 1, 0},
      {"stray continuation", "\x80", K::Invalid, 1, 0},
      {"broken after two bytes", "\xe2\x82(", K::Invalid, 2, 0},
      {"cut short", "\xe2\x82", K::Incomplete, 2, 0},
  };
  for (const Case& c : cases) {
    Utf8Char u = decode_utf8(c.bytes);
    EXPECT_EQ(u.kind, c.kind) << c.name;
    EXPECT_EQ(u.len, c.len) << c.name;
    if (c.kind == K::Ok) {
      EXPECT_EQ(u.cp, c.cp) << c.name;
    }
  }
}

TEST(Utf8, TextConversionKeepsWhatIsNoUtf8) {
  // The two-byte "\xc3\xa4" becomes Latin-1 0xE4, while U+20AC lies beyond Latin-1 and becomes
  // '?'.
  EXPECT_EQ(utf8_to_latin1("d\xc3\xa4r \xe2\x82\xac"), "d\xe4r ?");
  EXPECT_EQ(utf8_to_latin1("\xc0\x80" "A\xe4"), "\xc0\x80" "A\xe4");  // bytes that are no UTF-8 stay
  EXPECT_TRUE(is_utf8_with_non_ascii("gr\xc3\xbc\xc3\x9f"));
  // The overlong form is no UTF-8, so its non-ASCII bytes still give false.
  EXPECT_FALSE(is_utf8_with_non_ascii("\xc0\x80"));
  EXPECT_FALSE(is_utf8_with_non_ascii("plain"));
  std::string out;
  // Each byte above 0x7F becomes two: 0xE4 gives C3 A4 and 0xFF gives C3 BF.
  latin1_to_utf8("\xe4\xff", out);
  EXPECT_EQ(out, "\xc3\xa4\xc3\xbf");
}

}  // namespace

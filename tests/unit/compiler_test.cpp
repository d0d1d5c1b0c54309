// The compiler's records byte by byte, its compile errors, and the compiled
// file's header, masking and reading.
#include <gtest/gtest.h>

#include "compiled_support.hpp"
#include "engine/messages.hpp"

namespace veldar {
namespace {

using compiled_test::bytes;
using compiled_test::compile;
using compiled_test::file_of;

// One compile case: a readable name reported on failure, the program text, and the exact bytes its
// final record must hold.
struct LineCase {
  const char* name;
  std::string source;    // the record of its last line is checked
  std::string expected;  // unmasked record content
};

TEST(Compiler, RecordsOfEveryLineForm) {
  const LineCase cases[] = {
      {"empty line", "PRINT 1\n\n", bytes({0x27})},
      {"REM", "REM x y", bytes({0x27})},
      {"apostrophe", "' x", bytes({0x27})},
      {"TRACEON and TRACEOFF are comments", "traceon\nTRACEOFF 1", bytes({0x27})},
      {"blank dropped, literal kept, comment cut", "PRINT \"a b\", A% ' note", "\xA2\"a b\",A%"},
      {"apostrophe inside a literal stays", "PRINT \"a'b\" 'c", "\xA2\"a'b\""},
      {"built-in function: token, no parenthesis", "PRINT @ADD(A%,1)", "\xA2@\x81" "A%,1)"},
      {"blank before the parenthesis", "@ADD (1,2)", "\x40@\x81" "1,2)"},
      {"nested calls, tabs outside literals dropped", "PRINT @MUL(\t@SUB(2,1) ,3)", "\xA2@\x83@\x82" "2,1),3)"},
      {"conversion functions are their own characters", "PRINT @$(1);@%(2);@&(3);@!(4)",
       "\xA2@$1);@%2);@&3);@!4)"},
      {"@LIST( is LIST%", "PRINT @LIST(1)", "\xA2@\xB7" "1)"},
      {"system variables", "PRINT %ERROR, $DRIVE, &DBRECNO, !INPUT", "\xA2%\x94,$\x95,&\xA3,!\x84"},
      {"system variable in lower case", "PRINT %error", "\xA2%\x94"},
      {"a digit ends a system variable name", "PRINT %HDC2", "\xA2%\x90" "2"},
      {"hexadecimal number upper-cased", "PRINT $ff", "\xA2$FF"},
      {"label", "LOOP:", "\xFELOOP:"},
      {"label in lower case", "loop:", "\xFELOOP:"},
      {"CASE prefix", "CASE @EQU(A%,1): PRINT A%", "\x81@\x8A" "A%,1):\xA2" "A%"},
      {"CASE and CASENOT", "CASE 1: CASENOT @NOT(0): PRINT 1", "\x81" "1:\x82@\xA2" "0):\xA2" "1"},
      {"CASENOT alone", "CASENOT 0: END", "\x82" "0:\xBF"},
      {"CASE without arguments after a procedure", "PROC P\nENDPROC\nCASE 1: P", "\x81" "1:\xFF\x01" + bytes({0})},
      {"ENDIF drops its arguments", "ENDIF x y", bytes({0x84})},
      {"PROC drops its name", "PROC SHOW", bytes({0x8F})},
      {"ELSE", "else", bytes({0x86})},
      {"typed command words", "LIST% 1 = 2", "\xC4" "1=2"},
      {"two words, one token", "DRAWLIBICON 1", "\x78" "1"},
      {"command without handler still compiles", "LINE 1,2", "\xB1" "1,2"},
      {"procedure call with arguments", "REM\nPROC SHOW\nENDPROC\nShow 1, \"x\"",
       "\xFF\x02" + bytes({0}) + "1,\"x\""},
      {"procedure on line 300", std::string(299, '\n') + "PROC P\nENDPROC\nP", bytes({0xFF, 0x2C, 0x01})},
      {"DEF refers to itself", "DEF @F(1) @ADD(@%(1),1)", "\x83@\xFF\x01" + bytes({0}) + "1)@\x81@%1),1)"},
      {"second DEF refers to the first", "DEF @F(0) 1\nDEF @f(0) 2", "\x83@\xFF\x01" + bytes({0}) + "0)2"},
      {"user function call", "DEF @F(0) 42\nPRINT @f()", "\xA2@\xFF\x01" + bytes({0}) + ")"},
      {"user function on line 10 without closing parenthesis",
       std::string(9, '\n') + "DEF @F(0) 42\nPRINT @F(", "\xA2@\xFF\x0A" + bytes({0})},
      {"variables keep their case, numbers stay text", "LET a% = -1.5E3", "\xCE" "a%=-1.5E3"},
      {"@ as the last character", "PRINT 1@", "\xA2" "1@"},
      {"a tab does not split words", "PROC PRINT\t1\nPRINT\t1 2", "\xFF\x01" + bytes({0}) + "2"},
  };
  for (const LineCase& c : cases) {
    compiled_test::Compiled r = compile(c.source);
    // ASSERT_EQ leaves the test at the first case that does not compile, so the records of a
    // failed compile are never compared.
    ASSERT_EQ(r.error, "") << c.name;
    EXPECT_EQ(r.records.back(), c.expected) << c.name;
  }
}

TEST(Compiler, LongOutputIsCutAt255Bytes) {
  // Each "@F(" grows by one byte: "@", 0xFF and the line reference.
  std::string call;
  while (call.size() + 3 < 240) call += "@F(";
  // The loop stops at 79 copies, which is 237 source characters. At four record bytes each plus
  // the PRINT token, that is 317 bytes, well past the 255-byte cut.
  compiled_test::Compiled r = compile("DEF @F(0) 1\nPRINT " + call);
  ASSERT_EQ(r.error, "");
  // Index 2 is the second source line, because the first line's record sits at index 1, as
  // MaskedProgram shows.
  EXPECT_EQ(r.records[2].size(), 255u);
}

// One expected failure. For most cases the error is a message text followed by the word or
// fragment that could not be compiled.
struct ErrorCase {
  const char* name;
  std::string source;
  std::string error;
};

TEST(Compiler, CompileErrors) {
  // Message 102 is the prefix shared by every failure below that names an unknown word.
  const std::string unknown(message_text(102));
  const ErrorCase cases[] = {
      {"procedure below the call", "SHOW\nPROC SHOW\nENDPROC", std::string(kProcedureBelowCall) + "SHOW"},
      {"procedure nowhere", "SHOW", unknown + "SHOW"},
      {"text after a label", "LOOP: PRINT 1", unknown + "LOOP:"},
      {"label longer than 31 characters loses its colon", std::string(32, 'A') + ":",
       unknown + std::string(32, 'A')},
      {"LIST without a type", "LIST 1 = 2", unknown + "LIST"},
      {"a second CASE", "CASE 1: CASE 1: PRINT 1", unknown + "CASE"},
      {"CASE after CASENOT", "CASENOT 0: CASE 1: PRINT 1", unknown + "CASE"},
      {"command word followed by a tab", "PRINT\t1", unknown + "PRINT\t1"},
      {"unknown system variable", "PRINT %FOO", "Systemvariable unbekannt: %FOO"},
      {"platform variable", "PRINT %LINUX", "Systemvariable unbekannt: %LINUX"},
      {"no hexadecimal number", "PRINT $FG", "Systemvariable unbekannt: $FG"},
      {"unknown function", "PRINT @FOO(1)", "Funktion unbekannt: @FOO"},
      {"user function defined below", "PRINT @F(1)\nDEF @F(1) 1", "Funktion unbekannt: @F"},
      {"function without parenthesis", "PRINT @ADD", std::string(message_text(213))},
      {"literal not closed", "PRINT \"abc", "String-Ende fehlt!"},
      {"quote as last character", "PRINT \"", std::string(message_text(238))},
      {"error in the CASE condition", "CASE %FOO: PRINT 1", "Systemvariable unbekannt: %FOO"},
  };
  for (const ErrorCase& c : cases) {
    compiled_test::Compiled r = compile(c.source);
    // A failure must name a line, not just set the text.
    EXPECT_NE(r.failed_line, 0) << c.name;
    EXPECT_EQ(r.error, c.error) << c.name;
  }
}

TEST(Compiler, MaskedProgram) {
  // The "$P+" first line turns masking on and is itself compiled to a comment record.
  compiled_test::Compiled r = compile("$P+\nPRINT 1\n");
  ASSERT_TRUE(r.masked);
  ASSERT_EQ(r.records.size(), 3u);
  EXPECT_EQ(r.records[1], bytes({0x27}));

  // Seed bytes 1 and 2 become header bytes 20 and 21, and their OR (0x41 | 0x02) gives the mask
  // 0x43.
  uint8_t seed[kMaskSeedSize] = {1, 0x41, 0x02, 4, 5, 6, 7, 8, 9, 10, 11};
  std::string f = file_of(r.records, seed);
  ASSERT_EQ(f.size(), kHeaderSize + 2 + 3);
  // The eleven seed bytes replace the blanks of the plain header at offsets 19 to 29.
  EXPECT_EQ(f.substr(19, 11), std::string(reinterpret_cast<char*>(seed), 11));
  EXPECT_EQ(f.substr(30, 2), bytes({0x20, 0x00}));
  // Mask 0x41 | 0x02; the length bytes stay plain.
  EXPECT_EQ(f.substr(32), bytes({0x01, 0x27 ^ 0x43, 0x02, 0xA2 ^ 0x43, '1' ^ 0x43}));
}

TEST(Format, HeaderAndMaskByte) {
  // With no seed, the header is the 19-byte identification ending in 0x1A, then twelve blanks and
  // a zero byte: 32 bytes in all.
  auto plain = make_header(nullptr);
  EXPECT_EQ(std::string(plain.begin(), plain.end()),
            std::string(" KTW-VELDAR3 DATEI\x1A") + std::string(12, ' ') + bytes({0}));
  // The mask comes from header bytes 20 and 21, which are blanks here.
  EXPECT_EQ(mask_byte(plain.data()), 0);
  // Bytes 20 and 21 both blanks: plain, whatever else the generator gave.
  uint8_t seed[kMaskSeedSize] = {0x99, 0x20, 0x20, 0x77, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(mask_byte(make_header(seed).data()), 0);
  seed[2] = 0x00;
  // With byte 21 now zero, the pair no longer counts as unmasked, and the mask is 0x20 | 0x00 =
  // 0x20.
  EXPECT_EQ(mask_byte(make_header(seed).data()), 0x20);
}

// The 254-byte record is the longest that can be read back, since LoadErrors shows that a 255-byte
// record fails with 902.
TEST(Format, ReadsBackWhatWasWritten) {
  uint8_t seed[kMaskSeedSize] = {1, 0x41, 0x02, 4, 5, 6, 7, 8, 9, 10, 11};
  std::vector<std::string> lines = {"", bytes({0x27}), bytes({0xFF, 0x02, 0x00}), std::string(254, '\xA2')};
  // The same records are written once plain and once masked, and must come back identical both
  // times.
  for (const uint8_t* s : {static_cast<const uint8_t*>(nullptr), static_cast<const uint8_t*>(seed)}) {
    LoadedProgram p = read_program(file_of(lines, s));
    EXPECT_EQ(p.error, 0);
    EXPECT_EQ(p.lines, lines);
  }
  // A header with no records still reads as one line, the empty record 0.
  LoadedProgram empty = read_program(file_of({""}));
  EXPECT_EQ(empty.error, 0);
  EXPECT_EQ(empty.lines.size(), 1u);
}

// Code 905 covers a missing, short or foreign header, 906 a record cut off, 902 a 255-byte record,
// and 901 too many records.
TEST(Format, LoadErrors) {
  const std::string header = file_of({""});
  std::string many = header;
  // Each record appended here is a length byte of 1 and one comment byte.
  for (int i = 0; i < 32768; ++i) many += bytes({1, 0x27});
  struct Case {
    const char* name;
    std::string data;
    int error;
  } cases[] = {
      {"empty file", "", 905},
      {"header cut short", header.substr(0, 31), 905},
      {"another format", std::string("PRINT 1\n") + std::string(40, ' '), 905},
      {"identification checked from byte 1", " KTW-VELDAR2 DATEI" + std::string(20, ' '), 905},
      {"only bytes 1 to 11 are checked", " KTW-VELDAR3xxxxxx" + std::string(14, '#'), 0},
      {"record cut short", header + bytes({3, 0xA2, '1'}), 906},
      {"length byte without content", header + bytes({1, 0x27, 2}), 906},
      {"record of 255 bytes", header + bytes({255}) + std::string(255, '1'), 902},
      {"32768 records", many, 901},
  };
  for (const Case& c : cases) EXPECT_EQ(read_program(c.data).error, c.error) << c.name;
  // A read that failed part-way never passes for a whole program.
  EXPECT_EQ(read_program(header + bytes({1, 0x27}), false).error, 906);
}

}  // namespace
}  // namespace veldar

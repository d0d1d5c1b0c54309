// The function library as a program sees it: strings, mathematics,
// keyboard functions, dates, the system variables and the arithmetic
// group, with their errors, and a fuzz run over every function name.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "terminal/backends.hpp"
#include "console/console_state.hpp"
#include "engine/engine.hpp"
#include "files/files.hpp"
#include "functions/function_state.hpp"
#include "base/convert.hpp"
#include "functions/dates.hpp"
#include "harness.hpp"

using namespace veldar;

namespace {

using veldar::testing::Outcome;

// Runs a program (Latin-1 text) with a few command-line arguments.
Outcome run_program(std::string_view program, std::string_view keys = {}) {
  // Passes a program path, a script name and one further argument, so @PAR$ and %PARCOUNT have
  // values to read. A code of 1 means the loader failed, and it is checked here so that callers
  // only look at the results of runs.
  Outcome r = veldar::testing::run_program(program, keys, {"/usr/bin/veldlx", "prog.vls", "eins"});
  EXPECT_NE(r.code, 1) << "load error " << r.err;
  return r;
}

// A session that evaluates single expressions, with three command-line
// arguments.
struct Eval : veldar::testing::Session {
  Eval() {
    // An empty program is loaded before the arguments are set. The three entries are what the
    // @PAR$ rows and %PARCOUNT (2) expect.
    load("");
    e.set_arguments({"/usr/bin/veldlx", "prog.vls", "eins"});
  }
  // Returns a reference to the engine's current value, so each later call overwrites what an
  // earlier reference shows. Tests therefore read the fields before they evaluate the next
  // expression.
  const Value& operator()(std::string_view expr) { return eval(expr); }
};

// --- strings ---------------------------------------------------------------

TEST(StringFunctions, Results) {
  struct Row {
    const char* expr;
    std::string want;
  } rows[] = {
      {R"(@MID$("Hallo",2,3))", "all"},
      {R"(@MID$("Hallo",9,2))", ""},
      {R"(@MID$("Hallo",4,-3))", ""},
      {R"(@MID$("Hallo",4,99))", "lo"},
      {R"(@SUBSTR$("a;b;;c",1,";"))", "a"},
      {R"(@SUBSTR$("a;b;;c",3,";"))", ""},
      {R"(@SUBSTR$("a;b;;c",4,";"))", "c"},
      {R"(@SUBSTR$("a;b;;c",5,";"))", ""},
      {R"(@SUBSTR$("a;b",1,""))", "a;b"},
      {R"(@SUBSTR$("a;b",2,""))", ""},
      {R"(@SUBSTR$("k=v==w",3,"=="))", ""},
      {R"(@SUBSTR$("k==v==w",2,"=="))", "v"},
      {R"(@DEL$("Hallo",2,10))", "H"},
      {R"(@DEL$("Hallo",2,2))", "Hlo"},
      {R"(@DEL$("Hallo",9,2))", "Hallo"},
      {R"(@DEL$("Hallo",2,-1))", "Hallo"},
      {R"(@INS$("XY","Hallo",99))", "HalloXY"},
      {R"(@INS$("XY","Hallo",1))", "XYHallo"},
      {R"(@INS$("XY","Hallo",6))", "HalloXY"},
      {R"(@INS$("XY","Hallo",3))", "HaXYllo"},
      {R"(@TRANSLATE$("ab","a","xyz"))", "xyzb"},
      {R"(@TRANSLATE$("aaa","a","aa"))", "aaaaaa"},
      {R"(@TRANSLATE$("abc","","x"))", "abc"},
      {R"(@TRANSLATE$("a-b-c","-",""))", "abc"},
      {"@UPPER$(\"stra\xDF" "e \xE4\xF6\xFC\xFF\")", "STRA\xDF" "E \xC4\xD6\xDC\xFF"},
      {"@LOWER$(\"\xC4\xD6\xDC \xD7 ABC\")", "\xE4\xF6\xFC \xD7 abc"},
      {"@TRIM$(\"\t \x01 a b \r\n\")", "a b"},
      {R"(@CHR$(321))", "A"},
      {R"(@CHR$(-191))", "A"},
      {R"(@ADD$("A",1))", "A1"},
      {R"(@ADD$("",""))", ""},
      {R"(@PAR$(0))", "/usr/bin/veldlx"},
      {R"(@PAR$(-4))", "/usr/bin/veldlx"},
      {R"(@PAR$(2))", "eins"},
      {R"(@DTOC$("19980105"))", "05.01.1998"},
      {R"(@STR$(7))", "7"},
      {R"(@STR$(@DIV(1,3)))", "0.333333"},
      {R"(@STR$(-2147483648))", "-2147483648"},
  };
  // One session serves all rows, so no row may leave state that changes a later one. Out-of-range
  // starts are clipped and raise no error: @MID$("Hallo",4,99) gives "lo", because position 4 plus
  // two characters reaches the end. An empty separator makes the whole text field 1.
  Eval ev;
  for (const Row& r : rows) {
    const Value& v = ev(r.expr);
    // Every row must yield kind String, including numeric-looking results such as those of @STR$
    // and @DTOC$.
    EXPECT_EQ(v.kind, Kind::String) << r.expr;
    EXPECT_EQ(std::string(v.t()), r.want) << r.expr;
  }
  // None of the edge cases above, such as a negative length, a start past the end or an empty
  // separator, may record an error.
  EXPECT_EQ(ev.e.last_error, 0);
}

// Counting functions return kind Integer with the same count in the 32-bit l and the 16-bit i.
// @INSTR is 1-based, and 0 means not found or an empty needle. @ORD reads only the first
// character, unsigned, so \xFF gives 255.
TEST(StringFunctions, CountsAreIntegers) {
  struct Row {
    const char* expr;
    int32_t want;
  } rows[] = {
      {R"(@LEN(""))", 0},        {R"(@LEN(123))", 3},          {R"(@LEN("Hallo"))", 5},
      {R"(@INSTR("","abc"))", 0}, {R"(@INSTR("ll","Hallo"))", 3}, {R"(@INSTR("x","Hallo"))", 0},
      {R"(@INSTR("lo","lollo"))", 1}, {R"(@ORD(""))", 0},         {"@ORD(\"\xFF\")", 255},
      {R"(@ORD("AB"))", 65},
  };
  Eval ev;
  for (const Row& r : rows) {
    const Value& v = ev(r.expr);
    EXPECT_EQ(v.kind, Kind::Integer) << r.expr;
    EXPECT_EQ(v.l, r.want) << r.expr;
    EXPECT_EQ(v.i, r.want) << r.expr;
  }
}

// String results are limited to 255 characters. Joining two 200-character texts would make 400,
// and translating 200 'a' into "xyz" would make 600. All three must come back at exactly 255, with
// their beginning kept.
TEST(StringFunctions, ResultsAreCutAt255) {
  std::string a(200, 'a');
  std::string lit = "\"" + a + "\"";
  Eval ev;
  EXPECT_EQ(ev.text("@ADD$(" + lit + "," + lit + ")"), std::string(255, 'a'));
  EXPECT_EQ(ev.text("@INS$(" + lit + "," + lit + ",100)"), std::string(255, 'a'));
  std::string t = ev.text("@TRANSLATE$(" + lit + ",\"a\",\"xyz\")");
  EXPECT_EQ(t.size(), 255u);
  EXPECT_EQ(t.substr(0, 6), "xyzxyz");
}

TEST(StringFunctions, CharacterSets) {
  Eval ev;
  EXPECT_EQ(ev.text("@ANSITOOEM$(\"\xC4\")"), "\x8E");
  EXPECT_EQ(ev.text("@OEMTOANSI$(\"\x8E\")"), "\xC4");
  // German and other Western letters survive the way there and back.
  const std::string letters = "\xC4\xD6\xDC\xE4\xF6\xFC\xDF\xE9\xE8\xEA\xE1\xE0\xE2\xE7\xF1\xD1";
  // A letter that both tables map back to itself must survive the conversion there and back
  // unchanged.
  EXPECT_EQ(ev.text("@OEMTOANSI$(@ANSITOOEM$(\"" + letters + "\"))"), letters);
  // Plain ASCII passes unchanged; some table entries from each row.
  EXPECT_EQ(ev.text("@ANSITOOEM$(\"Az09~\x80\xA4\xDF\xFF\")"), "Az09~\x20\x0F\xE1\x98");
  EXPECT_EQ(ev.text("@OEMTOANSI$(\"Az09~\xB3\xD3\xE1\x9E\xFD\")"), "Az09~ |\xDFP\xB2");
}

TEST(StringFunctions, PasswordScrambler) {
  Eval ev;
  // Without a key, and after an empty key, the text comes back unchanged.
  EXPECT_EQ(ev.text(R"(@PWD$("Geheim"))"), "Geheim");
  EXPECT_TRUE(function_state(ev.e).password_key.empty());

  // "A" (65, two lowest bits 01) makes a key of 255 bytes 0x40.
  ev.e.load_text("PASSWORD \"A\"\n");
  ev.e.run();
  EXPECT_EQ(function_state(ev.e).password_key, std::string(255, '\x40'));
  // The expected bytes are each character XORed with the key byte 0x40: 'A' (0x41) becomes 0x01
  // and 'B' (0x42) becomes 0x02.
  EXPECT_EQ(ev.text(R"(@PWD$("AB"))"), "\x01\x02");

  ev.e.load_text("PASSWORD \"geheim\"\n");
  ev.e.run();
  std::string all;
  // Every byte from 1 to 255 goes into one literal, with the double quote replaced by 'q' so that
  // it does not end the literal early.
  for (int c = 1; c < 256; ++c) all.push_back(static_cast<char>(c == '"' ? 'q' : c));
  std::string lit = "\"" + all + "\"";
  std::string once = ev.text("@PWD$(" + lit + ")");
  ASSERT_EQ(once.size(), all.size());
  EXPECT_NE(once, all);
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ((once[i] ^ all[i]) & 0x3F, 0) << i;  // only the two high bits
  // A second application gives back the input, so the same call both scrambles and unscrambles.
  EXPECT_EQ(ev.text("@PWD$(@PWD$(" + lit + "))"), all);

  ev.e.load_text("PASSWORD \"\"\n");
  ev.e.run();
  EXPECT_EQ(ev.text(R"(@PWD$("Geheim"))"), "Geheim");
  // A statement without argument clears the key as well.
  ev.e.load_text("PASSWORD \"x\"\nPASSWORD\n");
  ev.e.run();
  EXPECT_TRUE(function_state(ev.e).password_key.empty());
}

// --- mathematics -----------------------------------------------------------

TEST(MathFunctions, Results) {
  struct Row {
    const char* expr;
    double f;
    int32_t l;
  } rows[] = {
      {"@ROUND(2.5,0)", 2.0, 2},          {"@ROUND(3.5,0)", 4.0, 4},
      {"@ROUND(-2.5,0)", -2.0, -2},       {"@ROUND(3.14159,2)", 3.14, 3},
      {"@ROUND(1234,-2)", 1200.0, 1200},  {"@ROUND(1E12,0)", 1e12, 0},
      {"@ROUND(123,-400)", 0.0, 0},       {"@ROUND(1.5,400)", 1.5, 1},
      {"@PI()", M_PI, 3},                 {"@COS(0)", 1.0, 1},
      {"@SIN(0)", 0.0, 0},                {"@TAN(1)", std::tan(1.0), 1},
      {"@COT(1)", 1 / std::tan(1.0), 0},  {"@EXP(1)", M_E, 2},
      {"@EXP(-1000)", 0.0, 0},            {"@LN(1)", 0.0, 0},
      {"@LG(100)", 2.0, 2},                 {"@POW(2,10)", 1024.0, 1024},
      {"@POW(0,3)", 0.0, 0},              {"@POW(2,0.5)", std::sqrt(2.0), 1},
      {"@SQR(-3)", 9.0, 9},               {"@SQRT(16)", 4.0, 4},
      {"@SQRT(0)", 0.0, 0},               {"@ARCTAN(1)", M_PI / 4, 0},
      {"@SQR(100000)", 1e10, 0},          {"@INT(-2.7)", -2.0, -2},
  };
  // Each result is checked three ways: the float within a relative tolerance of 1e-9 (absolute
  // below 1), the 32-bit l and the 16-bit i. Ties round to even: 2.5 gives 2, 3.5 gives 4 and -2.5
  // gives -2. The l field truncates, so 3.14159 gives 3. It is 0 when the value is outside 32
  // bits, as with 1E12 or 1e10.
  Eval ev;
  for (const Row& r : rows) {
    const Value& v = ev(r.expr);
    EXPECT_NEAR(v.f, r.f, 1e-9 * std::max(1.0, std::fabs(r.f))) << r.expr;
    EXPECT_EQ(v.l, r.l) << r.expr;
    EXPECT_EQ(v.i, low16(r.l)) << r.expr;  // the result fix-up
  }
  // Extreme inputs such as @EXP(-1000) or 400 rounding digits must still leave no error.
  EXPECT_EQ(ev.e.last_error, 0);
}

TEST(MathFunctions, KindsAndRepresentations) {
  Eval ev;
  // @VAL chooses the kind from the text. Whole numbers and $-prefixed hex numbers give Long, and
  // the Long value also carries its text form.
  const Value& a = ev(R"(@VAL("12"))");
  EXPECT_EQ(a.kind, Kind::Long);
  EXPECT_EQ(a.l, 12);
  EXPECT_EQ(std::string(a.t()), "12");
  const Value& b = ev(R"(@VAL("1.5"))");
  EXPECT_EQ(b.kind, Kind::Float);
  EXPECT_EQ(b.f, 1.5);
  // A decimal text gives Float with l left at 0, not the truncated 1. Unreadable text gives 0 for
  // both fields.
  EXPECT_EQ(b.l, 0);
  const Value& c = ev(R"(@VAL("$FF"))");
  EXPECT_EQ(c.kind, Kind::Long);
  EXPECT_EQ(c.l, 255);
  const Value& d = ev(R"(@VAL("abc"))");
  EXPECT_EQ(d.l, 0);
  EXPECT_EQ(d.f, 0.0);
  EXPECT_EQ(ev.e.error_flag, 0);  // reading failures are silent

  // @RGB packs three 5-bit parts with red lowest. For 31,31,31 the result is 31 + 31·32 + 31·1024
  // = 32767.
  const Value& g = ev("@RGB(31,31,31)");
  EXPECT_EQ(g.kind, Kind::Integer);
  EXPECT_EQ(g.l, 32767);
  EXPECT_EQ(ev("@RGB(255,0,0)").l, 31);
  EXPECT_EQ(ev("@RGB(0,0,99)").l, 31744);    // parts above 31 count as 31
  EXPECT_EQ(ev("@RGB(-1,0,0)").l, -1);       // parts below 0 are used as they are
  // Green -1 contributes -32 and blue -32 contributes -32768. Their sum of -32800, plus 65536, is
  // 32736.
  EXPECT_EQ(ev("@RGB(0,-1,-32)").l, 32736);  // -32800 in 16 bits
  // The float field carries the wrapped 16-bit value as well, not -32800.
  EXPECT_EQ(ev("@RGB(0,-1,-32)").f, 32736.0);

  // numwidth pads @STR$ results on the left to the given width, so 7 at width 3 becomes "  7".
  ev.e.numwidth = 3;
  EXPECT_EQ(ev.text("@STR$(7)"), "  7");
  EXPECT_EQ(ev("@PI()").kind, Kind::Float);
}

TEST(MathFunctions, RandomNumbers) {
  // Two separate sessions are compared call by call, so each engine must start from the same
  // random state.
  Eval a, b;
  std::vector<int32_t> first;
  for (int k = 0; k < 200; ++k) {
    const Value& v = a("@RND(10)");
    ASSERT_EQ(v.kind, Kind::Float);
    ASSERT_GE(v.l, 0);
    ASSERT_LE(v.l, 9);
    first.push_back(v.l);
    EXPECT_EQ(b("@RND(10)").l, v.l);  // every run starts from the same state
  }
  std::sort(first.begin(), first.end());
  // The 200 draws must reach both ends of the range 0 to 9.
  EXPECT_EQ(first.front(), 0);
  EXPECT_EQ(first.back(), 9);
  EXPECT_EQ(a("@RND(0)").l, 0);
  for (int k = 0; k < 50; ++k) {
    // A negative bound still yields values from 0 to 4 for -5.
    int32_t l = a("@RND(-5)").l;
    EXPECT_TRUE(l >= 0 && l <= 4) << l;
    const Value& big = a("@RND(2147483647)");
    EXPECT_EQ(big.f, static_cast<double>(low16(big.l)));  // the float shows the low 16 bits
  }
  // RANDOMIZE runs as a program statement and must change the random_state held in the function
  // state, leaving it non-zero.
  uint64_t before = function_state(a.e).random_state;
  a.e.load_text("RANDOMIZE\n");
  a.e.run();
  EXPECT_NE(function_state(a.e).random_state, before);
  EXPECT_NE(function_state(a.e).random_state, 0u);
}

// --- errors ----------------------------------------------------------------

TEST(FunctionErrors, RaiseTheirNumberAndGoOn) {
  struct Row {
    const char* expr;
    int error;
  } rows[] = {
      {R"(@MID$("Hallo",0,2))", 204},
      {R"(@DEL$("Hallo",0,2))", 204},
      {R"(@INS$("X","Hallo",-1))", 204},
      {R"(@SUBSTR$("a;b",0,";"))", 205},
      {"@PAR$(3)", 208},
      {"@COT(0)", 200},
      {"@LN(-1)", 200},
      {"@LN(0)", 200},
      {"@LG(-1)", 200},
      {"@LG(0)", 200},
      {"@SQRT(-1)", 200},
      {"@POW(0,0)", 200},
      {"@POW(0,-1)", 200},
      {"@POW(-8,2)", 200},
      {"@POW(10,400)", 200},
      {"@EXP(1000)", 200},
      {R"(@RGB("a",1,1))", 216},
      {R"(@RGB(1,1,"b"))", 216},
      {"@PWD$(1)", 216},
      {"@OEMTOANSI$(1)", 216},
      {"@ANSITOOEM$(1)", 216},
      {"@KEYIN(1)", 216},
      {R"(@TRANSLATE$("a",1,"b"))", 216},
      {"@DTOC$(19980105)", 216},
      {"@CTOD$(1234567890)", 216},
      {R"(@DTOC$("1998015"))", 202},
      {R"(@CTOD$("5.1.1998"))", 203},
      {"@DIV(1,0)", 201},
      {"@MOD(5,0)", 201},
      {"@FOO(1)", 101},
  };
  for (const Row& r : rows) {
    // Each row gets its own session, so last_error and error_flag start clear. error_mode -1 keeps
    // evaluation going, so the scan returns with code 0 while last_error holds the number.
    Eval ev;
    ev.e.error_mode = -1;
    const Value& v = ev(r.expr);
    EXPECT_EQ(ev.code, 0) << r.expr;
    EXPECT_EQ(ev.e.last_error, r.error) << r.expr;
    EXPECT_NE(ev.e.error_flag, 0) << r.expr;
    // @POW rejects a negative base even with the whole exponent 2, and it rejects a zero base with
    // a zero or negative exponent.
    if (r.error == 200) {
      EXPECT_EQ(v.f, 0.0) << r.expr;  // the value a program that goes on receives
      EXPECT_EQ(v.kind, Kind::Float) << r.expr;
    }
  }
}

TEST(FunctionErrors, BoxesShowTheMessage) {
  // In the default mode a function error stops the program with code 2 after the lines already
  // printed. The box lines go to err, followed by the line number and the source line.
  Outcome r = run_program("PRINT \"a\"\nPRINT @MID$(\"Hallo\",0,2)\nPRINT \"b\"\n");
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "a\n");
  EXPECT_EQ(r.err, "FEHLER!\nString-Index ist < 1 !\n   2: PRINT @MID$(\"Hallo\",0,2)\n");

  r = run_program("PRINT @LN(0)\n");
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "FEHLER!\nUng\xFCltiger Funktionswert!\n   1: PRINT @LN(0)\n");

  // A warning shows its box and the function goes on with the text it has.
  r = run_program("PRINT @DTOC$(\"1998015\")\nPRINT @CTOD$(\"5.1.1998\")\n");
  // A warning does not stop the program. Each box is shown, and each call still returns its text:
  // "1998015" is read as 05.01.1998, and "5.1.1998" comes back as "98.15.".
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "05.01.1998\n98.15.\n");
  EXPECT_EQ(r.err,
            "WARNUNG\nFalscher Typ f\xFCr @DTOC$ !\n   1: PRINT @DTOC$(\"1998015\")\n"
            "WARNUNG\nFalscher Typ f\xFCr @CTOD$ !\n   2: PRINT @CTOD$(\"5.1.1998\")\n");
}

// --- what PRINT writes -----------------------------------------------------

TEST(FunctionOutput, PrintChoosesByValueKind) {
  // PRINT formats by value kind: Float with six decimals, Integer and Long as plain numbers. @ADD
  // prints 3.000000, but the same value stored in A% prints 3. Bytes 64 and 156 form the word 64 +
  // 156·256 = 40000. PRINT shows it as the 16-bit -25536, while @STR$ keeps 40000. @DIV& truncates
  // toward zero (-7/2 gives -3), and @MOD takes the sign of the dividend. @RGB(1,1,1) is 1 + 32 +
  // 1024 = 1057. @ADD of 2147483647 and 1 stays a Float with no wrap.
  Outcome r = run_program(
      "DECLARE A%, W#, F!\n"
      "DIM W#, 4\n"
      "BYTE W#, 0 = 64\n"
      "BYTE W#, 1 = 156\n"
      "PRINT @ADD(1,2)\n"
      "LET A% = @ADD(1,2)\n"
      "PRINT A%\n"
      "PRINT @WORD(W#,0)\n"
      "PRINT @STR$(@WORD(W#,0))\n"
      "PRINT @DIV(7,2), @DIV&(7,2), @DIV&(-7,2), @MOD(-7,2), @MOD(7,-2), @MOD(100000,70000)\n"
      "PRINT @RND(0), @PI(), @ROUND(2.5,0), @LEN(\"abc\")\n"
      "PRINT @IF(0,@ADD(1,1),\"x\"), @IF(1,5,6)\n"
      "LET F! = @RGB(1,1,1)\n"
      "PRINT F!, @INP(888), @EQU$(\"abc\",\"ABC\"), @LT$(\"AB\",\"ABC\"), @GT$(\"b\",\"abc\")\n"
      "PRINT @GT(2147483647,-1), @ADD(2147483647,1)\n");
  // None of these calls may raise a box.
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "3.000000\n3\n-25536\n40000\n"
            "3.500000 3 -3 -1.000000 1.000000 1792.000000\n"
            "0.000000 3.141593 2.000000 3\n"
            "x 5\n"
            "1057.000000 888 0 1 1\n"
            "0 2147483648.000000\n");
}

// --- keyboard --------------------------------------------------------------

// Keys handed out one by one; with none left, no key is waiting.
struct KeyEval : Eval {
  explicit KeyEval(std::initializer_list<int> script) {
    // With the script used up, the queue reports that no key is waiting instead of supplying one.
    keys.set_pressed_at_end(false);
    // Each int becomes a separate one-character push. The 0 and the 72 are two queued keys, which
    // one @GETKEY$ call reads together as a special key.
    for (int k : script) keys.push(std::string(1, static_cast<char>(k)));
  }
};

TEST(KeyboardFunctions, GetkeyFillsTheRegisters) {
  KeyEval k{'a', 0, 72, 'b'};
  EXPECT_EQ(std::string(k("@GETKEY$()").t()), "a");
  EXPECT_EQ(k("%KEY").l, 97);
  // @KEYIN checks the last key read ('a', 97) against the characters of its argument. It gives 1
  // if the key is among them, and 0 otherwise or for an empty set.
  EXPECT_EQ(k(R"(@KEYIN("abc"))").l, 1);
  EXPECT_EQ(k(R"(@KEYIN("xyz"))").l, 0);
  EXPECT_EQ(k(R"(@KEYIN(""))").l, 0);

  EXPECT_EQ(std::string(k("@GETKEY$()").t()), std::string(1, '\0'));  // cursor up
  EXPECT_EQ(k("%KEY").l, 0);
  EXPECT_EQ(k("%SCANKEY").l, 72);
  // @SCANKEY compares its argument with the scan-code register and returns an Integer flag.
  const Value& s = k("@SCANKEY(72)");
  EXPECT_EQ(s.kind, Kind::Integer);
  EXPECT_EQ(s.l, 1);
  EXPECT_EQ(k("@SCANKEY(328)").l, 0);  // 16-bit value, not its low byte

  EXPECT_EQ(std::string(k("@GETKEY$()").t()), "b");
  EXPECT_EQ(k("%SCANKEY").l, 72);  // an ordinary key keeps the scan-code register
  EXPECT_EQ(k("%KEY").l, 98);
}

TEST(KeyboardFunctions, InkeyDoesNotWaitAndSplitsSpecialKeys) {
  KeyEval k{};
  EXPECT_EQ(std::string(k("@INKEY$()").t()), "");
  // Even with no key waiting, the current value is left as a String, empty here.
  EXPECT_EQ(k.e.cur.kind, Kind::String);

  // Five bytes go in one push. @INKEY$ hands out one character per call, giving the 0 of a special
  // key first and its scan code on the next call.
  k.keys.push(std::string("x\0\x3B\0\x50", 5));
  // The registers are preset to values no key here produces, so any write by @INKEY$ would show.
  console_state(k.e).last_key = 7;
  console_state(k.e).last_scan = 9;
  EXPECT_EQ(std::string(k("@INKEY$()").t()), "x");
  EXPECT_EQ(std::string(k("@INKEY$()").t()), std::string(1, '\0'));  // F1
  EXPECT_EQ(std::string(k("@INKEY$()").t()), std::string(1, '\x3B'));
  EXPECT_EQ(console_state(k.e).last_key, 7);  // @INKEY$ leaves the registers alone
  EXPECT_EQ(console_state(k.e).last_scan, 9);

  // The scan code kept back is what the next @GETKEY$ reads, as a plain key.
  EXPECT_EQ(std::string(k("@INKEY$()").t()), std::string(1, '\0'));  // cursor down
  // Reading the kept 0x50 as an ordinary key sets last_key to 80, and last_scan keeps 9.
  EXPECT_EQ(std::string(k("@GETKEY$()").t()), "P");
  EXPECT_EQ(console_state(k.e).last_key, 80);
  EXPECT_EQ(console_state(k.e).last_scan, 9);
  EXPECT_EQ(std::string(k("@INKEY$()").t()), "");
}

// --- dates -----------------------------------------------------------------

TEST(Dates, Formats) {
  struct Row {
    int format, day, month, year;
    const char* want;
  } rows[] = {
      {0, 5, 1, 1998, "05.01.1998"},
      {1, 5, 1, 1998, "5. Januar 1998"},
      {2, 5, 1, 1998, "Montag, der 5. Januar 1998"},
      {3, 5, 1, 1998, "19980105"},
      {4, 5, 1, 1998, ".dMy"},
      {15, 5, 1, 1998, "05.01.1998"},
      {2, 14, 12, 2026, "Montag, der 14. Dezember 2026"},
      {1, 1, 3, 2000, "1. M\xE4rz 2000"},
      {2, 1, 1, 1900, "Montag, der 1. Januar 1900"},
      {2, 31, 12, 2078, "Samstag, der 31. Dezember 2078"},
      {2, 29, 2, 2000, "Dienstag, der 29. Februar 2000"},
      {0, 5, 1, 98, "05.01.1998"},  // a two-digit year means 19xx
      {0, 29, 2, 1900, ""},
      {2, 1, 1, 2079, ""},
      {3, 31, 12, 1899, ""},
      {4, 0, 0, 0, ".dMy"},
  };
  for (const Row& r : rows) {
    Str s;
    // Format 0 is dd.mm.yyyy, 1 and 2 spell the month, and 3 is yyyymmdd. Format 15 gives the form
    // of 0. An impossible date, or one outside 1.1.1900 to 31.12.2078, gives an empty text.
    date_text(r.format, r.day, r.month, r.year, s);
    EXPECT_EQ(s.str(), r.want) << r.format << " " << r.day << "." << r.month << "." << r.year;
  }
  Str t;
  // t is reused across the three calls, so each call must replace the earlier text rather than
  // append to it. Format 0 writes the first pair as hh:mm, and formats 1 and 3 write the second
  // pair with a dot.
  time_text(0, 9, 5, 12, 50, t);
  EXPECT_EQ(t.str(), "09:05");
  time_text(1, 9, 5, 12, 50, t);
  EXPECT_EQ(t.str(), "12.50");
  time_text(3, 23, 59, 7, 3, t);
  EXPECT_EQ(t.str(), "07.03");
}

// Day counts and weekdays against the calendar of the standard library,
// for every day of the valid range, and the validity rule around it.
TEST(Dates, CalendarMatchesGregorianCalendar) {
  using namespace std::chrono;
  // Day count 0 is 1.1.1900.
  const sys_days origin = sys_days(year(1900) / January / 1);
  int checked = 0;
  // The loops go one year beyond each end of the valid range, over months 0 to 13 and days 0 to
  // 32, so impossible values at every edge are tried. valid_date must agree with the standard
  // calendar limited to 1900 to 2078.
  for (int y = 1899; y <= 2079; ++y)
    for (int m = 0; m <= 13; ++m)
      for (int d = 0; d <= 32; ++d) {
        year_month_day ymd{year(y), month(static_cast<unsigned>(m)), day(static_cast<unsigned>(d))};
        bool want = ymd.ok() && y >= 1900 && y <= 2078;
        // valid_date gets a copy, so the loop variable y stays untouched whatever the call does
        // with its year argument.
        int yy = y;
        ASSERT_EQ(valid_date(d, m, yy), want) << d << "." << m << "." << y;
        if (!want) continue;
        int n = day_count(d, m, y);
        ASSERT_EQ(n, (sys_days(ymd) - origin).count());
        Str s;
        date_text(2, d, m, y, s);
        static constexpr const char* kNames[] = {"Sonntag,", "Montag,",  "Dienstag,", "Mittwoch,",
                                                 "Donnerstag,", "Freitag,", "Samstag,"};
        // c_encoding counts from Sunday as 0, and it indexes the names compared with the first
        // word of format 2.
        ASSERT_EQ(s.str().substr(0, s.str().find(' ')), kNames[weekday(sys_days(ymd)).c_encoding()]);
        ++checked;
      }
  // 179 years times 365 days is 65335. The 44 leap years from 1904 to 2076 bring it to 65379,
  // because 1900 is not a leap year and 2000 is.
  EXPECT_EQ(checked, 65379);  // day counts 0 to 65378
}

TEST(Dates, StoredAndDisplayForms) {
  struct Row {
    const char* expr;
    const char* want;
  } rows[] = {
      {R"(@DTOC$("19980105"))", "05.01.1998"}, {R"(@DTOC$("19981305"))", ""},
      {R"(@DTOC$("20780229"))", ""},           {R"(@DTOC$("20000229"))", "29.02.2000"},
      {R"(@DTOC$("20790101"))", ""},           {R"(@DTOC$("00980105"))", "05.01.1998"},
      {R"(@DTOC$("1998xx05"))", ""},           {R"(@CTOD$("05.01.1998"))", "19980105"},
      {R"(@CTOD$(" 05.01.1998 "))", "19980105"},
  };
  Eval ev;
  // An invalid stored date gives an empty text, and in the default mode it records no error. The
  // cases are month 13, 29 February 2078, the year 2079 and letters. "0098" is read like the
  // two-digit year 98, and @CTOD$ ignores surrounding blanks.
  for (const Row& r : rows) EXPECT_EQ(ev.text(r.expr), r.want) << r.expr;
  EXPECT_EQ(ev.e.last_error, 0);
  const Value& v = ev(R"(@CTOD$("05.01.1998"))");
  EXPECT_EQ(v.kind, Kind::String);
  // @CTOD$ returns a String whose l also carries the date as the number 19980105.
  EXPECT_EQ(v.l, 19980105);

  ev.e.error_mode = 0;  // warnings silent
  EXPECT_EQ(ev.text(R"(@DTOC$("1998015"))"), "05.01.1998");
  // With warnings silent, the fallback text still comes back and last_error records 202.
  EXPECT_EQ(ev.e.last_error, 202);
  EXPECT_EQ(ev.text(R"(@DTOC$(""))"), "");
  const Value& c = ev(R"(@CTOD$("5.1.1998"))");
  EXPECT_EQ(std::string(c.t()), "98.15.");
  // The malformed result has no number behind it, so l is 0.
  EXPECT_EQ(c.l, 0);
  EXPECT_EQ(ev.e.last_error, 203);
  EXPECT_EQ(ev.text(R"(@CTOD$(""))"), "");
}

TEST(Dates, ClockFormatsAgree) {
  Eval ev;
  std::string d0 = ev.text("@DATE$(0)");
  std::string d3 = ev.text("@DATE$(3)");
  ASSERT_EQ(d0.size(), 10u);
  ASSERT_EQ(d3.size(), 8u);
  EXPECT_EQ(ev.text("@DTOC$(\"" + d3 + "\")"), d0);  // unless midnight passed in between
  // Format -1 gives the same text as format 0.
  EXPECT_EQ(ev.text("@DATE$(-1)"), d0);
  // Format 4 returns the same fixed text as date_text format 4, whatever today's date is.
  EXPECT_EQ(ev.text("@DATE$(4)"), ".dMy");
  std::string t0 = ev.text("@TIME$(0)"), t1 = ev.text("@TIME$(1)");
  ASSERT_EQ(t0.size(), 5u);
  EXPECT_EQ(t0[2], ':');
  ASSERT_EQ(t1.size(), 5u);
  EXPECT_EQ(t1[2], '.');
}

// --- system variables ------------------------------------------------------

TEST(SystemVariables, Values) {
  Eval ev;
  struct Row {
    const char* name;
    Kind kind;
    int32_t l;
  } rows[] = {
      {"%DOS32", Kind::Integer, 1}, {"%LINUX", Kind::Integer, 0}, {"%WIN32", Kind::Integer, 0},
      {"%BUTTON", Kind::Integer, 0}, {"%PARCOUNT", Kind::Integer, 2}, {"%GETCOUNT", Kind::Integer, -1},
      {"$FF", Kind::String, 255},   {"%ERRNUMBER", Kind::Integer, 0},
  };
  // %PARCOUNT counts the two arguments after the program path. $FF reads as a String whose l is
  // 255.
  for (const Row& r : rows) {
    const Value& v = ev(r.name);
    EXPECT_EQ(v.kind, r.kind) << r.name;
    EXPECT_EQ(v.l, r.l) << r.name;
  }
  EXPECT_EQ(ev.text("$GETINPUT"), "");

  ev.e.error_mode = -1;
  // An unknown $ name records error 100. The first read of %ERROR after it gives 2 and clears it,
  // so the second read gives 0, while %ERRNUMBER keeps 100.
  ev("$ZZ");
  EXPECT_EQ(ev.e.last_error, 100);
  const Value& e1 = ev("%ERROR");
  EXPECT_EQ(e1.kind, Kind::String);
  EXPECT_EQ(e1.l, 2);
  EXPECT_EQ(ev("%ERROR").l, 0);
  EXPECT_EQ(ev("%ERRNUMBER").l, 100);

  console_state(ev.e).input_float = -2.7;
  const Value& f = ev("!INPUT");
  EXPECT_EQ(f.f, -2.7);
  // !INPUT reports input_float, and its l truncates toward zero: -2.7 gives -2.
  EXPECT_EQ(f.l, -2);

  std::string cwd = std::filesystem::current_path().string();
  // $DRIVE must equal the first two characters of the current folder path.
  EXPECT_EQ(ev.text("$DRIVE"), cwd.substr(0, 2));
}

// --- fuzz ------------------------------------------------------------------

// Random argument texts for every function name of the interpreter: none
// may crash, hang or leave the engine unusable.
TEST(FunctionFuzz, RandomArgumentsNeverFault) {
  namespace fs = std::filesystem;
  // Functions of the file and database groups must find nothing of ours.
  char tmpl[] = "/tmp/veldar-fuzz-XXXXXX";
  // mkdtemp writes the real folder name into tmpl, which Folder later removes.
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  // Back to the old folder and the temporary one gone, also after a failure.
  struct Folder {
    fs::path old = fs::current_path();
    const char* tmp;
    // The error_code forms of current_path and remove_all report failure through ec instead of
    // throwing, so the destructor cannot throw.
    ~Folder() {
      std::error_code ec;
      fs::current_path(old, ec);
      fs::remove_all(tmp, ec);
    }
  } folder{fs::current_path(), tmpl};
  fs::current_path(tmpl);

  std::vector<std::string> names;
  // The names come from the function table, and only rows marked interpreter are fuzzed.
  for (std::size_t i = 0; i < kFnCount; ++i) {
    const NameRow& row = function_row(static_cast<Fn>(i));
    if (row.interpreter) names.emplace_back(row.name);
  }
  // Arguments are well-formed calls with random values, then broken up by
  // a few random edits, so that both the functions and their error paths run.
  const std::vector<std::string> kAtoms = {
      "0", "1", "-1", "2", "3.5", "-0.5", "255", "32767", "32768", "-32769", "65536", "2147483647",
      "2147483648", "-2147483648", "99999999999", "1E308", "1E-320", "$FF", "$FFFFFFFF", "%101", "A%", "B&",
      "C!", "D$", "E#", "X%", "%KEY", "%SCANKEY", "$DRIVE", "$ZZ", "!INPUT", "%ERROR", "\"\"", "\"abc\"",
      "\"a,b\"", "\"\\n\\\\\"", "\"19980105\"", "\"05.01.1998\"", "\"*\"", "\"" + std::string(200, 'x') + "\"",
      "\"\xC4\xE4\xDF\x8E\"", "@PI()", "@INKEY$()", "@GETKEY$()",
  };
  const std::vector<std::string> kEdits = {"(", ")", ",", "\"", ";", " ", "@", "#", "=", "\\"};
  // A fixed seed makes every run build the same inputs, so a failing case repeats.
  std::mt19937 rng(4711);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  std::function<std::string(int)> expr = [&](int depth) -> std::string {
    // Two picks in three give an atom, and depth 4 always does. A call gets 0 to 3 arguments, so
    // empty argument lists are tried too.
    if (depth > 3 || pick(3) != 0) return kAtoms[pick(kAtoms.size())];
    std::string s = "@" + names[pick(names.size())] + "(";
    for (std::size_t k = 0, n = pick(4); k < n; ++k) {
      if (k) s += ',';
      s += expr(depth + 1);
    }
    return s + ")";
  };
  // The result is 1 to 3 arguments and the closing parenthesis; the caller adds the name and the
  // opening parenthesis. Up to three edits then insert a syntax character, insert any byte from 1
  // to 255, or delete one character.
  auto random_args = [&](bool program) {
    std::string s;
    for (std::size_t k = 0, n = 1 + pick(3); k < n; ++k) {
      if (k) s += ',';
      s += expr(1);
    }
    s += ")";
    for (std::size_t k = 0, n = pick(4); k < n; ++k) {
      std::size_t at = pick(s.size() + 1);
      switch (pick(3)) {
        case 0: s.insert(at, kEdits[pick(kEdits.size())]); break;
        case 1: {
          char c = static_cast<char>(1 + pick(255));
          // A line break would split the generated program lines, so in program mode it becomes a
          // blank.
          if (program && (c == '\n' || c == '\r')) c = ' ';
          s.insert(at, 1, c);
          break;
        }
        default:
          // at may equal the size, which is valid for an insert but not for an erase.
          if (at < s.size()) s.erase(at, 1);
          break;
      }
    }
    return s;
  };

  for (const std::string& name : names) {
    for (int n = 0; n < 100; ++n) {
      // Odd rounds run the call inside a program. Even rounds evaluate it directly, with the
      // normal terminator and with kPrintMode.
      bool program = n % 2 == 1;
      std::string args = random_args(program);
      // Each case gets a fresh session that draws into the grid, so no state carries over from one
      // case to the next.
      veldar::testing::Session t{FrontEnd::Source, veldar::testing::Screen::Grid};
      Engine& e = t.e;
      e.set_arguments({"veldlx", "fuzz.vls"});
      // The generated call is printed with any failure in this scope.
      SCOPED_TRACE("@" + name + "(" + args);
      std::string call = "@" + name + "(" + args;
      if (program) {
        // A line too long for the loader is no case of its own.
        if (t.load("SETERRORLEVEL -1\nDECLARE A%, B&, C!, D$, E#\nDIM E#, 16\nPRINT " + call + "\nLET D$ = " +
                   call + "\n" + call + "\n") == 0)
          t.run();  // may end itself with END or a fatal error; what matters is that it returns
      } else {
        e.error_mode = -1;
        t.eval(call);
        t.eval(call, kPrintMode);
      }
      // The engine still works afterwards.
      e.error_mode = -1;
      e.set_args("@ADD$(\"o\",\"k\")");
      e.scan(' ');
      ASSERT_EQ(std::string(e.cur.t()), "ok");
    }
  }
}

}  // namespace

// Compiled programs in the runtime's token front end: the same behaviour as
// the source front end, line references of every value, records without a
// handler, and the places where the runtime legitimately differs.
#include <gtest/gtest.h>

#include "compiled_support.hpp"

namespace veldar {
namespace {

using compiled_test::bytes;
using compiled_test::Outcome;
using compiled_test::run_compiled;
using compiled_test::run_lines;
using compiled_test::run_source;

const uint8_t kSeed[kMaskSeedSize] = {0x11, 0x41, 0x02, 0x99, 0, 1, 2, 3, 4, 5, 6};

// Runs a program through the interpreter and through the compiler and the
// runtime, plain and masked; all must print `out`.
void expect_same(const char* name, const std::string& source, const std::string& out, const std::string& keys = {}) {
  Outcome src = run_source(source, keys);
  EXPECT_EQ(src, (Outcome{out, "", 0})) << name << " (interpreted)";
  EXPECT_EQ(run_compiled(source, keys), src) << name << " (compiled)";
  EXPECT_EQ(run_compiled(source, keys, kSeed), src) << name << " (compiled, masked)";
}

TEST(CompiledRun, BehavesAsTheInterpreter) {
  struct Case {
    const char* name;
    const char* source;
    const char* out;
  } cases[] = {
      {"blocks", "DECLARE I%\nWHILE @LT(I%,3)\nINC I%\nIF @EQU(I%,2)\nPRINT \"zwei\"\nELSEIF @EQU(I%,3)\n"
                 "PRINT \"drei\"\nELSE\nIFNOT 0\nPRINT I%\nENDIF\nENDIF\nWEND\nWHILENOT 1\nPRINT \"nie\"\nWEND\n",
       "1\nzwei\ndrei\n"},
      {"GOSUB and labels", "GOSUB \"Sub\"\nPRINT \"zurueck\"\nEND\nsub:\nPRINT \"drin\"\nRETURN\n", "drin\nzurueck\n"},
      {"GOTO loop and CASE", "DECLARE I%\nstart:\nINC I%\nCASE @LT(I%,3): GOTO \"START\"\nPRINT I%\n", "3\n"},
      {"GOTO label is a prefix test", "GOTO \"ab\"\nABC:\nPRINT 1\nAB: \nPRINT 2\n", "2\n"},
      {"procedure arguments; slot 3 keeps its value",
       "PROC P\nPRINT @$(1);@$(2);@$(3)\nENDPROC\nP \"a\",\"b\",\"c\"\nP \"x\", \"y,z\"\n", "abc\nxy,zc\n"},
      {"RETURN value and local variables",
       "DECLARE N%\nLET N% = 5\nPROC Q\nPARAMETERS N%\nRETURN @MUL(N%,2)\nENDPROC\nQ 21\nPRINT @%(0);\" \";N%\n",
       "42 5\n"},
      {"procedures after CASE prefixes",
       "PROC P\nPRINT \"p\"\nENDPROC\nCASE 1: P\nCASE 0: P\nCASENOT 0: P\nCASE 1: CASENOT 0: P\nCASE 1: CASENOT 1: P\n",
       "p\np\np\n"},
      {"user functions", "DEF @SQ(1) @MUL(@!(1),@!(1))\nDECIMALS 0\nPRINT @SQ(@SQ(3))\n", "81\n"},
      {"\"@\" statement", "@ADD(1,2)\nPRINT 1\n", "1\n"},
      {"system variables and hexadecimal numbers",
       "SETERRORLEVEL -1\nDECLARE A%\nLET A% = @DIV(1,0)\nPRINT %ERROR;%ERROR;%ERRNUMBER;$ff\n", "20201255\n"},
      {"comments and labels do nothing", "REM x\n' y\nLOOP:\nPRINT \"a'b\" ' c\nTRACEOFF\n", "a'b\n"},
      {"PROC reached from above is skipped", "PROC P\nPRINT \"x\"\nENDPROC\nPRINT \"y\"\n", "y\n"},
      {"key input", "WAITKEY\nPRINT %KEY\n", "97\n"},
  };
  for (const auto& c : cases) expect_same(c.name, c.source, c.out, "a");
}

// The PROC or DEF line on line L: references whose bytes are control codes,
// blanks, quotes, parentheses and commas (1 to 40) or have a high byte
// (256 to 300).
TEST(CompiledRun, LineReferencesOfAnyValue) {
  std::vector<int> lines;
  for (int l = 1; l <= 40; ++l) lines.push_back(l);
  for (int l = 256; l <= 300; ++l) lines.push_back(l);
  for (int l : lines) {
    std::string pad(static_cast<std::size_t>(l - 1), '\n');
    std::string name = "line " + std::to_string(l);
    expect_same((name + ", procedure").c_str(),
                pad + "PROC P\nPRINT \"p\";@$(1)\nENDPROC\nP \"a\"\nCASE 1: P\nCASENOT 0: P \"b\"\n"
                      "CASE 1: CASENOT 0: P\n",
                "pa\npa\npb\npb\n");
    expect_same((name + ", user function").c_str(),
                pad + "DEF @F(0) 42\nDEF @G(1) @ADD(@%(1),1)\nDECIMALS 0\nPRINT @F()\nPRINT @F(\n"
                      "CASE @F(): PRINT @G(@F())\nDECLARE A%\nLET A% = @F(\nPRINT A%,@G(@G(1)\n",
                "42\n42\n43\n42 3\n");
  }
}

TEST(CompiledRun, ErrorBoxesShowTheLineNumber) {
  std::string source = std::string(11, '\n') + "WEND\n";
  EXPECT_EQ(run_source(source).err, "FEHLER!\nWHILE fehlt!\n  12: WEND\n");
  EXPECT_EQ(run_compiled(source), (Outcome{"", "FEHLER!\nWHILE fehlt!\n    12 !\n", 2}));
}

TEST(CompiledRun, RecordsWithoutHandler) {
  struct Case {
    const char* name;
    const char* source;
    const char* err;
  } cases[] = {
      {"command token without handler", "PRINT 1\nAPPENDMENUBAR 1,2\n", "Dieser Befehl ist nicht vorhanden!"},
      {"function token without handler", "PRINT @SENDMESSAGE(1)\n", "Funktion unbekannt: @SENDMESSAGE"},
      {"system variable without handler", "PRINT %HDC\n", "Systemvariable unbekannt: "},
      {"a digit after a system variable", "PRINT %HDC2\n", "Systemvariable unbekannt: "},
  };
  for (const auto& c : cases) {
    Outcome o = run_compiled(c.source);
    EXPECT_EQ(o.code, 2) << c.name;
    EXPECT_NE(o.err.find(std::string("FEHLER!\n") + c.err + "\n"), std::string::npos) << c.name << ": " << o.err;
  }
}

// Damaged records: a reference that leads outside the program, or to a line
// that is no definition, is never followed.
TEST(CompiledRun, DamagedReferencesAreNotFollowed) {
  const std::string print_x = bytes({0xA2, '"', 'x', '"'});
  struct Case {
    const char* name;
    std::string record;
    int error;
  } cases[] = {
      {"procedure on line 0", bytes({0xFF, 0, 0}), 900},
      {"procedure beyond the last line", bytes({0xFF, 9, 0}), 900},
      {"procedure on line 65535", bytes({0xFF, 0xFF, 0xFF, '1'}), 900},
      {"procedure record without its reference", bytes({0xFF, 1}), 900},
      {"procedure record after CASE without its reference", bytes({0x81, '1', ':', 0xFF}), 900},
      {"user function on a line that is no DEF", bytes({0x40, '@', 0xFF, 1, 0, ')'}), 101},
      {"user function beyond the last line", bytes({0x40, '@', 0xFF, 0x10, 0x27, ')'}), 101},
      {"user function reference cut short", bytes({0x40, '@', 0xFF, 1}), 101},
      {"no function token", bytes({0x40, '@', '0', '1', ')'}), 101},
      {"CASE and CASENOT as statements", bytes({0x82, '0', ':', 0x81, '1'}), 900},
  };
  for (const auto& c : cases) {
    testing::Session t(FrontEnd::Compiled);
    t.load_lines({"", bytes({0xEF, '-', '1'}), c.record, print_x});
    EXPECT_EQ(t.run().out, "x\n") << c.name;
    EXPECT_EQ(t.e.last_error, c.error) << c.name;
    EXPECT_EQ(t.e.call_depth, 0) << c.name;
  }
}

// ELSE, GOTO and PROC left unhandled after their error end in a call of a
// procedure of their name, as in a source program.
TEST(CompiledRun, UnhandledStatementsAfterTheirError) {
  for (const char* source : {"SETERRORLEVEL -1\nELSE\nPRINT 1\n", "SETERRORLEVEL -1\nGOTO \"nix\"\nPRINT 1\n",
                             "SETERRORLEVEL -1\nPROC P\nPRINT 1\n"}) {
    for (FrontEnd fe : {FrontEnd::Source, FrontEnd::Compiled}) {
      testing::Session t(fe);
      compiled_test::Compiled c = compiled_test::compile(source);
      t.load_lines(fe == FrontEnd::Compiled ? c.records : load_source(source, kMaxLines).lines);
      EXPECT_EQ(t.run().out, "") << source;
      EXPECT_EQ(t.e.last_error, 102) << source;
      EXPECT_EQ(t.e.call_depth, 1) << source;
    }
  }
}

TEST(CompiledRun, WhereTheRuntimeDiffers) {
  // WINDOW does nothing in a compiled program.
  for (FrontEnd fe : {FrontEnd::Source, FrontEnd::Compiled}) {
    testing::Session t(fe, testing::Screen::Grid);
    const char* source = "PRINT \"x\"\nWINDOW 1,1,80,25\n";
    t.load_lines(fe == FrontEnd::Compiled ? compiled_test::compile(source).records
                                          : load_source(source, kMaxLines).lines);
    t.run();
    EXPECT_EQ(t.con.row_text(1)[0], fe == FrontEnd::Compiled ? 'x' : ' ');
  }
  // An ELSEIF condition met by the scan of a false IFNOT is read as stored,
  // without upper-casing its literals.
  const char* elseif = "DECLARE A$\nLET A$ = \"ab\"\nIFNOT 1\nELSEIF @EQU$(A$,\"ab\")\nPRINT \"ja\"\nENDIF\n";
  EXPECT_EQ(run_source(elseif).out, "");
  EXPECT_EQ(run_compiled(elseif).out, "ja\n");
}

TEST(CompiledRun, RecursiveUserFunctionStops) {
  // Without the limit, the nesting would run until the stack is exhausted.
  Outcome o = run_compiled("DEF @F(0) @NOT(@F())\nPRINT @F()\n");
  EXPECT_EQ(o.code, 2);
  EXPECT_EQ(o.err, "FEHLER!\nZu tiefe GOSUB/PROC-Verschachtelung!\n     2 !\n");
}

}  // namespace
}  // namespace veldar

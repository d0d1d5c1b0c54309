// Random programs built from the language's statements and fragments of
// their arguments: the interpreter must neither crash nor leave its stacks
// and line table, whatever the program does. The session's watchdog ends
// programs that loop.
#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "harness.hpp"

using namespace veldar;

namespace {

const char* const kStatements[] = {
    "IF", "IFNOT", "ELSE", "ELSEIF", "ENDIF", "WHILE", "WHILENOT", "WEND", "GOTO", "GOSUB", "RETURN",
    "ENDPROC", "PROC", "END", "CASE", "CASENOT", "DECLARE", "LET", "INC", "DEC", "ADD", "SUB",
    "DIM", "DISPOSE", "BYTE", "WORD", "STRING", "DIM%", "DIM$", "LIST%", "LIST$", "PARAMETERS",
    "PRINT", "DECIMALS", "NUMWIDTH", "STRWIDTH", "SETERRORLEVEL", "REM", "DEF", "@", "P", "Q",
    "TRACEOFF", "OUTP", "L1:", "L2:",
};
const char* const kPieces[] = {
    "A%", "B$", "C#", "D!", "E&", "1", "0", "-1", "70000", "3.5", "\"L1\"", "\"l2\"", "\"x,y\"", ",", "=",
    ":", ";", "(", ")", "'", "\"", "@ADD(", "@LT(A%,3)", "@Q(", "@$(1)", "@%(9)", "@LIST%(", "@BYTE(C#,",
    "@STRING$(C#,0)", "@IF(", " ", "\\", "$FF", "%ERROR", "%FOO", "99999999999", "P", "@P(1)",
};

std::string random_program(std::mt19937& rng) {
  auto pick = [&](auto& table) { return std::string(table[rng() % (sizeof table / sizeof table[0])]); };
  std::string prog = rng() % 4 ? "SETERRORLEVEL -1\n" : "";
  int lines = 1 + static_cast<int>(rng() % 20);
  for (int i = 0; i < lines; ++i) {
    std::string line = pick(kStatements);
    if (line == "DEF") line += " @P(" + std::to_string(rng() % 3) + ")";
    int pieces = static_cast<int>(rng() % 6);
    if (pieces) line += " ";
    for (int k = 0; k < pieces; ++k) line += pick(kPieces);
    prog += line + "\n";
  }
  return prog;
}

TEST(DispatcherFuzz, RandomProgramsNeverCrash) {
  std::mt19937 rng(20261216);
  // How the runs ended: the generator must reach every way a program ends,
  // or the fuzz would test less than it seems to.
  int ended = 0, fatal = 0, looped = 0;
  for (int n = 0; n < 1500; ++n) {
    std::string prog = random_program(rng);
    SourceProgram p = load_source(prog, kMaxLines);
    if (p.error) continue;
    veldar::testing::Session t;
    t.load_lines(std::move(p.lines));
    veldar::testing::Outcome o = t.run(std::chrono::milliseconds(100), /*may_loop=*/true);
    (o.timed_out ? looped : o.code ? fatal : ended)++;
    EXPECT_GE(t.e.cur_line, 0) << prog;
    EXPECT_LE(t.e.cur_line, t.e.line_count()) << prog;
    EXPECT_LE(t.e.call_depth, Engine::kMaxDepth) << prog;
  }
  EXPECT_GT(ended, 0);
  EXPECT_GT(fatal, 0);
  EXPECT_GT(looped, 0);
}

}  // namespace

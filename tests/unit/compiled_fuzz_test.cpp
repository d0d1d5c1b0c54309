// Random and damaged compiled programs through the runtime's loader and
// dispatcher, and random source lines through the compiler: nothing may
// crash or read outside the line table (run under the sanitizers). Fixed
// seeds, so a failure repeats.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <unistd.h>

#include "../fuzz/guard.hpp"
#include "compiled_support.hpp"

namespace veldar {
namespace {

namespace fs = std::filesystem;

// Each fuzzed program first passes through guard::neutralise_records, then runs with the keys
// "ab\r" queued for WAITKEY and INPUT. The run is bounded to 20 milliseconds, with may_loop set so
// that a random program that never ends is accepted rather than counted as a failure.
void run_lines(std::vector<std::string> lines) {
  guard::neutralise_records(lines);
  testing::Session t(FrontEnd::Compiled);
  t.keys.push("ab\r");
  t.load_lines(std::move(lines));
  t.run(std::chrono::milliseconds(20), /*may_loop=*/true);
}

// The file is read as the runtime reads it. A file the reader rejects is never run, so only
// damaged files that still load reach the dispatcher.
void run_file(std::string_view file) {
  LoadedProgram p = read_program(file);
  if (!p.error) run_lines(std::move(p.lines));
}

// The fuzz runs in an empty folder of its own.
class CompiledFuzz : public ::testing::Test {
 protected:
  // The folder name carries the process id, so test processes running side by side get separate
  // folders. Any file a random program creates lands in this folder.
  void SetUp() override {
    old_ = fs::current_path();
    dir_ = fs::temp_directory_path() / ("veldar-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    fs::current_path(dir_);
  }
  // The old working folder is restored before the fuzz folder is removed, so the process is never
  // left inside a deleted folder.
  void TearDown() override {
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  fs::path old_, dir_;
};

// Every seed must compile cleanly; the test asserts this. Together the seeds cover blocks,
// procedures, user functions, lists and bytes, and key input.
const char* const kSeedPrograms[] = {
    "DECLARE I%, S$\nWHILE @LT(I%,3)\nINC I%\nIF @EQU(I%,2)\nPRINT \"zwei\"\nELSEIF @EQU(I%,3)\nPRINT I%;S$\n"
    "ELSE\nPRINT %ERROR\nENDIF\nWEND\n",
    "PROC P\nPARAMETERS A%, B$\nPRINT A%,B$\nRETURN @ADD(A%,1)\nENDPROC\nP 1,\"x\"\nCASE @%(0): P 2\n"
    "CASENOT 0: P\nGOSUB \"L\"\nEND\nL:\nRETURN\n",
    "DEF @F(1) @MUL(@!(1),2)\nDEF @G(0) @F(@F(1))\nPRINT @G(), @F(@G()); $ff\nSETERRORLEVEL -1\n"
    "PRINT @DIV(1,0);%ERRNUMBER\nGOTO \"nix\"\n",
    "DIM% 5\nLIST% 1 = 7\nPRINT @LIST%(1)\nDECLARE A#\nDIM A#, 10\nBYTE A#, 1 = 65\nPRINT @BYTE(A#,1)\n"
    "DECLARE T$\nLET T$ = @MID$(\"Hallo\",2,3)\nPRINT @LEN(T$);@UPPER$(T$)\nWAITKEY\nINPUT T$\n",
};

TEST_F(CompiledFuzz, DamagedAndRandomProgramsNeverCrash) {
  // A fixed seed makes every round repeat exactly, so a failure can be reproduced.
  std::mt19937 rng(20260417);
  // pick returns a value in [0, n); n must be positive, or the modulo divides by zero.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  std::vector<std::string> seeds;
  for (const char* s : kSeedPrograms) {
    compiled_test::Compiled c = compiled_test::compile(s);
    ASSERT_EQ(c.error, "") << s;
    const uint8_t mask_seed[kMaskSeedSize] = {7, 0x5A, 0x01, 9, 9, 9, 9, 9, 9, 9, 9};
    // Each seed program yields two files, one plain and one masked, so damage also hits the
    // unmasking path.
    seeds.push_back(compiled_test::file_of(c.records));
    seeds.push_back(compiled_test::file_of(c.records, mask_seed));
  }
  // Bytes that steer the scanner: tokens, references, delimiters, quotes.
  const std::string alphabet = compiled_test::bytes(
      {'@', 0xFF, 0xFF, 0, 1, 2, 3, ' ', '\t', '(', ')', ')', ',', ';', ':', '"', '\'', '=', '#', '-', '.', '1', '0',
       '9', 'A', 'b', '%', '$', '&', '!', 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x88, 0x8A, 0x8B, 0x8C, 0x8D, 0x8E,
       0x8F, 0x94, 0x95, 0xA2, 0xA3, 0xBB, 0xBF, 0xC4, 0xC8, 0xCC, 0xCE, 0xD0, 0xEF, 0xF3, 0xFE, 0x21, 0x24, 0x25,
       0x26, 0x91, 0x96, 0x99, 0xC8, 0x40, 0x27});
  // Bytes listed twice in the alphabet, such as 0xFF and ')', are drawn twice as often.
  auto letter = [&] { return alphabet[static_cast<std::size_t>(pick(static_cast<int>(alphabet.size())))]; };
  auto random_record = [&] {
    std::string r;
    for (int n = pick(12); n > 0; --n) r.push_back(letter());
    // About one record in 20 gets a run of up to 249 copies of one byte, which makes long records.
    if (pick(20) == 0) r.append(static_cast<std::size_t>(pick(250)), letter());
    return r;
  };

  // Even rounds damage a seed file; odd rounds build files from random records.
  for (int round = 0; round < 2000; ++round) {
    std::string file;
    if (round % 2 == 0) {
      // A damaged copy of a real program: bytes changed, inserted, removed
      // or cut off anywhere, header and length bytes included.
      file = seeds[static_cast<std::size_t>(pick(static_cast<int>(seeds.size())))];
      // One to six changes are made. The loop stops once the file is empty, because pick(0) would
      // divide by zero.
      for (int m = pick(6) + 1; m > 0 && !file.empty(); --m) {
        std::size_t at = static_cast<std::size_t>(pick(static_cast<int>(file.size())));
        switch (pick(5)) {
          case 0: file[at] = static_cast<char>(rng()); break;
          case 1: file[at] = letter(); break;
          case 2: file.insert(at, 1, static_cast<char>(rng())); break;
          case 3: file.erase(at, 1); break;
          // Case 4 cuts the file off at the chosen position.
          default: file.resize(at); break;
        }
      }
    } else {
      // Random records, plain or masked.
      // Half of them ignore errors, so that the run goes on after each.
      std::vector<std::string> lines(1);
      // The lines vector starts with one empty element because file_of skips index 0.
      if (pick(2)) lines.push_back(compiled_test::bytes({0xEF, '-', '1'}));
      for (int n = pick(8) + 1; n > 0; --n) lines.push_back(random_record());
      uint8_t mask_seed[kMaskSeedSize];
      for (auto& b : mask_seed) b = static_cast<uint8_t>(rng());
      // The random mask seed is used for half of the files; the other half stay plain.
      file = compiled_test::file_of(lines, pick(2) ? mask_seed : nullptr);
    }
    run_file(file);
  }
}

TEST_F(CompiledFuzz, RandomSourceLinesCompileSafely) {
  std::mt19937 rng(4711);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const char* const pieces[] = {
      "PRINT ", "IF ", "IFNOT ", "ELSEIF ", "ELSE", "ENDIF", "WHILE ", "WEND", "CASE ", "CASENOT ", ": ", ":",
      "@ADD(", "@NOT(", "@$(", "@F(", "@F (", "@", "DEF @F(", "PROC P", "P ", "ENDPROC", "RETURN ", "GOTO ",
      "GOSUB ", "L:", "\"", "\"x y\"", "(", ")", ",", ";", "'", " ", "\t", "%ERROR", "%error", "$DRIVE", "$ff",
      "$FG", "%", "$", "&", "!", "A%", "B$", "1", "0", "-2.5", "REM ", "DECLARE A%, B$", "LET A% = ", "INC A%",
      "SETERRORLEVEL -1", "$P+", "\\", "\xE4", "LIST ", "LIST% ", "%HDC2", "TRACEON",
  };
  const int n_pieces = static_cast<int>(std::size(pieces));
  for (int round = 0; round < 1500; ++round) {
    // Half of the sources begin with SETERRORLEVEL -1, so a run goes on past its errors.
    std::string source = pick(2) ? "SETERRORLEVEL -1\n" : "";
    for (int l = pick(8) + 1; l > 0; --l) {
      // k counts down to 0 inclusive, so each line gets 1 to 8 pieces.
      for (int k = pick(8); k >= 0; --k) source += pieces[pick(n_pieces)];
      source += '\n';
    }
    compiled_test::Compiled c = compiled_test::compile(source);
    // Sources the loader or compiler rejects are skipped; only accepted output is checked and run.
    if (c.load_error || c.failed_line) continue;
    // Every compiled record must stay within 255 bytes before it is written into a file.
    for (const auto& r : c.records) ASSERT_LE(r.size(), 255u);
    LoadedProgram p = read_program(compiled_test::file_of(c.records));
    if (!p.error) run_lines(std::move(p.lines));
  }
}

}  // namespace
}  // namespace veldar

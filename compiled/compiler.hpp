// Translation of a loaded source program (the line table of the source
// loader) into compiled lines: command words, function names and system
// variable names become tokens, calls of procedures and user functions
// become line references, blanks and trailing comments go.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace veldar {

// Highest line number the compiler accepts (line references are 16-bit).
inline constexpr int kMaxCompiledLines = 9999;

// Banner printed after a successful compilation.
inline constexpr std::string_view kCompilerBanner = "KTW-VELDAR COMPILER 4.0";

class Compiler {
 public:
  // `lines` as the source loader returns them (lines[0] unused).
  explicit Compiler(const std::vector<std::string>& lines);

  int line_count() const { return static_cast<int>(lines_.size()) - 1; }

  // Compiles line i (1 to line_count) into `out` (at most 255 bytes). On a
  // compile error returns false and leaves the whole error line in `error`.
  bool compile_line(int i, std::string& out, std::string& error) const;

 private:
  bool compile_args(std::string_view a, int line, std::string& out, std::string& error) const;
  int first_proc(const std::string& name) const;
  int first_def(const std::string& at_name) const;

  const std::vector<std::string>& lines_;
  std::unordered_map<std::string, int> procs_;  // PROC name -> first line
  std::unordered_map<std::string, int> defs_;   // "@NAME" of a DEF -> first line
};

}  // namespace veldar

// Helpers for the tests of compiled programs: compiling a program text into
// records or a whole file, and running a program through either front end
// with a console that records what a user sees in stream mode.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "compiled/compiler.hpp"
#include "compiled/format.hpp"
#include "terminal/backends.hpp"
#include "engine/engine.hpp"
#include "engine/loader.hpp"
#include "harness.hpp"

namespace veldar::compiled_test {

// Bytes from a list of values, so that tables can mix text and codes.
inline std::string bytes(std::initializer_list<int> v) {
  std::string s;
  for (int c : v) s.push_back(static_cast<char>(c));
  return s;
}

struct Compiled {
  std::vector<std::string> records;  // records[0] unused
  bool masked = false;
  int load_error = 0;
  int failed_line = 0;  // line of the compile error, 0 for none
  std::string error;    // the compile error line
};

inline Compiled compile(std::string_view source) {
  Compiled c;
  SourceProgram p = load_source(source, kMaxCompiledLines);
  c.load_error = p.error;
  c.masked = p.masked;
  if (p.error) return c;
  Compiler comp(p.lines);
  c.records.emplace_back();
  for (int i = 1; i <= comp.line_count(); ++i) {
    std::string rec;
    if (!comp.compile_line(i, rec, c.error)) {
      c.failed_line = i;
      return c;
    }
    c.records.push_back(rec);
  }
  return c;
}

// The whole compiled file; masked with `seed` when it is given.
inline std::string file_of(const std::vector<std::string>& records, const uint8_t* seed = nullptr) {
  ProgramWriter w(make_header(seed));
  for (std::size_t i = 1; i < records.size(); ++i) w.add_line(records[i]);
  return w.bytes();
}

using veldar::testing::CaptureBackend;
using veldar::testing::Outcome;
using veldar::testing::run_lines;

inline Outcome run_source(std::string_view source, std::string_view keys = {}) {
  return veldar::testing::run_program(source, keys);
}

// Compiles, writes the file (masked with `seed` when given), reads it back
// as the runtime does and runs it.
inline Outcome run_compiled(std::string_view source, std::string_view keys = {}, const uint8_t* seed = nullptr) {
  Compiled c = compile(source);
  if (c.load_error || c.failed_line) return {"", c.error, -1};
  LoadedProgram p = read_program(file_of(c.records, seed));
  if (p.error) return {"", std::to_string(p.error), -1};
  return run_lines(std::move(p.lines), FrontEnd::Compiled, keys);
}

}  // namespace veldar::compiled_test

// Running random programs without letting them touch the machine: the
// statements and functions that work on files, folders, processes or
// tables are taken out, by their byte in compiled lines and by their name
// in source text, and every run has a time limit. Used by the fuzz targets
// and the fuzz tests; needs no test framework.
#pragma once

#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "../unit/watchdog.hpp"
#include "terminal/backends.hpp"
#include "engine/engine.hpp"
#include "engine/registry.hpp"
#include "programs/language.hpp"
#include "base/text.hpp"

namespace veldar::guard {

// Bytes that select statements or functions working on files, folders,
// processes or tables: the tokens of the rows marked so in the command and
// function tables.
inline bool touches_system(uint8_t b) {
  static const std::array<bool, 256> bytes = [] {
    std::array<bool, 256> t{};
    for (std::size_t i = 0; i < kCmdCount; ++i)
      if (const NameRow& r = command_row(static_cast<Cmd>(i)); r.system && r.token) t[r.token] = true;
    for (std::size_t i = 0; i < kFnCount; ++i)
      if (const NameRow& r = function_row(static_cast<Fn>(i)); r.system && r.token) t[r.token] = true;
    return t;
  }();
  return bytes[b];
}

// Replaces those bytes in the lines of a compiled program.
inline void neutralise_records(std::vector<std::string>& lines) {
  for (auto& l : lines)
    for (char& c : l)
      if (touches_system(static_cast<uint8_t>(c))) c = '1';
}

// The same for source text: every name of such a statement or function
// (in any letter case) loses its first letter to an "X", and "$I " lines
// include nothing.
inline void neutralise_source(std::string& text) {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> v;
    for (std::size_t i = 0; i < kCmdCount; ++i)
      if (const NameRow& r = command_row(static_cast<Cmd>(i)); r.system) v.emplace_back(r.name);
    for (std::size_t i = 0; i < kFnCount; ++i)
      if (const NameRow& r = function_row(static_cast<Fn>(i)); r.system) v.emplace_back(r.name);
    v.emplace_back("$I ");
    return v;
  }();
  std::string upper = plain_upper(text);
  for (const std::string& n : names)
    for (std::size_t at = upper.find(n); at != std::string::npos; at = upper.find(n, at + 1))
      text[at] = upper[at] = 'X';
}

// A console that drops all output.
class NullBackend : public ConsoleBackend {
 public:
  bool is_stream() const override { return true; }
  void program_text(std::string_view) override {}
  void program_newline() override {}
  void message_lines(const std::vector<std::string_view>&) override {}
};

// Runs a line table (compiled lines must have been neutralised) with a few
// keys to read and a time limit; errors and loops end the run quietly.
inline void run(std::vector<std::string> lines, FrontEnd fe,
                std::chrono::milliseconds limit = std::chrono::milliseconds(20)) {
  static volatile std::sig_atomic_t stop = 0;
  static testing::Watchdog watchdog(stop);
  NullBackend out;
  KeyQueue keys;
  keys.push("ab\r");
  Console con(out, keys);
  con.set_interrupt_flag(&stop);
  Engine e(con, language(), fe);
  e.set_interrupt_flag(&stop);
  e.load_lines(std::move(lines));
  watchdog.arm(limit);
  try {
    e.run();
  } catch (const ExitRequest&) {
  } catch (const Interrupted&) {
  }
  watchdog.disarm();
  e.release();
}

}  // namespace veldar::guard

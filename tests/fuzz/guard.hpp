// Running random programs without letting them touch the machine: the
// statements and functions that work on files, folders, processes or
// tables are taken out, by their byte in compiled lines and by their name
// in source text, and every run has a time limit. Used by the fuzz targets
// and the fuzz tests; needs no test framework.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "../unit/watchdog.hpp"
#include "console/backends.hpp"
#include "engine/engine.hpp"
#include "engine/registry.hpp"
#include "engine/text.hpp"

namespace veldar::guard {

// Bytes that select statements or functions working on files, folders,
// processes or tables.
inline bool touches_system(uint8_t b) {
  switch (b) {
    case 0x66: case 0x70: case 0x71: case 0x72: case 0x73: case 0x75:  // SETFATTR .. FILEMODE
    case 0x92: case 0x93: case 0xD4:                                    // SHELL, RUN, COPY
    case 0xDF: case 0xE0: case 0xE1:                                    // CHDIR, MKDIR, RMDIR
    case 0xE5: case 0xE6: case 0xE7: case 0xE8: case 0xE9: case 0xEA: case 0xEB: case 0xEC:
    case 0xF8: case 0xF9:                                               // DBCREATEINDEX, DBCREATE
    case 0xD2:                                                          // @DBOPEN
      return true;
    default:
      return false;
  }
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
    for (std::size_t i = 0; i < kCmdCount; ++i) {
      const NameRow& r = command_row(static_cast<Cmd>(i));
      // ADD shares its byte with @DBOPEN and is harmless as a statement.
      if (r.token && touches_system(r.token) && !r.name.empty() && r.name != "ADD") v.emplace_back(r.name);
    }
    for (std::size_t i = 0; i < kFnCount; ++i) {
      const NameRow& r = function_row(static_cast<Fn>(i));
      if (r.token == 0xD2) v.emplace_back(r.name);
    }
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
  Engine e(con, fe);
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

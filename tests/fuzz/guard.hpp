// Running random programs without letting them touch the machine: the
// statements and functions that work on files, folders, processes or
// tables are taken out, by their byte in compiled lines and by their name
// in source text, and every run has a time limit. A run confined to a
// scratch folder (confine.hpp) may keep its file and table statements:
// then only the statements that start processes or make, remove or change
// folders are taken out. Used by the fuzz targets and the fuzz tests; needs
// no test framework.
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

// What the neutralisers take out: every statement and function marked as
// working on files, folders, processes or tables, or (for runs confined to
// a scratch folder) only those that start processes or work on folders.
enum class Keep { Nothing, FilesAndTables };

// The statements a confined run still loses.
inline bool process_or_folder(Cmd c) {
  return c == Cmd::SHELL || c == Cmd::RUN || c == Cmd::CHDIR || c == Cmd::MKDIR || c == Cmd::RMDIR;
}

// Bytes that select statements or functions to be taken out: the tokens
// of the rows marked in the command and function tables.
inline bool touches_system(uint8_t b, Keep keep = Keep::Nothing) {
  static const auto table = [](Keep k) {
    std::array<bool, 256> t{};
    for (std::size_t i = 0; i < kCmdCount; ++i)
      if (const NameRow& r = command_row(static_cast<Cmd>(i));
          r.system && r.token && (k == Keep::Nothing || process_or_folder(static_cast<Cmd>(i))))
        t[r.token] = true;
    for (std::size_t i = 0; i < kFnCount; ++i)
      if (const NameRow& r = function_row(static_cast<Fn>(i)); r.system && r.token && k == Keep::Nothing)
        t[r.token] = true;
    return t;
  };
  static const std::array<bool, 256> all = table(Keep::Nothing), confined = table(Keep::FilesAndTables);
  return (keep == Keep::Nothing ? all : confined)[b];
}

// Replaces those bytes in the lines of a compiled program.
inline void neutralise_records(std::vector<std::string>& lines, Keep keep = Keep::Nothing) {
  for (auto& l : lines)
    for (char& c : l)
      if (touches_system(static_cast<uint8_t>(c), keep)) c = '1';
}

// The same for source text: every name of such a statement or function
// (in any letter case) loses its first letter to an "X", and "$I " lines
// include nothing.
inline void neutralise_source(std::string& text, Keep keep = Keep::Nothing) {
  static const auto list = [](Keep k) {
    std::vector<std::string> v;
    for (std::size_t i = 0; i < kCmdCount; ++i)
      if (const NameRow& r = command_row(static_cast<Cmd>(i));
          r.system && (k == Keep::Nothing || process_or_folder(static_cast<Cmd>(i))))
        v.emplace_back(r.name);
    for (std::size_t i = 0; i < kFnCount; ++i)
      if (const NameRow& r = function_row(static_cast<Fn>(i)); r.system && k == Keep::Nothing)
        v.emplace_back(r.name);
    v.emplace_back("$I ");
    return v;
  };
  static const std::vector<std::string> all = list(Keep::Nothing), confined = list(Keep::FilesAndTables);
  std::string upper = plain_upper(text);
  for (const std::string& n : keep == Keep::Nothing ? all : confined)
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

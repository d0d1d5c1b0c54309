// Runs a program in a fresh engine whose console records what a user would
// see in stream mode: program text, and message boxes as lines.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "console/backends.hpp"
#include "engine/engine.hpp"
#include "engine/loader.hpp"

namespace veldar::testing {

class CaptureBackend : public ConsoleBackend {
 public:
  bool is_stream() const override { return true; }
  void program_text(std::string_view s) override { out.append(s); }
  void program_newline() override { out.push_back('\n'); }
  void message_lines(const std::vector<std::string_view>& lines) override {
    for (auto l : lines) {
      err.append(l);
      err.push_back('\n');
    }
  }
  std::string out, err;
};

struct Outcome {
  std::string out;  // standard output (Latin-1)
  std::string err;  // message box lines; the load error number when loading failed
  int code = 0;     // 0, the code of ExitRequest, or 1 for a load error
  bool operator==(const Outcome&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  return os << "{out=\"" << o.out << "\", err=\"" << o.err << "\", code=" << o.code << "}";
}

// Runs the lines of a line table in an engine of the given front end.
inline Outcome run_lines(std::vector<std::string> lines, FrontEnd fe, std::string_view keys = {},
                         std::vector<std::string> argv = {}) {
  CaptureBackend out;
  KeyQueue kq;
  kq.push(keys);
  Console con(out, kq);
  Engine e(con, fe);
  if (!argv.empty()) e.set_arguments(std::move(argv));
  Outcome o;
  e.load_lines(std::move(lines));
  try {
    e.run();
  } catch (const ExitRequest& x) {
    o.code = x.code;
  }
  o.out = out.out;
  o.err = out.err;
  return o;
}

// Loads a source program (include files from the current folder) and runs it.
inline Outcome run_program(std::string_view source, std::string_view keys = {},
                           std::vector<std::string> argv = {}) {
  SourceProgram p = load_source(source, kMaxLines);
  if (p.error) return {"", std::to_string(p.error), 1};
  return run_lines(std::move(p.lines), FrontEnd::Source, keys, std::move(argv));
}

}  // namespace veldar::testing

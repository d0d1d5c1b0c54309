// Runs a program text in a fresh engine whose console records what a user
// would see in stream mode: program text, and message boxes as lines.
#pragma once

#include <string>
#include <vector>

#include "console/backends.hpp"
#include "engine/engine.hpp"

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
  std::string out;   // standard output (Latin-1)
  std::string err;   // message box lines
  int code = 0;      // 0, or the code of ExitRequest
};

inline Outcome run_program(std::string_view source, std::string_view keys = {},
                           FrontEnd fe = FrontEnd::Source) {
  CaptureBackend out;
  KeyQueue kq;
  kq.push(keys);
  Console con(out, kq);
  Engine e(con, fe);
  Outcome o;
  int err = e.load_text(source);
  if (err) {
    o.code = 1;
    o.err = std::to_string(err);
    return o;
  }
  try {
    e.run();
  } catch (const ExitRequest& x) {
    o.code = x.code;
  }
  o.out = out.out;
  o.err = out.err;
  return o;
}

}  // namespace veldar::testing

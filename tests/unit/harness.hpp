// The one way tests hold an engine: a Session with a console that records
// what a user would see (stream mode: program text and message box lines;
// screen mode: the 80x25 grid), scripted keys, and a watchdog that ends a
// run through the interrupt flag when it does not end by itself, so that a
// fault which makes a program loop fails its test instead of hanging the
// suite.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "terminal/backends.hpp"
#include "engine/engine.hpp"
#include "programs/language.hpp"
#include "engine/loader.hpp"
#include "watchdog.hpp"

namespace veldar::testing {

// Program text and message box lines as stream mode writes them; in screen
// mode the console draws into its grid instead.
class CaptureBackend : public ConsoleBackend {
 public:
  explicit CaptureBackend(bool stream = true) : stream_(stream) {}
  bool is_stream() const override { return stream_; }
  void program_text(std::string_view s) override { out.append(s); }
  void program_newline() override { out.push_back('\n'); }
  void message_lines(const std::vector<std::string_view>& lines) override {
    for (auto l : lines) {
      err.append(l);
      err.push_back('\n');
    }
  }
  std::string out, err;

 private:
  bool stream_;
};

struct Outcome {
  std::string out;  // standard output (Latin-1)
  std::string err;  // message box lines; the load error number when loading failed
  int code = 0;     // 0, the code of ExitRequest, or 1 for a load error
  bool timed_out = false;
  bool operator==(const Outcome&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  return os << "{out=\"" << o.out << "\", err=\"" << o.err << "\", code=" << o.code
            << (o.timed_out ? ", timed out" : "") << "}";
}

enum class Screen : bool { Stream, Grid };

class Session {
 public:
  static constexpr std::chrono::milliseconds kLimit{10000};

  // `registry`: the language, or a test's own.
  explicit Session(FrontEnd fe = FrontEnd::Source, Screen screen = Screen::Stream,
                   const Registry& registry = language())
      : out(screen == Screen::Stream), con(out, keys), e(con, registry, fe), watchdog_(stop_) {
    con.set_interrupt_flag(&stop_);
    e.set_interrupt_flag(&stop_);
  }

  // --- program ---
  // Loads a source program (include files from the current folder); the
  // load error number or 0.
  int load(std::string_view source) { return e.load_text(source); }
  void load_lines(std::vector<std::string> lines) { e.load_lines(std::move(lines)); }
  // Runs the loaded program. A run that is still going after `limit` is
  // stopped and fails the test unless `may_loop` says that is expected.
  Outcome run(std::chrono::milliseconds limit = kLimit, bool may_loop = false) {
    Outcome o;
    watchdog_.arm(limit);
    try {
      e.run();
    } catch (const ExitRequest& x) {
      o.code = x.code;
    } catch (const Interrupted&) {
      o.timed_out = true;
    }
    o.timed_out = watchdog_.disarm() || o.timed_out;
    if (o.timed_out && !may_loop) ADD_FAILURE() << "the program did not end within the time limit";
    code = o.code;
    o.out = out.out;
    o.err = out.err;
    return o;
  }
  // Loads and runs a source program.
  Outcome run(std::string_view source) {
    int err = load(source);
    if (err) return {"", std::to_string(err), 1};
    return run();
  }

  // --- single expressions ---
  // Scans one argument in a fresh argument text and leaves its value in
  // e.cur; a fatal error leaves the value kind None and sets `code`.
  const Value& eval(std::string_view expr, int terminator = ' ') {
    text_.assign(expr.data(), expr.size());
    e.set_args(text_);
    code = 0;
    try {
      e.scan(terminator);
    } catch (const ExitRequest& x) {
      code = x.code;
      e.cur.kind = Kind::None;
    }
    return e.cur;
  }
  std::string text(std::string_view expr) { return std::string(eval(expr).t()); }

  // --- inspection ---
  int var_int(std::string_view name) { return e.vars.int_at(e.find_var(name)); }
  int32_t var_long(std::string_view name) { return e.vars.long_at(e.find_var(name)); }
  double var_float(std::string_view name) { return e.vars.float_at(e.find_var(name)); }
  std::string var_str(std::string_view name) { return e.vars.str_at(e.find_var(name)).str(); }
  // A screen row without its trailing blanks.
  std::string row(int r) {
    std::string s = con.row_text(r);
    return s.substr(0, s.find_last_not_of(' ') + 1);
  }

  CaptureBackend out;
  KeyQueue keys;
  Console con;
  Engine e;
  int code = 0;  // exit code of the last run or fatal evaluation

 private:
  volatile std::sig_atomic_t stop_ = 0;
  Watchdog watchdog_;
  std::string text_;
};

// Runs the lines of a line table in a fresh session of the given front end.
inline Outcome run_lines(std::vector<std::string> lines, FrontEnd fe, std::string_view keys = {},
                         std::vector<std::string> argv = {}) {
  Session s(fe);
  s.keys.push(keys);
  if (!argv.empty()) s.e.set_arguments(std::move(argv));
  s.load_lines(std::move(lines));
  return s.run();
}

// Loads a source program (include files from the current folder) and runs it.
inline Outcome run_program(std::string_view source, std::string_view keys = {},
                           std::vector<std::string> argv = {}) {
  SourceProgram p = load_source(source, kMaxLines);
  if (p.error) return {"", std::to_string(p.error), 1};
  return run_lines(std::move(p.lines), FrontEnd::Source, keys, std::move(argv));
}

}  // namespace veldar::testing

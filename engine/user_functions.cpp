// User functions defined with DEF: a call binds its arguments to the
// parameter slots and evaluates the definition's body (built-in functions
// run from the argument scanner, which applies the result fix-up).
#include "engine/engine.hpp"
#include "engine/scan_cache.hpp"

namespace veldar {

// The text after the "(" of a definition: "count) body". In a source line
// it follows "DEF " and the name; in a compiled one the first five bytes
// (the DEF token, "@", the user call token and the line reference). Found
// once per line.
std::string_view Engine::definition_text(int def_line) {
  std::string_view def = line(def_line);
  uint8_t& at = def_offset_[def_line];
  if (at == 0) {
    std::size_t off;
    if (front_end_ == FrontEnd::Source) {
      std::string_view rest = trim(def.substr(def.size() >= 4 ? 4 : def.size()));
      std::size_t p = rest.find('(');
      off = static_cast<std::size_t>(rest.data() - def.data()) + (p == std::string_view::npos ? rest.size() : p + 1);
    } else {
      off = def.size() >= 5 ? 5 : def.size();
    }
    at = static_cast<uint8_t>(off + 1);
  }
  return def.substr(at - 1u);
}

void Engine::call_user_function(int def_line) {
  // Calls nest inside one line, so the interrupt is checked here as well as
  // between lines: a function calling itself twice in its body, with the
  // depth error ignored, would otherwise run for ever.
  if (interrupt_ && *interrupt_) throw Interrupted{};
  // A function that keeps calling itself stops at a depth limit, or earlier
  // when half of the stack is used (a body may nest many calls).
  char here;
  if (user_function_depth_ >= kMaxUserFunctionDepth ||
      (stack_base_ && static_cast<std::size_t>(stack_base_ - &here) > stack_budget_)) {
    raise_error(114);
    return;
  }
  struct Depth {
    int& d;
    explicit Depth(int& n) : d(n) { ++d; }
    ~Depth() { --d; }
  } depth(user_function_depth_);
  // The definition: "@NAME(count) body" after "DEF " in a source line, or
  // after the DEF token, "@", the user call token and the line reference in a
  // compiled one.
  std::string_view after_paren = definition_text(def_line);
  ArgText caller = args;
  set_args(after_paren);
  scan(')');
  int count = cur.i;
  ArgText body = args;
  args = caller;
  if (count < 0 || count > 8) {
    raise_error(211);
    return;  // when the program goes on, the function is not evaluated
  }
  for (int k = 1; k <= count; ++k) {
    std::size_t mark = save_params();
    scan_any(k < count ? ',' : ')');
    restore_params(mark);
    set_param(k, cur);
  }
  caller = args;
  args = body;
  scan(' ');
  args = caller;
}

}  // namespace veldar

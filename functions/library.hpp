// What the function groups share: their registration and small helpers for
// reading arguments.
#pragma once

#include "engine/engine.hpp"
#include "engine/scan_cache.hpp"

namespace veldar {

void register_arithmetic(Registry& r);
void register_system_variables(Registry& r);
void register_string_functions(Registry& r);
void register_math_functions(Registry& r);
void register_keyboard_functions(Registry& r);
void register_date_functions(Registry& r);


// Reads the next argument (terminator "," or ")") and keeps its numbers.
inline Num read_num(Engine& e, int terminator, Expect type = Expect::Any) {
  if (type == Expect::Any)
    e.scan_any(terminator);
  else
    e.scan(terminator, type);
  return {e.cur.kind, e.cur.i, e.cur.l, e.cur.f};
}

// Reads the next argument and keeps its text.
inline Str read_text(Engine& e, int terminator, Expect type = Expect::Any) {
  e.scan(terminator, type);
  return Str(e.cur.t());
}

// Reads the N arguments of a function with a text kernel (those of the bits
// of Texts by their text) and applies the kernel as the argument scanner's
// plans do; a kernel that fails reports Error (when the program goes on,
// the result is what the kernel left).
template <TextKernel K, int N, uint8_t Texts, int Error>
void text_function(Engine& e) {
  Str keep[N];
  PlanVal a[N];
  for (int k = 0; k < N; ++k) {
    int term = k + 1 < N ? ',' : ')';
    if (Texts >> k & 1) {
      e.scan(term);
      keep[k].assign(e.cur.t());
      a[k].n = e.cur;
      a[k].set_t(keep[k].view());
    } else {
      e.scan_any(term);
      a[k].n = e.cur;
      a[k].set_t({});
    }
  }
  PlanVal r{};  // a number result leaves the text unset
  Str buf;
  if (!K(e, a, r, buf)) e.raise_error(Error);
  static_cast<Num&>(e.cur) = r.n;
  if (r.n.kind == Kind::String) e.cur.text.set(r.t());  // a number result leaves the text
}

// Sets a result with a value kind, a long and a float representation.
inline void set_number(Engine& e, Kind k, int32_t l, double f) {
  e.cur.kind = k;
  e.cur.l = l;
  e.cur.f = f;
}

}  // namespace veldar

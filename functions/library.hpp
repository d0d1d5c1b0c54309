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

// Sets a result with a value kind, a long and a float representation.
inline void set_number(Engine& e, Kind k, int32_t l, double f) {
  e.cur.kind = k;
  e.cur.l = l;
  e.cur.f = f;
}

}  // namespace veldar

// The argument scanner's record of what it found at each position of the
// line table (see scanner.cpp).
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.hpp"
#include "base/convert.hpp"
#include "engine/scan_plan.hpp"

namespace veldar {

enum class Tok : uint8_t {
  FuncNamed,    // "@NAME(" of a source line
  FuncToken,    // "@" and a function token of a compiled line
  FuncUserRef,  // "@", 0xFF and a line reference of a compiled line
  FuncBad,      // "@" without "(" (or without a token)
  StrLit,
  VarInt,
  VarLong,
  VarStr,
  VarFloat,
  VarArea,
  Sysvar,       // known system variable
  HexLit,       // "$" and a hexadecimal number
  SysvarBad,    // unknown system variable
  Number,
  NumberBad,
};

struct ScanEntry {
    const char* b;
    const char* e;
    int term;
    ScanEntry* next;  // next entry at the same position
    bool stable;      // stands in the line table: values may refer to its text
    Tok kind;
    bool sets_eoa;
    char delim;
    char sign;       // type sign of a system variable
    Kind num_kind;
    const char* nb;  // argument text after the token (functions: after "(")
    const char* ne;
    int32_t id;      // function, system variable or variable name id
    Handler handler; // built-in function
    bool fixup;      // the result fix-up follows the function
    int32_t l;
    double f;
    std::string text;  // literal text, upper-cased token or function name
    const ScanPlan* plan;  // a call evaluated without the general scanner
    bool plan_tried;       // whether a plan was looked for
    ScanEntry* follow = nullptr;  // the parse seen_entry found after this one, last time
};

// Pieces of a scan that the short way below shares with the full one.
inline void Engine::take_place(const ScanEntry& en) {
  args.b = en.nb;
  args.e = en.ne;
  delim = en.delim;
  if (en.sets_eoa) eoa = true;
}
inline void Engine::take_int(int16_t v) {
  cur.i = v;
  cur.l = v;
  cur.f = v;
  set_text_from_long();
}
inline void Engine::take_long(int32_t v) {
  cur.l = v;
  cur.i = low16(v);
  cur.f = v;
  set_text_from_long();
}
inline void Engine::take_literal(const ScanEntry& en) {
  cur.kind = Kind::String;
  if (en.stable)
    cur.text.set_ref(en.text);
  else
    cur.text.set(en.text);
}
inline void Engine::take_number(const ScanEntry& en) {
  cur.kind = en.num_kind;
  cur.l = en.l;
  cur.i = low16(en.l);
  cur.f = en.f;
  if (en.stable)
    cur.text.set_ref(en.text);
  else
    cur.text.set(en.text);
}

// The seen parse of the argument text as it stands, or null.
inline ScanEntry* Engine::seen_entry(int term) const {
  // The arguments of a line are read in the same order each time it runs:
  // the parse that followed the last one found is tried first.
  ScanEntry* x = last_seen_ ? last_seen_->follow : nullptr;
  if (x && x->b == args.b && x->e == args.e && x->term == term) [[likely]] {
    last_seen_ = x;
    return x;
  }
  std::size_t off = static_cast<std::size_t>(args.b - arena_begin_);
  x = nullptr;
  if (ScanEntry** row = scan_slots_[off / kChunk].get())
    for (x = row[off % kChunk]; x && (x->e != args.e || x->term != term); x = x->next) {
    }
  if (x) {
    if (last_seen_) last_seen_->follow = x;
    last_seen_ = x;
  }
  return x;
}

// A call by its plan (see ScanPlan), made on first sight; false when the
// general evaluation must run (no plan, or a plan that meets an undeclared
// variable or an error, before it changed anything).
inline bool Engine::call_by_plan(const ScanEntry& x, int term) {
  if (x.plan) return x.plan->run(*this, *x.plan);
  if (x.plan_tried || !x.stable || !fast_paths) return false;
  return make_plan(const_cast<ScanEntry&>(x), term) && x.plan->run(*this, *x.plan);
}

// The short way for the commonest arguments: a literal or a declared
// variable of the integer or long pool, taken straight from its parse, or a
// call by its plan. False when the full evaluation must run.
inline bool Engine::take_simple(const ScanEntry& x, int term) {
  if (x.plan) return x.plan->run(*this, *x.plan);
  int idx;
  switch (x.kind) {
    case Tok::FuncNamed:
    case Tok::FuncToken:
      return call_by_plan(x, term);
    case Tok::Number:
      take_place(x);
      take_number(x);
      return true;
    case Tok::StrLit:
      take_place(x);
      take_literal(x);
      return true;
    case Tok::VarLong:
      if ((idx = vars.newest(x.id)) < 0) return false;
      take_place(x);
      cur.kind = Kind::Long;
      take_long(vars.long_at(idx));
      return true;
    case Tok::VarInt:
      if ((idx = vars.newest(x.id)) < 0) return false;
      take_place(x);
      cur.kind = Kind::Integer;
      take_int(vars.int_at(idx));
      return true;
    default:
      return false;
  }
}

// A scan of any kind (expected type any) that takes the short way where it
// can: an argument seen before in a trimmed text of the line table.
inline void Engine::scan_any(int term) {
  cur.kind = Kind::None;
  if (args.b < args.e && !is_blank(*args.b) && !is_blank(args.e[-1]) && in_line_table(args.b) && fast_paths) {
    if (ScanEntry* x = seen_entry(term)) {
      if (!take_simple(*x, term)) scan_seen(*x, term);
      return;
    }
  }
  scan(term);
}

// The parse for the argument text as it stands, made if need be; null when
// the text is not a trimmed, non-empty place of the line table (or the short
// ways are off).
inline ScanEntry* Engine::entry_here(int term) {
  if (!(args.b < args.e && !is_blank(*args.b) && !is_blank(args.e[-1]) && in_line_table(args.b) && fast_paths))
    return nullptr;
  ScanEntry* x = seen_entry(term);
  return x ? x : parse_entry(term);
}

// A scan of any kind (expected type any) of the argument at the argument
// text whose parse is at hand.
inline void Engine::scan_entry(const ScanEntry& x, int term) {
  cur.kind = Kind::None;
  if (!take_simple(x, term)) scan_seen(x, term);
}

// What a statement keeps of its first argument, and of the one after it.
struct ArgRecord : StatementCache {
  const ScanEntry* first = nullptr;
  const ScanEntry* second = nullptr;
};

inline const ScanEntry* Engine::first_entry(int term) {
  if (auto* r = statement_cache<ArgRecord>(kArgRecord + 256 * term)) [[likely]]
    return r->first;
  return first_entry_slow(term);
}

inline void Engine::scan_second(int first_term, int term) {
  auto* r = statement_cache<ArgRecord>(kArgRecord + 256 * first_term);
  const ScanEntry* x = r ? r->second : nullptr;
  if (!x || x->b != args.b || x->e != args.e || x->term != term) [[unlikely]] {
    x = r ? entry_here(term) : nullptr;
    if (!x) {
      scan(term);
      return;
    }
    r->second = x;
  }
  scan_entry(*x, term);
}

inline void Engine::scan_first(int term, Expect type) {
  const ScanEntry* x = first_entry(term);
  if (!x) [[unlikely]] {
    scan(term, type);
    return;
  }
  cur.kind = Kind::None;
  if (!take_simple(*x, term)) scan_seen(*x, term);
  if (type != Expect::Any && ((type == Expect::String) != (cur.kind == Kind::String))) check_type(type);
}

struct Engine::ScanCache {
  std::deque<ScanEntry> entries;  // entries never move: values may refer to their texts
  std::deque<ScanPlan> plans;
  std::deque<PlanCall> plan_calls;
  ScanEntry temp;                 // for texts outside the line table
};


}  // namespace veldar

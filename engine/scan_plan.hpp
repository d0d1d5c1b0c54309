// Calls of numeric functions evaluated without the general scanner. A call
// whose arguments are number literals, variables of the integer, long and
// float pools, parameter slots read with a number literal and further such
// calls is kept, on first sight, as a tree of its arguments (a plan): the
// arguments are read straight from it and the functions' kernels (see
// NumKernel) run on them. What the call leaves besides its result (argument
// text, delimiter, end-of-arguments flag) depends only on its text and is
// kept with the plan.
//
// The runners below evaluate one call for given kinds of its arguments. A
// function library instantiates them for its kernels (plan_runners), so
// that the kernel is compiled into them; the general runners call the
// kernel through its pointer.
#pragma once

#include <cstddef>
#include <utility>

#include "base/convert.hpp"
#include "engine/engine.hpp"

namespace veldar {

struct PlanCall;
struct PlanArg {
  // The kinds of arguments: numbers, parameter slots and calls of numeric
  // functions (kOps of them, which the runners below evaluate), and texts
  // and calls of functions that read texts (which take the general runner).
  enum Op : uint8_t { Const, VarInt, VarLong, VarFloat, Param, Call, kOps, StrLit = kOps, VarStr, TextCall };
  Op op = Const;
  Kind kind = Kind::None;         // Param: the kind its function delivers
  uint8_t text_n = 0;             // Const: the length of its text
  int32_t id = 0;                 // variable name id, or parameter slot
  Num num{};                      // Const
  const char* text = nullptr;     // Const, StrLit: its text (kept by its parse)
  const PlanCall* call = nullptr;  // Call
};

// Evaluates a call of a plan: its result in `out`, the numbers of the last
// literal, variable or slot read in `last`; false (before anything changed)
// when the general evaluation must run.
using PlanRun = bool (*)(Engine& e, const PlanCall& c, Num& out, Num& last);

struct PlanRunners;
struct PlanCall {
  PlanRun run = nullptr;  // made for the kinds of its arguments (numbers only)
  const PlanRunners* runners = nullptr;  // its function's
  NumKernel fn = nullptr;
  WholeOp whole = WholeOp::None;  // what fn computes on whole numbers
  TextKernel text_fn = nullptr;  // TextCall
  uint8_t arity = 0;
  Fn id = Fn::kNone;             // the function called
  uint8_t texts = 0;             // TextCall: the arguments read by their text
  PlanArg arg[3];
  mutable Str buf;               // TextCall: room for its result
};

struct ScanPlan;
// Evaluates a whole planned argument and leaves it as a scan does; false
// (before anything changed) when the general evaluation must run.
using PlanRoot = bool (*)(Engine& e, const ScanPlan& p);

struct ScanPlan {
  PlanRoot run = nullptr;
  bool texts = false;  // holds texts: the general runner
  PlanArg root;
  const PlanArg* text_arg = nullptr;  // the last argument read: it leaves the text
  const char* after_b = nullptr;
  const char* after_e = nullptr;
  char delim = ' ';
  bool sets_eoa = false;
};

// What a statement that stores a value in a name keeps: the argument text
// after the name, the parse of the value and the name's id (cut to 32
// characters). A LET line whose value is a planned call runs through the
// call's let handler (PlanRunners::let), which leaves the cases it does not
// cover to the two handlers of the statement.
struct ValueRecord : StatementCache {
  const char* rest = nullptr;       // argument text after the separator
  const ScanEntry* next = nullptr;  // the parse of the argument after the name
  const ScanPlan* plan = nullptr;  // the value's plan (let handlers)
  int32_t store_id = -1;
  Handler general = nullptr;     // the statement the general way (the plan changed nothing)
  Handler store_slow = nullptr;  // the store of cur when the name's newest entry is missing
};

// The runners of one function, by the kinds of its (first, second) arguments.
struct PlanRunners {
  PlanRun call[PlanArg::kOps][PlanArg::kOps];
  PlanRoot root[PlanArg::kOps][PlanArg::kOps];
  // Whole LET lines of an integer (0) or long (1) name whose value is a
  // call of the function; null where the plain LET handler runs them.
  Handler let[2][PlanArg::kOps][PlanArg::kOps];
};

namespace plan {

using Op = PlanArg::Op;

// The numbers of an argument; `last` receives those of the last literal,
// variable or slot read.
template <Op A>
inline bool value(Engine& e, const PlanArg& a, Num& out, Num& last) {
  if constexpr (A == PlanArg::Const) {
    out = a.num;
  } else if constexpr (A == PlanArg::VarInt) {
    int idx = e.vars.newest_of(a.id);
    if (idx < 0) return false;
    int16_t v = e.vars.int_at(idx);
    out = {Kind::Integer, v, v, static_cast<double>(v)};
  } else if constexpr (A == PlanArg::VarLong) {
    int idx = e.vars.newest_of(a.id);
    if (idx < 0) return false;
    int32_t v = e.vars.long_at(idx);
    out = {Kind::Long, low16(v), v, static_cast<double>(v)};
  } else if constexpr (A == PlanArg::VarFloat) {
    int idx = e.vars.newest_of(a.id);
    if (idx < 0) return false;
    double v = e.vars.float_at(idx);
    int32_t l = float_to_long(v);
    out = {Kind::Float, low16(l), l, v};
  } else if constexpr (A == PlanArg::Param) {
    const Value& v = e.param(a.id);
    out = {a.kind, v.i, v.l, v.f};
  } else {
    return a.call->run(e, *a.call, out, last);
  }
  last = out;
  return true;
}

// The kernel (K, or the call's own through its pointer) on the arguments,
// then the result fix-up.
template <NumKernel K>
inline bool apply(Engine& e, const PlanCall& c, const Num* a, Num& out) {
  if constexpr (K != nullptr) {
    if (!K(e, a, out)) return false;
  } else {
    if (!c.fn(e, a, out)) return false;
  }
  out.i = low16(out.l);
  return true;
}

template <NumKernel K, Op A>
bool call_unary(Engine& e, const PlanCall& c, Num& out, Num& last) {
  Num a[1];
  return value<A>(e, c.arg[0], a[0], last) && apply<K>(e, c, a, out);
}
template <NumKernel K, Op A, Op B>
bool call_binary(Engine& e, const PlanCall& c, Num& out, Num& last) {
  Num a[2];
  return value<A>(e, c.arg[0], a[0], last) && value<B>(e, c.arg[1], a[1], last) && apply<K>(e, c, a, out);
}

// What a planned argument leaves besides its numbers: the text of the last
// literal, variable or slot read (`t`, whose numbers are `last`), and the
// argument text, delimiter and end-of-arguments flag.
template <Op T>
inline void leave_text(Engine& e, const PlanArg& t, const Num& last) {
  if constexpr (T == PlanArg::Const)
    e.cur.text.set_ref(t.text, t.text_n);
  else if constexpr (T == PlanArg::VarFloat)
    e.cur.text.set_float(last.f, e.numwidth, e.decimals);
  else if constexpr (T == PlanArg::Param)
    e.cur.text = e.param(t.id).text;
  else
    e.cur.text.set_long(last.l, e.numwidth);
}
// The text when the kind of the last argument read is not known here.
[[gnu::always_inline]] inline void leave_any_text(Engine& e, const PlanArg& t, const Num& last) {
  switch (t.op) {
    case PlanArg::Const: leave_text<PlanArg::Const>(e, t, last); break;
    case PlanArg::VarFloat: leave_text<PlanArg::VarFloat>(e, t, last); break;
    case PlanArg::Param: leave_text<PlanArg::Param>(e, t, last); break;
    default: leave_text<PlanArg::VarLong>(e, t, last); break;
  }
}
inline void leave_rest(Engine& e, const ScanPlan& p) {
  e.args = {p.after_b, p.after_e};
  e.delim = p.delim;
  e.eoa |= p.sets_eoa;
}

// A whole planned argument whose outermost call reads arguments of the
// kinds A (and B); the last one's kind decides its text.
template <NumKernel K, Op A>
bool root_unary(Engine& e, const ScanPlan& p) {
  const PlanCall& c = *p.root.call;
  Num a[1], last, r;
  if (!value<A>(e, c.arg[0], a[0], last) || !apply<K>(e, c, a, r)) return false;
  static_cast<Num&>(e.cur) = r;
  if constexpr (A == PlanArg::Call)
    leave_any_text(e, *p.text_arg, last);
  else
    leave_text<A>(e, c.arg[0], a[0]);
  leave_rest(e, p);
  return true;
}
template <NumKernel K, Op A, Op B>
bool root_binary(Engine& e, const ScanPlan& p) {
  const PlanCall& c = *p.root.call;
  Num a[2], last, r;
  if (!value<A>(e, c.arg[0], a[0], last) || !value<B>(e, c.arg[1], a[1], last) || !apply<K>(e, c, a, r))
    return false;
  static_cast<Num&>(e.cur) = r;
  if constexpr (B == PlanArg::Call)
    leave_any_text(e, *p.text_arg, last);
  else
    leave_text<B>(e, c.arg[1], a[1]);
  leave_rest(e, p);
  return true;
}

// A whole LET line (see ValueRecord) whose value is a call with a root
// runner R: the value as R leaves it, then the store into the pool P.
template <PlanRoot R, Pool P>
void let_line(Engine& e) {
  const auto& c = static_cast<const ValueRecord&>(*e.own_record());
  e.args = {c.rest, c.e};
  e.cur.kind = Kind::None;
  if (!R(e, *c.plan)) [[unlikely]] {
    c.general(e);
    return;
  }
  int idx = e.vars.newest_of(c.store_id);
  if (idx < 0) [[unlikely]] {
    c.store_slow(e);
    return;
  }
  if constexpr (P == Pool::Long)
    e.vars.long_at(idx) = e.cur.l;
  else
    e.vars.int_at(idx) = e.cur.i;
}

// The kinds of arguments a function's own runners are made for; the others
// take the general runners.
constexpr bool own_kind(Op op) {
  return op == PlanArg::Const || op == PlanArg::VarInt || op == PlanArg::VarLong || op == PlanArg::Call;
}

template <NumKernel K, int Arity, std::size_t I>
constexpr void fill(PlanRunners& r) {
  constexpr Op A = static_cast<Op>(I / PlanArg::kOps);
  constexpr Op B = static_cast<Op>(I % PlanArg::kOps);
  constexpr NumKernel k = own_kind(A) && (Arity == 1 || own_kind(B)) ? K : nullptr;
  if constexpr (Arity == 1) {
    r.call[A][B] = call_unary<k, A>;
    r.root[A][B] = root_unary<k, A>;
    if constexpr (k != nullptr) {
      r.let[0][A][B] = let_line<root_unary<k, A>, Pool::Int>;
      r.let[1][A][B] = let_line<root_unary<k, A>, Pool::Long>;
    }
  } else {
    r.call[A][B] = call_binary<k, A, B>;
    r.root[A][B] = root_binary<k, A, B>;
    if constexpr (k != nullptr) {
      r.let[0][A][B] = let_line<root_binary<k, A, B>, Pool::Int>;
      r.let[1][A][B] = let_line<root_binary<k, A, B>, Pool::Long>;
    }
  }
}
template <NumKernel K, int Arity, std::size_t... I>
constexpr PlanRunners make_runners(std::index_sequence<I...>) {
  PlanRunners r{};
  (fill<K, Arity, I>(r), ...);
  return r;
}

}  // namespace plan

// The runners of a function of `Arity` (1 or 2) numbers with kernel K
// (nullptr: the general runners, which call the kernel through its pointer).
template <NumKernel K, int Arity>
inline constexpr PlanRunners plan_runners =
    plan::make_runners<K, Arity>(std::make_index_sequence<PlanArg::kOps * PlanArg::kOps>());

}  // namespace veldar

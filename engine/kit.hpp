// The handler kit: how every statement, function and system-variable
// handler of every subsystem reads its arguments, sets its result and
// states its registry row. A handler reads its arguments in order from the
// statement's argument text (each reader consumes one argument up to its
// terminator), and a function or system variable leaves its result in the
// current value, whose integer the evaluator makes from the long by the
// result fix-up.
//
// Statements need not mark themselves handled: the dispatcher does, and a
// handler calls decline() on the paths where the statement must go on as a
// call of a procedure by its name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/engine.hpp"
#include "engine/scan_cache.hpp"
#include "engine/scan_plan.hpp"

namespace veldar {

// --- arguments ---

// The next argument's numbers (terminator "," or ")").
inline Num read_num(Engine& e, int terminator, Expect type = Expect::Any) {
  if (type == Expect::Any)
    e.scan_any(terminator);
  else
    e.scan(terminator, type);
  return {e.cur.kind, e.cur.i, e.cur.l, e.cur.f};
}

// The next argument's text, kept (the current value changes with the next
// argument).
inline Str read_text(Engine& e, int terminator, Expect type = Expect::Any) {
  e.scan(terminator, type);
  return Str(e.cur.t());
}

// The next argument's text as a view that later arguments leave alone: a
// text the line table keeps is used where it stands, any other is copied
// into `keep`.
inline std::string_view read_text_view(Engine& e, int terminator, Str& keep, Expect type = Expect::Any) {
  e.scan(terminator, type);
  if (e.cur.text.is_ref()) return e.cur.t();
  keep.assign(e.cur.t());
  return keep.view();
}

// A name or path argument: a string is required.
inline std::string read_name(Engine& e, int terminator) {
  e.scan(terminator, Expect::String);
  return std::string(e.cur.t());
}

// How a subsystem numbers its slots ("#n" of files and tables).
struct SlotRule {
  enum Hash : uint8_t {
    Present,    // the caller saw the "#" (PRINT #, INPUT #): it is skipped
    Required,   // missing: `missing_hash`, and n is still read and used
    Refused,    // missing: `missing_hash`, n is read, no slot results
    Optional    // may stand or not
  };
  Hash hash;
  bool trim;          // blanks before the "#" are skipped
  int missing_hash;   // error number of a missing "#"
  int out_of_range;   // error number of n outside 1..max
  int max;
  bool by_long;       // n is the argument's long (else its integer)
};

// The slot rules of the subsystems.
inline constexpr SlotRule kFileStatementSlot{SlotRule::Required, false, 104, 210, 8, false};
inline constexpr SlotRule kFileFunctionSlot{SlotRule::Optional, true, 0, 210, 8, false};
inline constexpr SlotRule kFileChannelSlot{SlotRule::Present, false, 0, 210, 8, false};
inline constexpr SlotRule kTableSlot{SlotRule::Refused, true, 105, 609, 8, true};

// The one "#n" reader: reads n up to `terminator` under `rule` and returns
// it, or 0 after an error (when the program goes on, nothing may be
// accessed).
int read_slot(Engine& e, int terminator, const SlotRule& rule);

// --- results ---

// A number result from its kind, long and float.
inline void set_number(Engine& e, Kind k, int32_t l, double f) {
  e.cur.kind = k;
  e.cur.l = l;
  e.cur.f = f;
}
// A whole number of the given kind, limited to the long's range.
inline void set_result(Engine& e, Kind kind, int64_t v) {
  int32_t l = v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
  e.cur.kind = kind;
  e.cur.set_numbers(l);
}
// A long result (a table count or number past the long's range keeps its
// low 32 bits, as the table functions always gave it).
inline void set_long(Engine& e, int64_t v) {
  auto l = static_cast<int32_t>(v);
  set_number(e, Kind::Long, l, static_cast<double>(l));
}
inline void set_text_result(Engine& e, std::string_view s) {
  e.cur.kind = Kind::String;
  e.cur.text.set(s);
}

// --- handlers made from kernels ---

// Reads the N numbers of a numeric function and runs its kernel; a kernel
// that fails reports error 201 (when the program goes on, the result is
// what the kernel left).
template <NumKernel K, int N>
void numeric_function(Engine& e) {
  Num a[N];
  for (int k = 0; k < N; ++k) a[k] = read_num(e, k + 1 < N ? ',' : ')');
  Num r;
  if (!K(e, a, r)) e.raise_error(201);
  set_number(e, r.kind, r.l, r.f);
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
      std::string_view t = read_text_view(e, term, keep[k]);
      a[k].n = e.cur;
      a[k].set_t(t);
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

// --- registry rows: each fact stated once ---

// A numeric function: N numbers, kernel K; its handler reads the arguments
// and runs K (or `run`, a handler of its own that applies K), and the
// argument scanner runs K through the runners made for it. W says what K
// computes on whole numbers (see WholeOp), for translated lines.
template <NumKernel K, int N, WholeOp W = WholeOp::None>
constexpr NumericRow numeric_row(Fn id, Handler run = numeric_function<K, N>) {
  return {id, run, K, static_cast<uint8_t>(N), &plan_runners<K, N>, W};
}

// A function with a text kernel: N arguments, those of the bits of Texts
// read by their text; Error is reported when K fails.
enum class Returns : bool { Number, Text };
template <TextKernel K, int N, uint8_t Texts, Returns R, int Error = 0>
constexpr TextRow text_row(Fn id) {
  return {id, text_function<K, N, Texts, Error>, K, static_cast<uint8_t>(N), Texts, R == Returns::Text};
}

}  // namespace veldar

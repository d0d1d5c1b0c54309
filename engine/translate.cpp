// Translated lines (see translate.hpp): the records' handlers, the making of
// the current value they leave, and the translation of a line from the plan
// of its value.
#include "engine/translate.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "base/convert.hpp"
#include "engine/engine.hpp"
#include "engine/scan_cache.hpp"
#include "engine/scan_plan.hpp"

namespace veldar {

namespace {

// The leaves of a translated call: a literal, an integer or long variable,
// or a parameter slot read by @%(k) or @&(k).
enum class Leaf : uint8_t { Const, Int, Long, Slot };
constexpr std::size_t kLeafKinds = 4;
constexpr std::size_t kWholeOps = 7;  // WholeOp::Add to WholeOp::Neq

int32_t wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

constexpr bool compares(WholeOp o) { return o >= WholeOp::Lt; }

// The exact value of a call on two whole numbers of 32 bits: the result,
// or for a comparison the one by long in bit 0 and the one by float in
// bit 1 (see WholeOp).
template <WholeOp O>
inline int64_t exact(int64_t a, int64_t b) {
  if constexpr (O == WholeOp::Add) return a + b;
  if constexpr (O == WholeOp::Sub) return a - b;
  if constexpr (O == WholeOp::Mul) return a * b;
  if constexpr (O == WholeOp::Lt) return (wrap32(a - b) < 0 ? 1 : 0) | (a < b ? 2 : 0);
  if constexpr (O == WholeOp::Gt) return (wrap32(a - b) > 0 ? 1 : 0) | (a > b ? 2 : 0);
  if constexpr (O == WholeOp::Equ) return a == b ? 3 : 0;
  if constexpr (O == WholeOp::Neq) return a != b ? 3 : 0;
}

// The long representation of an exact value.
template <WholeOp O>
inline int32_t long_of(int64_t x) {
  if constexpr (compares(O))
    return static_cast<int32_t>(x & 1);
  else
    return wrap32(x);
}

}  // namespace

struct Translator {
  // A leaf's number; false for a name without a variable, and for a slot
  // whose float is not its long (a function reads both), or is -0.
  template <Leaf L>
  [[gnu::always_inline]] static bool read(Engine& e, int32_t v, int64_t& out) {
    if constexpr (L == Leaf::Const) {
      out = v;
    } else if constexpr (L == Leaf::Slot) {
      const Value& s = e.params_[v];
      if (s.f != static_cast<double>(s.l) || (s.l == 0 && std::signbit(s.f))) [[unlikely]]
        return false;
      out = s.l;
    } else {
      int idx = e.vars.newest_of(v);
      if (idx < 0) [[unlikely]]
        return false;
      if constexpr (L == Leaf::Int)
        out = e.vars.int_at(idx);
      else
        out = e.vars.long_at(idx);
    }
    return true;
  }

  // A literal, an integer or long variable, by its leaf kind (a list's
  // index, a call's argument).
  [[gnu::always_inline]] static bool read_index(Engine& e, uint8_t kind, int32_t v, int64_t& out) {
    switch (static_cast<Leaf>(kind)) {
      case Leaf::Const: out = v; return true;
      case Leaf::Int: return read<Leaf::Int>(e, v, out);
      case Leaf::Long: return read<Leaf::Long>(e, v, out);
      default: return false;
    }
  }
  // The element of the long list at an index, whose integer representation
  // counts (as for @LIST& and LIST&); false outside the list (error 207).
  [[gnu::always_inline]] static bool element(Engine& e, int64_t index, int32_t*& at) {
    const int16_t i = low16(static_cast<int32_t>(index));
    if (i < 0 || i > e.lists.ub_long) [[unlikely]]
      return false;
    at = &e.lists.longs[static_cast<std::size_t>(i)];
    return true;
  }

  // The value the record leaves (exact value x of a and b).
  template <WholeOp O, Leaf B>
  [[gnu::always_inline]] static void leave(Engine& e, const LineRec* r, int64_t x, int64_t a, int64_t b) {
    e.lazy_.site = r;
    e.lazy_.x = x;
    if constexpr (B == Leaf::Int || B == Leaf::Long) e.lazy_.leaf = static_cast<int32_t>(b);
    // The product of the floats is -0 for 0 times a negative number.
    if constexpr (O == WholeOp::Mul) e.lazy_.negative_zero = (a ^ b) < 0;
  }

  // The numbers of an exact value x, whose floats' value is xf: for a
  // comparison, the results by long and by float in bits 0 and 1; for a
  // product of 0, the float is -0 when negative_zero says so.
  template <bool Compare, bool Product>
  [[gnu::always_inline]] static void numbers_of(int64_t x, int64_t xf, bool negative_zero, Num& out) {
    if constexpr (Compare) {
      out.l = static_cast<int32_t>(x & 1);
      out.f = static_cast<double>(x >> 1);
    } else {
      out.l = wrap32(x);
      out.f = Product && xf == 0 && negative_zero ? -0.0 : static_cast<double>(xf);
    }
    out.i = low16(out.l);
  }
  // The numbers of the value of a call the record s left (lazy_), into out.
  [[gnu::always_inline]] static void numbers(const Engine& e, const LineRec& s, Num& out) {
    const int64_t x = e.lazy_.x, xf = s.split ? e.lazy_.xf : x;
    if (s.compare)
      numbers_of<true, false>(x, xf, false, out);
    else if (s.product)
      numbers_of<false, true>(x, xf, e.lazy_.negative_zero, out);
    else
      numbers_of<false, false>(x, xf, false, out);
  }
  [[gnu::always_inline]] static void make_numbers(Engine& e, const LineRec& s) { numbers(e, s, e.cur); }

  // Engine::make_value for a value that reads a slot last: a slot alone
  // leaves the slot's numbers, and its text like a call whose last leaf is
  // the slot.
  [[gnu::noinline]] static void make_slot_value(Engine& e) {
    const LineRec& s = *e.lazy_.site;
    e.lazy_.site = nullptr;
    e.cur.kind = s.kind;
    const Value& slot = e.params_[s.text_slot - 1];
    if (s.slot_value) {
      e.cur.i = slot.i;
      e.cur.l = slot.l;
      e.cur.f = slot.f;
    } else {
      make_numbers(e, s);
    }
    e.cur.text = slot.text;
    e.args = {s.after, s.after};
    e.delim = ' ';
    e.eoa = true;
  }

  // What the record does not cover: the line's kept handler runs it (the
  // record changed nothing), then the run loop goes on.
  [[gnu::noinline]] static const LineRec* slow(Engine& e, const LineRec* r) {
    if (e.lazy_.site) e.make_value();
    e.run_kept_line(r->line);
    return &e.stop_rec_;
  }

  // LET's store into the variable idx of pool P (Int or Long): the long,
  // or its low 16 bits.
  template <Pool P>
  [[gnu::always_inline]] static void store(Engine& e, int idx, int32_t l) {
    if constexpr (P == Pool::Long)
      e.vars.long_at(idx) = l;
    else
      e.vars.int_at(idx) = low16(l);
  }

  // LET of a name of pool P (Int or Long); Same: the name is the first
  // leaf's, whose variable receives the value.
  template <WholeOp O, Leaf A, Leaf B, Pool P, bool Same>
  static const LineRec* let(Engine& e, const LineRec* r) {
    int64_t a, b;
    int idx;
    if constexpr (Same) {
      if ((idx = e.vars.newest_of(r->a)) < 0) [[unlikely]]
        return slow(e, r);
      a = P == Pool::Long ? e.vars.long_at(idx) : e.vars.int_at(idx);
      if (!read<B>(e, r->b, b)) [[unlikely]]
        return slow(e, r);
    } else {
      if (!read<A>(e, r->a, a) || !read<B>(e, r->b, b)) [[unlikely]]
        return slow(e, r);
      if ((idx = e.vars.newest_of(r->store)) < 0) [[unlikely]]
        return slow(e, r);
    }
    int64_t x = exact<O>(a, b);
    store<P>(e, idx, long_of<O>(x));
    leave<O, B>(e, r, x, a, b);
    return r + 1;
  }

  // LET of a name of pool P (Int or Long) whose value is a call whose second
  // argument is @LIST&(index): the long of that argument is the element,
  // its float the index's (the function passes its argument's float on),
  // so the longs compute with the element and the floats with the index.
  template <WholeOp O, Leaf A, Pool P, bool Same>
  static const LineRec* let_element(Engine& e, const LineRec* r) {
    int64_t a, ix;
    int idx;
    int32_t* at;
    if constexpr (Same) {
      if ((idx = e.vars.newest_of(r->a)) < 0) [[unlikely]]
        return slow(e, r);
      a = P == Pool::Long ? e.vars.long_at(idx) : e.vars.int_at(idx);
    } else {
      if (!read<A>(e, r->a, a) || (idx = e.vars.newest_of(r->store)) < 0) [[unlikely]]
        return slow(e, r);
    }
    if (!read_index(e, r->index_leaf, r->b, ix) || !element(e, ix, at)) [[unlikely]]
      return slow(e, r);
    const int64_t xl = exact<O>(a, *at), xf = exact<O>(a, ix);
    // A comparison: the one by long from the element, the one by float from the index.
    const int64_t x = compares(O) ? (xl & 1) | (xf & 2) : xl;
    store<P>(e, idx, long_of<O>(x));
    e.lazy_.site = r;
    e.lazy_.x = x;
    e.lazy_.xf = xf;
    e.lazy_.leaf = static_cast<int32_t>(ix);  // the index is the last leaf read
    if constexpr (O == WholeOp::Mul) e.lazy_.negative_zero = (a ^ ix) < 0;
    return r + 1;
  }

  // LIST& of an element at an index leaf from a call on two leaves.
  template <WholeOp O, Leaf A, Leaf B>
  static const LineRec* list_long(Engine& e, const LineRec* r) {
    int64_t ix, a, b;
    int32_t* at;
    if (!read_index(e, r->index_leaf, r->index, ix) || !element(e, ix, at) || !read<A>(e, r->a, a) ||
        !read<B>(e, r->b, b)) [[unlikely]]
      return slow(e, r);
    int64_t x = exact<O>(a, b);
    *at = long_of<O>(x);
    leave<O, B>(e, r, x, a, b);
    return r + 1;
  }

  // A slot as a scan of a call's argument k leaves it (the kind aside): its
  // numbers, and the literal's text or the number's.
  [[gnu::always_inline]] static void put_arg(Engine& e, Value& v, const LineRec* r, int k, int64_t x) {
    v.set_numbers(static_cast<int32_t>(x));
    if (r->arg_text[k])
      v.text.set_ref(r->arg_text[k], r->arg_text_n[k]);
    else
      v.text.set_long(static_cast<int32_t>(x), e.numwidth);
  }

  // Back to the line after the call (there is a frame), the procedure's
  // names gone.
  [[gnu::always_inline]] static const LineRec* back_to_caller(Engine& e) {
    const Engine::Frame& f = e.frames_[e.call_depth];
    const int back = f.ret_line;
    e.vars.cut_to(f.counts);
    --e.call_depth;
    return &e.recs_[static_cast<std::size_t>(back) + 1];
  }

  // A procedure call with N leaves as its arguments: the frame, the slots
  // 1 to N, the last argument as the current value (none: the current
  // value stays), then the procedure's first line (where the run may be
  // interrupted).
  template <Leaf A, Leaf B, int N>
  static const LineRec* call(Engine& e, const LineRec* r) {
    int64_t a = 0, b = 0;
    if (e.call_depth >= Engine::kMaxDepth || e.param_saves_ > 0) [[unlikely]]
      return slow(e, r);  // error 114
    if constexpr (N >= 1)
      if (!read<A>(e, r->arg[0], a)) [[unlikely]]
        return slow(e, r);
    if constexpr (N == 2)
      if (!read<B>(e, r->arg[1], b)) [[unlikely]]
        return slow(e, r);
    Engine::Frame& f = e.frames_[++e.call_depth];
    f.ret_line = static_cast<int16_t>(r->line);
    f.counts = e.vars.save_counts();
    if constexpr (N >= 1) {
      e.lazy_.site = nullptr;  // the statement sets the whole current value
      put_arg(e, e.params_[1], r, 0, a);
      if constexpr (N == 2) put_arg(e, e.params_[2], r, 1, b);
      e.cur.kind = r->kind;
      put_arg(e, e.cur, r, N - 1, N == 2 ? b : a);
      e.delim = r->delim;
    }
    e.args = {r->rest_b, r->rest_e};
    e.eoa = true;
    if (*e.stop_) [[unlikely]] {
      e.cur_line = static_cast<int>(r->target - &e.recs_[0]) - 1;
      return &e.stop_rec_;
    }
    return r->target;
  }

  // LET of a user function's value whose arguments are leaves: the
  // arguments into their slots (as the call leaves them), then the body as
  // the LET's value, by the LET record of the body (r->body). What that
  // record leaves to the line's kept handler runs the whole LET again,
  // which puts the same arguments into the slots.
  template <Leaf A, Leaf B, int N>
  static const LineRec* let_user(Engine& e, const LineRec* r) {
    int64_t a = 0, b = 0;
    if (*e.stop_ || e.param_saves_ > 0 || e.user_function_depth_ >= Engine::kMaxUserFunctionDepth ||
        !read<A>(e, r->arg[0], a)) [[unlikely]]
      return slow(e, r);  // the interrupt, error 114
    if constexpr (N == 2)
      if (!read<B>(e, r->arg[1], b)) [[unlikely]]
        return slow(e, r);
    // A value still to be made is dropped before the slots change: the LET
    // (and the argument scans of a rerun by the kept handler) set the whole
    // current value.
    e.lazy_.site = nullptr;
    put_arg(e, e.params_[1], r, 0, a);
    if constexpr (N == 2) put_arg(e, e.params_[2], r, 1, b);
    return r->body(e, r);
  }

  // PARAMETERS of N names of pools P1 and P2: each a new variable with its
  // slot's representation of its pool; the current value stays.
  template <Pool P>
  [[gnu::always_inline]] static void declare_from(Engine& e, int32_t id, const Value& slot) {
    const int idx = e.vars.link(P, id);
    if constexpr (P == Pool::Long)
      e.vars.long_at(idx) = slot.l;
    else
      e.vars.int_at(idx) = slot.i;
  }
  template <Pool P1, Pool P2, int N>
  static const LineRec* parameters(Engine& e, const LineRec* r) {
    constexpr int kRoom = VariableStore::kPoolSize;
    constexpr int first_needs = N == 2 && P1 == P2 ? 2 : 1;
    if (e.vars.count(P1) + first_needs > kRoom || (N == 2 && e.vars.count(P2) + 1 > kRoom)) [[unlikely]]
      return slow(e, r);  // errors 217 and 218
    if (e.lazy_.site) e.make_value();
    declare_from<P1>(e, r->a, e.params_[1]);
    if constexpr (N == 2) declare_from<P2>(e, r->b, e.params_[2]);
    e.args = {r->rest_b, r->rest_e};
    e.eoa = true;
    return r + 1;
  }

  // RETURN of a call on two leaves: slot 0 takes the value (read while the
  // procedure's names are still there), then back to the line after the call.
  template <WholeOp O, Leaf A, Leaf B>
  static const LineRec* ret(Engine& e, const LineRec* r) {
    int64_t a, b;
    if (e.call_depth == 0 || e.param_saves_ > 0 || !read<A>(e, r->a, a) || !read<B>(e, r->b, b)) [[unlikely]]
      return slow(e, r);  // error 111 among others
    const int64_t x = exact<O>(a, b);
    leave<O, B>(e, r, x, a, b);
    Value& s = e.params_[0];
    numbers_of<compares(O), O == WholeOp::Mul>(x, x, e.lazy_.negative_zero, s);
    if (r->text)
      s.text.set_ref(r->text, r->text_n);
    else
      s.text.set_long(e.lazy_.leaf, e.numwidth);
    return back_to_caller(e);
  }

  // ENDPROC, or RETURN without a value: back to the line after the call.
  static const LineRec* leave_call(Engine& e, const LineRec* r) {
    if (e.call_depth == 0) [[unlikely]]
      return slow(e, r);  // errors 111 and 112
    return back_to_caller(e);
  }

  // LET of a name of pool P (Int or Long) whose value is a leaf L alone (a
  // whole literal, an integer or long variable).
  template <Leaf L, Pool P>
  static const LineRec* let_leaf(Engine& e, const LineRec* r) {
    int64_t v;
    int idx;
    if (!read<L>(e, r->a, v) || (idx = e.vars.newest_of(r->store)) < 0) [[unlikely]]
      return slow(e, r);
    store<P>(e, idx, static_cast<int32_t>(v));
    e.lazy_.site = r;
    e.lazy_.x = v;
    if constexpr (L != Leaf::Const) e.lazy_.leaf = static_cast<int32_t>(v);
    return r + 1;
  }

  // LET of a name of pool P (Int or Long) whose value is a parameter slot
  // alone: the name receives the slot's representation of its pool, and
  // the slot is the current value (made from the slot when the run leaves
  // the records, as no record changes the slots).
  template <Pool P>
  static const LineRec* let_slot(Engine& e, const LineRec* r) {
    int idx = e.vars.newest_of(r->store);
    if (idx < 0) [[unlikely]]
      return slow(e, r);
    const Value& s = e.params_[r->a];
    if constexpr (P == Pool::Long)
      e.vars.long_at(idx) = s.l;
    else
      e.vars.int_at(idx) = s.i;
    e.lazy_.site = r;
    return r + 1;
  }

  // WHILE (WHILENOT when Negated): the loop's entry on the WHILE stack, then
  // the next line, or the line after the WEND.
  template <WholeOp O, Leaf A, Leaf B, bool Negated>
  static const LineRec* while_test(Engine& e, const LineRec* r) {
    int64_t a, b;
    if (!read<A>(e, r->a, a) || !read<B>(e, r->b, b)) [[unlikely]]
      return slow(e, r);
    int depth = e.while_depth_;
    if (depth >= 10) [[unlikely]]
      return slow(e, r);  // error 108
    int64_t x = exact<O>(a, b);
    leave<O, B>(e, r, x, a, b);
    e.while_stack_[depth + 1] = static_cast<int16_t>(r->line);
    bool holds = low16(long_of<O>(x)) != 0;
    if (holds != Negated) {
      e.while_depth_ = depth + 1;
      return r + 1;
    }
    return r->jump;
  }

  // Before a statement that a record runs as the statement itself would:
  // the value the statement before left is made (what this one does not
  // set stays as that one left it), and the line, the line that messages
  // show and the line's record are set as the run loop sets them, so that
  // a handler may warn or end the run alike. The parse the record keeps.
  static const ScanEntry& begin_statement(Engine& e, const LineRec* r) {
    if (e.lazy_.site) e.make_value();
    e.cur_line = r->line;
    e.set_clt(r->line);
    e.own_record_ = e.info_[r->line].record;
    return *r->entry;
  }

  // WHILE (WHILENOT when Negated) on an integer or long system variable:
  // the variable read as the statement reads it (its handler may change
  // state, warn or end the run, all alike), then the test as above.
  template <bool Negated>
  static const LineRec* while_sysvar(Engine& e, const LineRec* r) {
    if (e.while_depth_ >= 10) [[unlikely]]
      return slow(e, r);  // error 108, once the condition was read
    const ScanEntry& en = begin_statement(e, r);
    e.take_place(en);
    e.cur.kind = r->kind;
    e.read_sysvar(static_cast<Sv>(en.id));
    e.set_text_from_long();
    const int depth = e.while_depth_;
    e.while_stack_[depth + 1] = static_cast<int16_t>(r->line);
    if ((e.cur.i != 0) != Negated) {
      e.while_depth_ = depth + 1;
      return r + 1;
    }
    return r->jump;
  }

  // LET of a name of pool P whose value is a call of a built-in function
  // that no plan evaluates: the call as the statement makes it (the
  // handler reads its arguments from the line, and may warn or end the
  // run), then the store as the statement stores.
  template <Pool P>
  static const LineRec* let_builtin(Engine& e, const LineRec* r) {
    const ScanEntry& en = begin_statement(e, r);
    e.cur.kind = Kind::None;
    e.args.b = en.nb;
    e.args.e = en.ne;
    en.handler(e);
    // The result fix-up of a built-in function with a number result.
    if (en.fixup && e.cur.kind != Kind::String) e.cur.i = low16(e.cur.l);
    e.end_call(' ');
    const int idx = e.vars.newest_of(r->store);
    if (idx < 0) [[unlikely]] {
      e.raise_error(215, std::string_view(r->text, r->text_n));
    } else if constexpr (P == Pool::Int) {
      e.vars.int_at(idx) = e.cur.i;
    } else if constexpr (P == Pool::Long) {
      e.vars.long_at(idx) = e.cur.l;
    } else if constexpr (P == Pool::Float) {
      e.vars.float_at(idx) = e.cur.f;
    } else {
      e.vars.str_at(idx).assign(e.cur.t());
    }
    // A function does not move the run; were one to, the run goes on from
    // where it moved to, as after the statement.
    return e.cur_line == r->line ? r + 1 : &e.stop_rec_;
  }

  // WEND: back to the line on top of the WHILE stack, where the run may be
  // interrupted.
  static const LineRec* wend(Engine& e, const LineRec* r) {
    int depth = e.while_depth_;
    if (depth == 0) [[unlikely]]
      return slow(e, r);  // error 110
    int w = e.while_stack_[depth];
    e.while_depth_ = depth - 1;
    if (*e.stop_) [[unlikely]] {
      e.cur_line = w - 1;
      return &e.stop_rec_;
    }
    // The WHILE line's test runs at once.
    const LineRec* t = &e.recs_[static_cast<std::size_t>(w)];
    return t->h ? t->h(e, t) : t;
  }

  // The handler tables below are indexed by the shape of the call (see
  // shape_of), then for LET by the name being the first leaf's and by the
  // long pool, for WHILE by the negation.
  template <std::size_t Shape>
  static constexpr WholeOp op_of = static_cast<WholeOp>(Shape / (kLeafKinds * kLeafKinds) + 1);
  template <std::size_t Shape>
  static constexpr Leaf first_of = static_cast<Leaf>(Shape / kLeafKinds % kLeafKinds);
  template <std::size_t Shape>
  static constexpr Leaf second_of = static_cast<Leaf>(Shape % kLeafKinds);

  template <std::size_t I>
  static constexpr LineFn let_at() {
    constexpr std::size_t S = I / 4;
    constexpr Pool P = I % 2 ? Pool::Long : Pool::Int;
    // The name can be the first leaf's only when that is a variable of its pool.
    constexpr bool Same = I / 2 % 2 && first_of<S> == (P == Pool::Long ? Leaf::Long : Leaf::Int);
    return let<op_of<S>, first_of<S>, second_of<S>, P, Same>;
  }
  template <std::size_t I>
  static constexpr LineFn while_at() {
    constexpr std::size_t S = I / 2;
    return while_test<op_of<S>, first_of<S>, second_of<S>, I % 2 != 0>;
  }
  template <std::size_t I>
  static constexpr LineFn let_element_at() {
    constexpr std::size_t S = I / 4;  // the shape without its second leaf
    constexpr Pool P = I % 2 ? Pool::Long : Pool::Int;
    constexpr WholeOp O = static_cast<WholeOp>(S / kLeafKinds + 1);
    constexpr Leaf A = static_cast<Leaf>(S % kLeafKinds);
    constexpr bool Same = I / 2 % 2 && A == (P == Pool::Long ? Leaf::Long : Leaf::Int);
    return let_element<O, A, P, Same>;
  }
  template <std::size_t I>
  static constexpr LineFn list_at() {
    return list_long<op_of<I>, first_of<I>, second_of<I>>;
  }
  template <std::size_t I>
  static constexpr LineFn ret_at() {
    return ret<op_of<I>, first_of<I>, second_of<I>>;
  }
  // Calls of procedures and user functions: the kinds of the two leaves
  // (Const, Int, Long), of the one, or none.
  template <template <Leaf, Leaf, int> class Call, std::size_t I>
  static constexpr LineFn call_at() {
    if constexpr (I < 9)
      return Call<static_cast<Leaf>(I / 3), static_cast<Leaf>(I % 3), 2>::run;
    else if constexpr (I < 12)
      return Call<static_cast<Leaf>(I - 9), Leaf::Const, 1>::run;
    else
      return Call<Leaf::Const, Leaf::Const, 0>::run;
  }
  template <Leaf A, Leaf B, int N>
  struct ProcedureCall {
    static constexpr LineFn run = call<A, B, N>;
  };
  template <Leaf A, Leaf B, int N>
  struct UserCall {
    static constexpr LineFn run = N == 0 ? nullptr : let_user<A, B, N == 0 ? 1 : N>;
  };
  static std::size_t call_shape(const LineRec& r) {
    const auto ka = static_cast<std::size_t>(r.arg_leaf[0]), kb = static_cast<std::size_t>(r.arg_leaf[1]);
    return r.args_n == 2 ? ka * 3 + kb : r.args_n == 1 ? 9 + ka : 12;
  }
  // The table of the N handlers make(I) for I = 0 .. N-1, where make
  // takes I as a std::integral_constant.
  template <std::size_t N, typename Make>
  static constexpr std::array<LineFn, N> table(Make make) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return std::array<LineFn, N>{make(std::integral_constant<std::size_t, I>{})...};
    }(std::make_index_sequence<N>());
  }

  // The leaf of a plan argument; false for the arguments records do not hold.
  static bool leaf_of(const PlanArg& a, Leaf& kind, int32_t& v) {
    switch (a.op) {
      case PlanArg::Const:
        // A whole number whose float is its long (and not -0): the exact
        // value stands for both.
        if (!a.text || a.num.f != static_cast<double>(a.num.l) || (a.num.l == 0 && std::signbit(a.num.f))) return false;
        kind = Leaf::Const;
        v = a.num.l;
        return true;
      case PlanArg::VarInt:
      case PlanArg::VarLong:
        kind = a.op == PlanArg::VarInt ? Leaf::Int : Leaf::Long;
        v = a.id;
        return true;
      case PlanArg::Param:
        if (a.kind != Kind::Integer && a.kind != Kind::Long) return false;
        kind = Leaf::Slot;
        v = a.id;
        return true;
      default:
        return false;
    }
  }

  // An index leaf: a literal, an integer or long variable.
  static bool index_of(const PlanArg& a, LineRec& r) {
    Leaf k;
    if (!leaf_of(a, k, r.b) || k == Leaf::Slot) return false;
    r.index_leaf = static_cast<uint8_t>(k);
    return true;
  }

  // The record of a statement whose whole argument text is `plan`, a call of
  // a WholeOp function on two leaves, the second of which may be an element
  // of the long list (then r.split); the shape of the call, or -1.
  static int value_record(const ScanPlan* plan, LineRec& r) {
    if (!plan || plan->texts || plan->root.op != PlanArg::Call) return -1;
    // The argument text ends with the call: the delimiter and the end of
    // arguments are always the same.
    if (plan->after_b != plan->after_e || plan->delim != ' ' || !plan->sets_eoa) return -1;
    const PlanCall& c = *plan->root.call;
    if (c.arity != 2 || c.whole == WholeOp::None) return -1;
    Leaf a, b;
    if (!leaf_of(c.arg[0], a, r.a)) return -1;
    // The last argument read: the second leaf, or the element's index.
    const PlanArg* last = &c.arg[1];
    if (!leaf_of(c.arg[1], b, r.b)) {
      const PlanArg& x = c.arg[1];
      if (x.op != PlanArg::Call || x.call->id != Fn::LIST_LONG || x.call->arity != 1 || !index_of(x.call->arg[0], r))
        return -1;
      r.split = true;
      last = &x.call->arg[0];
      b = static_cast<Leaf>(r.index_leaf);
    }
    r.kind = compares(c.whole) ? Kind::Integer : Kind::Float;
    r.compare = compares(c.whole);
    r.product = c.whole == WholeOp::Mul;
    // The text of the last argument read.
    r.text = b == Leaf::Const ? last->text : nullptr;
    r.text_n = b == Leaf::Const ? last->text_n : 0;
    r.text_slot = b == Leaf::Slot ? static_cast<uint8_t>(r.b + 1) : 0;
    r.after = plan->after_e;
    const std::size_t op = static_cast<std::size_t>(c.whole) - 1;
    return static_cast<int>((op * kLeafKinds + static_cast<std::size_t>(a)) * kLeafKinds + static_cast<std::size_t>(b));
  }

  static const std::array<LineFn, kWholeOps * kLeafKinds * kLeafKinds * 4> kLet;
  static const std::array<LineFn, kWholeOps * kLeafKinds * 4> kLetElement;
  static const std::array<LineFn, kWholeOps * kLeafKinds * kLeafKinds> kList;
  static const std::array<LineFn, kWholeOps * kLeafKinds * kLeafKinds> kReturn;
  static const std::array<LineFn, 13> kCall;
  static const std::array<LineFn, 13> kUserCall;
  static const std::array<LineFn, kWholeOps * kLeafKinds * kLeafKinds * 2> kWhile;

  // LET of a user function's value: a call with one or two arguments that
  // are leaves, of a function whose body is a call on two leaves.
  static bool user_let_line(Engine& e, int32_t store_id, Pool p, const ScanEntry& x) {
    if (x.handler) return false;
    int def = 0;
    if (x.kind == Tok::FuncNamed && x.id == static_cast<int32_t>(Fn::kNone) && x.l > 0 && x.l <= e.cur_line) {
      def = x.l;
    } else if (x.kind == Tok::FuncUserRef && x.l >= 1 && x.l <= e.line_count_) {
      std::string_view d = e.line(x.l);
      if (!d.empty() && static_cast<unsigned char>(d[0]) == token_of(Cmd::DEF)) def = x.l;
    }
    if (def == 0) return false;
    // The count and the body, and the arguments, as call_user_function
    // reads them.
    const std::string_view after_paren = e.definition_text(def);
    const ScanEntry* count = next_entry(e, after_paren.data(), after_paren.data() + after_paren.size(), ')');
    if (!count || count->plan || count->kind != Tok::Number || count->l < 1 || count->l > 2 ||
        count->f != static_cast<double>(count->l))
      return false;
    const int n = count->l;
    const ScanEntry* body = next_entry(e, count->nb, count->ne, ' ');
    if (!body || !body->plan) return false;
    LineRec r{};
    const ScanEntry* arg = nullptr;
    const char *b = x.nb, *end = x.ne;
    for (int k = 0; k < n; ++k) {
      Kind kind;
      arg = next_entry(e, b, end, k + 1 < n ? ',' : ')');
      if (!arg || !call_leaf(*arg, r, k, kind)) return false;
      b = arg->nb;
      end = arg->ne;
    }
    // The call ends the value: after it the text is at its end.
    if (b != end) return false;
    r.args_n = static_cast<uint8_t>(n);
    int shape = value_record(body->plan, r);
    if (shape < 0 || r.split) return false;
    r.after = end;
    const PlanArg::Op own = p == Pool::Long ? PlanArg::VarLong : PlanArg::VarInt;
    const bool same = store_id == r.a && body->plan->root.call->arg[0].op == own;
    r.body = kLet[static_cast<std::size_t>(shape) * 4 + (same ? 2 : 0) + (p == Pool::Long)];
    r.store = store_id;
    r.h = kUserCall[call_shape(r)];
    return e.keep_translated(e.cur_line, r);
  }

  // LET of a leaf alone, which ends the statement.
  static bool leaf_let_line(Engine& e, int32_t store_id, Pool p, const ScanEntry& x) {
    LineRec r{};
    Kind kind;
    if (x.nb != x.ne || x.delim != ' ' || !x.sets_eoa || !call_leaf(x, r, 0, kind)) return false;
    r.a = r.arg[0];
    r.kind = kind;
    r.text = r.arg_text[0];
    r.text_n = r.arg_text_n[0];
    r.after = x.ne;
    r.store = store_id;
    static constexpr LineFn kLeaves[3][2] = {{let_leaf<Leaf::Const, Pool::Int>, let_leaf<Leaf::Const, Pool::Long>},
                                             {let_leaf<Leaf::Int, Pool::Int>, let_leaf<Leaf::Int, Pool::Long>},
                                             {let_leaf<Leaf::Long, Pool::Int>, let_leaf<Leaf::Long, Pool::Long>}};
    r.h = kLeaves[r.arg_leaf[0]][p == Pool::Long];
    return e.keep_translated(e.cur_line, r);
  }

  static bool let_line(Engine& e, int32_t store_id, Pool p, const ScanEntry& value) {
    if (p != Pool::Int && p != Pool::Long) return false;
    const ScanPlan* plan = value.plan;
    if (!plan) return leaf_let_line(e, store_id, p, value) || user_let_line(e, store_id, p, value);
    LineRec r{};
    if (plan && !plan->texts && plan->root.op == PlanArg::Param) {
      // A slot alone, read by @%(k) or @&(k).
      const PlanArg& a = plan->root;
      if ((a.kind != Kind::Integer && a.kind != Kind::Long) || plan->after_b != plan->after_e || plan->delim != ' ' ||
          !plan->sets_eoa)
        return false;
      r.h = p == Pool::Long ? let_slot<Pool::Long> : let_slot<Pool::Int>;
      r.a = a.id;
      r.kind = a.kind;
      r.slot_value = true;
      r.text_slot = static_cast<uint8_t>(a.id + 1);
      r.after = plan->after_e;
      r.store = store_id;
      return e.keep_translated(e.cur_line, r);
    }
    int shape = value_record(plan, r);
    if (shape < 0) return false;
    // The name of the first leaf: its variable is looked up once.
    const PlanArg::Op own = p == Pool::Long ? PlanArg::VarLong : PlanArg::VarInt;
    const bool same = store_id == r.a && plan->root.call->arg[0].op == own;
    const std::size_t variant = (same ? 2 : 0) + (p == Pool::Long);
    if (r.split)
      r.h = kLetElement[static_cast<std::size_t>(shape) / kLeafKinds * 4 + variant];
    else
      r.h = kLet[static_cast<std::size_t>(shape) * 4 + variant];
    r.store = store_id;
    return e.keep_translated(e.cur_line, r);
  }

  static bool let_builtin_line(Engine& e, int32_t store_id, Pool p, const ScanEntry& x, std::string_view name) {
    // A call that the scanner hands to its function's handler: one whose
    // plan was looked for and not found (a plan would run instead).
    if ((x.kind != Tok::FuncNamed && x.kind != Tok::FuncToken) || !x.handler || x.plan || !x.plan_tried || !x.stable)
      return false;
    LineRec r{};
    switch (p) {
      case Pool::Int: r.h = let_builtin<Pool::Int>; break;
      case Pool::Long: r.h = let_builtin<Pool::Long>; break;
      case Pool::Float: r.h = let_builtin<Pool::Float>; break;
      case Pool::Str: r.h = let_builtin<Pool::Str>; break;
      default: return false;
    }
    r.entry = &x;
    r.store = store_id;
    r.text = name.data();
    r.text_n = static_cast<uint8_t>(std::min<std::size_t>(name.size(), 32));
    return e.keep_translated(e.cur_line, r);
  }

  static bool while_line(Engine& e, int line, const ScanEntry& condition, bool negated) {
    LineRec r{};
    if (condition.plan) {
      int shape = value_record(condition.plan, r);
      if (shape < 0 || r.split) return false;
      r.h = kWhile[static_cast<std::size_t>(shape) * 2 + negated];
    } else if (condition.kind == Tok::Sysvar && (condition.sign == '%' || condition.sign == '&') &&
               e.reg->sysvar(static_cast<Sv>(condition.id))) {
      r.h = negated ? while_sysvar<true> : while_sysvar<false>;
      r.entry = &condition;
      r.kind = condition.sign == '&' ? Kind::Long : Kind::Integer;
    } else {
      return false;
    }
    int wend = e.matching_wend(line);
    if (wend < 0) return false;  // error 109 when the loop is skipped
    r.jump = &e.recs_[static_cast<std::size_t>(wend) + 1];
    r.partner = wend;
    return e.keep_translated(line, r);
  }

  static bool list_line(Engine& e, const ScanEntry& index, const ScanPlan* value) {
    LineRec r{};
    int shape = value_record(value, r);
    if (shape < 0 || r.split) return false;
    // The index: an integer or long variable, or a whole literal (whose
    // float is its long).
    if (index.plan) return false;
    switch (index.kind) {
      case Tok::VarInt:
      case Tok::VarLong:
        if (index.id < 0) return false;
        r.index = index.id;
        r.index_leaf = static_cast<uint8_t>(index.kind == Tok::VarInt ? Leaf::Int : Leaf::Long);
        break;
      case Tok::Number:
        if (index.f != static_cast<double>(index.l) || (index.l == 0 && std::signbit(index.f))) return false;
        r.index = index.l;
        r.index_leaf = static_cast<uint8_t>(Leaf::Const);
        break;
      default:
        return false;
    }
    r.h = kList[static_cast<std::size_t>(shape)];
    return e.keep_translated(e.cur_line, r);
  }

  // Argument k of a call, parsed as x: an integer or long variable, or a
  // whole literal (with its text), into the record's arg fields; the kind
  // a scan of it leaves in `kind`.
  static bool call_leaf(const ScanEntry& x, LineRec& r, int k, Kind& kind) {
    if (x.plan) return false;
    switch (x.kind) {
      case Tok::VarInt:
      case Tok::VarLong:
        if (x.id < 0) return false;
        r.arg_leaf[k] = static_cast<uint8_t>(x.kind == Tok::VarInt ? Leaf::Int : Leaf::Long);
        kind = x.kind == Tok::VarInt ? Kind::Integer : Kind::Long;
        r.arg[k] = x.id;
        return true;
      case Tok::Number:
        if (!x.stable || x.f != static_cast<double>(x.l) || (x.l == 0 && std::signbit(x.f))) return false;
        r.arg_leaf[k] = static_cast<uint8_t>(Leaf::Const);
        kind = x.num_kind;
        r.arg[k] = x.l;
        r.arg_text[k] = x.text.data();
        r.arg_text_n[k] = static_cast<uint8_t>(x.text.size() > kMaxText ? kMaxText : x.text.size());
        return true;
      default:
        return false;
    }
  }
  // The parse of the next argument where the previous one (`prev`) left
  // the text, as a scan there would find it (trimmed); null if none was seen.
  static const ScanEntry* next_entry(Engine& e, const char* b, const char* end, int term) {
    const ArgText keep = e.args;
    e.args = {b, end};
    e.trim_args();
    const ScanEntry* x = e.args.b < e.args.e && e.in_line_table(e.args.b) ? e.seen_entry(term) : nullptr;
    e.args = keep;
    return x;
  }

  static bool call_line(Engine& e, int line, int proc, const ScanEntry* first) {
    if (!e.may_translate(line) || proc < 1 || proc >= line) return false;
    LineRec& slot = e.recs_[static_cast<std::size_t>(line)];
    if (slot.h || slot.ready || slot.tried) return false;
    slot.tried = true;  // the arguments are looked at once
    if (!first) {
      // No arguments: the argument text is empty where the call left it.
      if (!e.args.empty()) return false;
      LineRec r{};
      r.rest_b = e.args.b;
      r.rest_e = e.args.e;
      r.target = &e.recs_[static_cast<std::size_t>(proc) + 1];
      r.h = kCall[call_shape(r)];
      return keep_call(e, line, r);
    }
    // The arguments as take_arguments read them: the first from its parse,
    // the second where the first left the text.
    const ScanEntry* x[2] = {first, nullptr};
    int n = 1;
    if (!first->sets_eoa) {
      x[1] = next_entry(e, first->nb, first->ne, kPrintMode);
      if (!x[1] || !x[1]->sets_eoa) return false;
      n = 2;
    }
    LineRec r{};
    Kind kind[2];
    for (int i = 0; i < n; ++i)
      if (!call_leaf(*x[i], r, i, kind[i])) return false;
    r.args_n = static_cast<uint8_t>(n);
    r.kind = kind[n - 1];
    r.rest_b = x[n - 1]->nb;
    r.rest_e = x[n - 1]->ne;
    r.delim = x[n - 1]->delim;
    r.target = &e.recs_[static_cast<std::size_t>(proc) + 1];
    r.h = kCall[call_shape(r)];
    return keep_call(e, line, r);
  }

  // From now on the call's line runs kept, as the plain line runs it, and
  // by its record r.
  static bool keep_call(Engine& e, int line, const LineRec& r) {
    Engine::LineInfo& li = e.info_[line];
    if (e.front_end_ == FrontEnd::Compiled) {
      li.handler = [](Engine& en) { en.execute_compiled_general(); };
    } else {
      li.handler = [](Engine& en) {
        Engine::LineInfo& l = en.info_[en.cur_line];
        en.args = {l.args_b, l.cut_e};
        en.call_procedure_by_name(l.word);
        en.handled = true;  // a kept line's statement is always handled
      };
    }
    li.mode = Engine::LineInfo::kKept;
    return e.keep_record(line, r);
  }

  static bool parameters_line(Engine& e, int n, const Pool* pools, const int32_t* ids, const char* b, const char* end) {
    if (n < 1 || n > 2) return false;
    LineRec r{};
    for (int i = 0; i < n; ++i)
      if ((pools[i] != Pool::Int && pools[i] != Pool::Long) || ids[i] < 0) return false;
    r.a = ids[0];
    r.b = n == 2 ? ids[1] : 0;
    r.rest_b = b;
    r.rest_e = end;
    const bool l1 = pools[0] == Pool::Long, l2 = n == 2 && pools[1] == Pool::Long;
    if (n == 1)
      r.h = l1 ? parameters<Pool::Long, Pool::Long, 1> : parameters<Pool::Int, Pool::Int, 1>;
    else if (l1)
      r.h = l2 ? parameters<Pool::Long, Pool::Long, 2> : parameters<Pool::Long, Pool::Int, 2>;
    else
      r.h = l2 ? parameters<Pool::Int, Pool::Long, 2> : parameters<Pool::Int, Pool::Int, 2>;
    return e.keep_translated(e.cur_line, r);
  }

  static bool return_line(Engine& e, const ScanPlan* plan) {
    LineRec r{};
    int shape = value_record(plan, r);
    // A slot leaf would be read after slot 0 changed: not covered.
    if (shape < 0 || r.split || r.text_slot || plan->root.call->arg[0].op == PlanArg::Param) return false;
    r.h = kReturn[static_cast<std::size_t>(shape)];
    return e.keep_translated(e.cur_line, r);
  }

  static void leave_line(Engine& e, int line) {
    LineRec r{};
    r.h = leave_call;
    e.keep_record(line, r);
  }

  static void wend_line(Engine& e, int line) {
    LineRec r{};
    r.h = wend;
    e.keep_translated(line, r);
  }
};

constexpr std::array<LineFn, kWholeOps* kLeafKinds* kLeafKinds* 4> Translator::kLet =
    Translator::table<kWholeOps * kLeafKinds * kLeafKinds * 4>([](auto i) { return let_at<i>(); });
constexpr std::array<LineFn, kWholeOps* kLeafKinds* 4> Translator::kLetElement =
    Translator::table<kWholeOps * kLeafKinds * 4>([](auto i) { return let_element_at<i>(); });
constexpr std::array<LineFn, kWholeOps* kLeafKinds* kLeafKinds> Translator::kList =
    Translator::table<kWholeOps * kLeafKinds * kLeafKinds>([](auto i) { return list_at<i>(); });
constexpr std::array<LineFn, kWholeOps* kLeafKinds* kLeafKinds> Translator::kReturn =
    Translator::table<kWholeOps * kLeafKinds * kLeafKinds>([](auto i) { return ret_at<i>(); });
constexpr std::array<LineFn, 13> Translator::kCall =
    Translator::table<13>([](auto i) { return call_at<ProcedureCall, i>(); });
constexpr std::array<LineFn, 13> Translator::kUserCall =
    Translator::table<13>([](auto i) { return call_at<UserCall, i>(); });
constexpr std::array<LineFn, kWholeOps* kLeafKinds* kLeafKinds* 2> Translator::kWhile =
    Translator::table<kWholeOps * kLeafKinds * kLeafKinds * 2>([](auto i) { return while_at<i>(); });

bool translate_let(Engine& e, int32_t store_id, Pool p, const ScanEntry& value, std::string_view name) {
  return Translator::let_line(e, store_id, p, value) || Translator::let_builtin_line(e, store_id, p, value, name);
}
bool translate_while(Engine& e, int line, const ScanEntry& condition, bool negated) {
  return Translator::while_line(e, line, condition, negated);
}
void translate_wend(Engine& e, int line) { Translator::wend_line(e, line); }
bool translate_list_long(Engine& e, const ScanEntry& index, const ScanPlan* value) {
  return Translator::list_line(e, index, value);
}
bool translate_call(Engine& e, int line, int proc_line, const ScanEntry* first) {
  return Translator::call_line(e, line, proc_line, first);
}
bool translate_parameters(Engine& e, int n, const Pool* pools, const int32_t* ids, const char* b, const char* end) {
  return Translator::parameters_line(e, n, pools, ids, b, end);
}
bool translate_return(Engine& e, const ScanPlan* plan) { return Translator::return_line(e, plan); }
void translate_leave(Engine& e, int line) { Translator::leave_line(e, line); }

// --- the engine's side ---

void Engine::run_records() {
  const LineRec* r = &recs_[static_cast<std::size_t>(cur_line)];
  do r = r->h(*this, r);
  while (r->h);
  if (r != &stop_rec_) cur_line = static_cast<int>(r - &recs_[0]) - 1;
  if (lazy_.site) make_value();
}

// The current value, argument text, delimiter and end-of-arguments flag as
// the statement of the record lazy_.site leaves them.
void Engine::make_value() {
  const LineRec& s = *lazy_.site;
  if (s.text_slot) [[unlikely]] {
    Translator::make_slot_value(*this);
    return;
  }
  lazy_.site = nullptr;
  cur.kind = s.kind;
  Translator::make_numbers(*this, s);
  if (s.text)
    cur.text.set_ref(s.text, s.text_n);
  else
    cur.text.set_long(lazy_.leaf, numwidth);
  args = {s.after, s.after};
  delim = ' ';
  eoa = true;
}

void Engine::enter_records(Engine& e) {
  if (e.trace_) [[unlikely]] {
    e.recs_[static_cast<std::size_t>(e.cur_line)].kept(e);
    return;
  }
  e.run_records();
}

bool Engine::may_translate(int line) const { return translate && fast_paths && line_in_table(line) && !case_handler_; }

bool Engine::keep_translated(int line, const LineRec& r) {
  return may_translate(line) && own_record_ == info_[line].record && keep_record(line, r);
}

bool Engine::keep_record(int line, const LineRec& r) {
  if (!may_translate(line)) return false;
  LineInfo& li = info_[line];
  LineRec& slot = recs_[static_cast<std::size_t>(line)];
  if (li.mode != LineInfo::kKept || slot.h || slot.ready) return false;
  const int partner = slot.partner;  // a WEND's WHILE, which may have come first
  slot = r;
  slot.ready = slot.h;
  slot.h = nullptr;
  slot.line = line;
  if (!slot.partner) slot.partner = partner;
  if (r.partner) recs_[static_cast<std::size_t>(r.partner)].partner = line;
  // A record alone would only add the making of the value after it: it
  // runs once a line next to it (or its loop's WHILE or WEND) has a record
  // too, and then so do those.
  bool company = translate_alone;
  for (int p : {line - 1, line + 1, slot.partner}) {
    const LineRec& n = recs_[static_cast<std::size_t>(p)];
    company = company || (p > 0 && (n.h || n.ready));
  }
  if (company) run_translated(line);
  return true;
}

// Lets the line's ready record run (the line a kept one so far), and so on
// for the ready records next to it.
void Engine::run_translated(int line) {
  std::vector<int> todo{line};
  while (!todo.empty()) {
    const int k = todo.back();
    todo.pop_back();
    LineRec& r = recs_[static_cast<std::size_t>(k)];
    if (r.h || !r.ready) continue;
    LineInfo& li = info_[k];
    r.h = r.ready;
    r.kept = li.handler;
    li.handler = enter_records;
    for (int p : {k - 1, k + 1, r.partner})
      if (p > 0) todo.push_back(p);
  }
}

}  // namespace veldar

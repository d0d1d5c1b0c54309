// Plans of calls of numeric functions (see scan_plan.hpp), made on first
// sight from the parses of the call and its arguments.
#include "engine/engine.hpp"
#include "engine/scan_cache.hpp"
#include "engine/scan_plan.hpp"

namespace veldar {

namespace {

// Calls nested deeper than this take the general way.
constexpr int kMaxPlanDepth = 8;

}  // namespace

// Whether an argument has a text a function may read: literals, string
// variables, parameter slots and calls with a text result (numbers would
// need their text made, which the general way does).
static bool has_text(const PlanArg& a) {
  return a.op == PlanArg::Const || a.op == PlanArg::StrLit || a.op == PlanArg::VarStr || a.op == PlanArg::Param ||
         (a.op == PlanArg::TextCall && a.kind == Kind::String);
}

// Plans the argument at the front of the argument text and consumes it as a
// scan with this terminator does; false when it does not fit a plan or the
// scan would report something.
bool Engine::plan_argument(int term, PlanArg& a, ScanPlan& p, int depth) {
  trim_args();
  if (args.empty() || !in_line_table(args.b)) return false;
  ScanEntry* x = seen_entry(term);
  if (!x) x = parse_entry(term);
  switch (x->kind) {
    case Tok::Number:
      a.op = PlanArg::Const;
      a.num = {x->num_kind, low16(x->l), x->l, x->f};
      a.text = x->text.data();
      a.text_n = static_cast<uint8_t>(x->text.size() > kMaxText ? kMaxText : x->text.size());
      break;
    case Tok::StrLit:
      a.op = PlanArg::StrLit;
      a.text = x->text.data();
      a.text_n = static_cast<uint8_t>(x->text.size() > kMaxText ? kMaxText : x->text.size());
      p.texts = true;
      break;
    case Tok::VarInt:
    case Tok::VarLong:
    case Tok::VarFloat:
    case Tok::VarStr:
      if (x->id < 0) return false;  // a name too long for any variable
      a.op = x->kind == Tok::VarInt    ? PlanArg::VarInt
             : x->kind == Tok::VarLong ? PlanArg::VarLong
             : x->kind == Tok::VarStr  ? PlanArg::VarStr
                                       : PlanArg::VarFloat;
      if (a.op == PlanArg::VarStr) p.texts = true;
      a.id = x->id;
      break;
    case Tok::FuncNamed:
    case Tok::FuncToken: {
      if (!x->handler || depth >= kMaxPlanDepth) return false;
      Fn f = static_cast<Fn>(x->id);
      args = {x->nb, x->ne};
      if (f == Fn::PARAM_STR || f == Fn::PARAM_INT || f == Fn::PARAM_LONG || f == Fn::PARAM_FLOAT) {
        // A parameter slot named by a number literal of 0 to 8.
        trim_args();
        if (args.empty() || !in_line_table(args.b)) return false;
        ScanEntry* k = seen_entry(')');
        if (!k) k = parse_entry(')');
        int slot = low16(k->l);
        if (k->kind != Tok::Number || slot < 0 || slot > 8) return false;
        take_place(*k);
        end_call(term);
        a.op = PlanArg::Param;
        a.id = slot;
        a.kind = f == Fn::PARAM_STR ? Kind::String : f == Fn::PARAM_INT ? Kind::Integer
                 : f == Fn::PARAM_LONG ? Kind::Long : Kind::Float;
        p.text_arg = &a;
        return true;
      }
      const NumericFn& nf = reg->numeric(f);
      const TextFn& tf = reg->text(f);
      int arity = nf.kernel ? nf.arity : tf.kernel ? tf.arity : 0;
      if (arity < 1 || arity > 3 || (nf.kernel && arity > 2)) return false;
      PlanCall& stored = scan_cache_->plan_calls.emplace_back();
      for (int k = 0; k < arity; ++k) {
        if (!plan_argument(k + 1 < arity ? ',' : ')', stored.arg[k], p, depth + 1)) return false;
        if (tf.kernel && (tf.texts >> k & 1) && !has_text(stored.arg[k])) return false;
      }
      stored.arity = static_cast<uint8_t>(arity);
      stored.id = f;
      if (nf.kernel) {
        stored.fn = nf.kernel;
        stored.whole = nf.whole;
        stored.runners = nf.runners ? nf.runners : arity == 1 ? &plan_runners<nullptr, 1> : &plan_runners<nullptr, 2>;
        if (stored.arg[0].op < PlanArg::kOps && stored.arg[1].op < PlanArg::kOps)
          stored.run = stored.runners->call[stored.arg[0].op][stored.arg[1].op];
        a.op = PlanArg::Call;
      } else {
        stored.text_fn = tf.kernel;
        stored.texts = tf.texts;
        a.op = PlanArg::TextCall;
        a.kind = tf.text_result ? Kind::String : Kind::None;
        p.texts = true;
      }
      a.call = &stored;
      end_call(term);
      return true;
    }
    default:
      return false;
  }
  take_place(*x);
  p.text_arg = &a;
  return true;
}

namespace {

// The general runner, for plans that hold texts: every argument in the
// order the functions read it, each leaving the numbers and the text that a
// scan of it leaves in the current value (a string literal changes no
// number: it keeps those of the scan before it).
struct Walk {
  const PlanArg* text_arg;  // the last literal, variable, slot or text result read
  std::string_view text;    // the text of that text result
};

bool walk_call(Engine& e, const PlanCall& c, bool texts, const Num& before, PlanVal& out, Walk& w);

// One argument of a call into `out`; `before` holds the numbers of the scan
// before it.
inline bool walk_arg(Engine& e, const PlanArg& a, bool want_text, const Num& before, PlanVal& out, Walk& w) {
  switch (a.op) {
    case PlanArg::Const:
      out.n = a.num;
      out.text = a.text;
      out.size = a.text_n;
      break;
    case PlanArg::StrLit:
      out.n = {Kind::String, before.i, before.l, before.f};
      out.text = a.text;
      out.size = a.text_n;
      break;
    case PlanArg::VarInt: {
      int idx = e.vars.newest_of(a.id);
      if (idx < 0) return false;
      int16_t v = e.vars.int_at(idx);
      out.n = {Kind::Integer, v, v, static_cast<double>(v)};
      break;
    }
    case PlanArg::VarLong: {
      int idx = e.vars.newest_of(a.id);
      if (idx < 0) return false;
      int32_t v = e.vars.long_at(idx);
      out.n = {Kind::Long, low16(v), v, static_cast<double>(v)};
      break;
    }
    case PlanArg::VarFloat: {
      int idx = e.vars.newest_of(a.id);
      if (idx < 0) return false;
      double v = e.vars.float_at(idx);
      int32_t l = float_to_long(v);
      out.n = {Kind::Float, low16(l), l, v};
      break;
    }
    case PlanArg::VarStr: {
      int idx = e.vars.newest_of(a.id);
      if (idx < 0) return false;
      const Str& s = e.vars.str_at(idx);
      int32_t l = 0;
      double f = 0;
      if (may_read_number(s)) read_numbers(s, l, f);
      out.n = {Kind::String, low16(l), l, f};
      out.set_t(s.view());
      break;
    }
    case PlanArg::Param: {
      const Value& v = e.param(a.id);
      out.n = {a.kind, v.i, v.l, v.f};
      if (want_text) out.set_t(v.text.view());
      break;
    }
    case PlanArg::Call:
    case PlanArg::TextCall:
      if (!walk_call(e, *a.call, a.op == PlanArg::TextCall, before, out, w)) return false;
      // A number result leaves the text of the last argument read.
      if (a.op == PlanArg::TextCall && out.n.kind == Kind::String) {
        w.text_arg = &a;
        w.text = out.t();
      }
      return true;
  }
  w.text_arg = &a;
  return true;
}

// The N arguments of a call in order, each after the numbers of the one
// before it.
template <int N>
inline bool walk_args(Engine& e, const PlanCall& c, const Num& before, PlanVal* v, Walk& w) {
  if (!walk_arg(e, c.arg[0], c.texts & 1, before, v[0], w)) return false;
  if constexpr (N > 1)
    if (!walk_arg(e, c.arg[1], c.texts >> 1 & 1, v[0].n, v[1], w)) return false;
  if constexpr (N > 2)
    if (!walk_arg(e, c.arg[2], c.texts >> 2 & 1, v[1].n, v[2], w)) return false;
  return true;
}

bool walk_call(Engine& e, const PlanCall& c, bool texts, const Num& before, PlanVal& out, Walk& w) {
  PlanVal v[3];
  bool read = c.arity == 1   ? walk_args<1>(e, c, before, v, w)
              : c.arity == 2 ? walk_args<2>(e, c, before, v, w)
                             : walk_args<3>(e, c, before, v, w);  // plans hold calls of 1 to 3 arguments
  if (!read) return false;
  if (texts) {
    if (!c.text_fn(e, v, out, c.buf)) return false;
    if (out.n.kind != Kind::String) out.n.i = low16(out.n.l);  // the result fix-up
    return true;
  }
  Num n[2] = {v[0].n, v[1].n};
  if (!c.fn(e, n, out.n)) return false;
  out.n.i = low16(out.n.l);  // the result fix-up
  return true;
}

bool plan_with_texts(Engine& e, const ScanPlan& p) {
  Walk w;
  w.text_arg = nullptr;
  PlanVal r;
  const Num before = e.cur;
  if (!walk_call(e, *p.root.call, p.root.op == PlanArg::TextCall, before, r, w)) return false;
  if (p.root.op == PlanArg::TextCall && r.n.kind == Kind::String) {
    w.text_arg = &p.root;
    w.text = r.t();
  }
  static_cast<Num&>(e.cur) = r.n;
  // The text the last scan leaves (variables read again: nothing has
  // changed them since).
  const PlanArg& t = *w.text_arg;  // every call reads an argument
  switch (t.op) {
    case PlanArg::Const:
    case PlanArg::StrLit: e.cur.text.set_ref(t.text, t.text_n); break;
    case PlanArg::VarInt: e.cur.text.set_long(e.vars.int_at(e.vars.newest_of(t.id)), e.numwidth); break;
    case PlanArg::VarLong: e.cur.text.set_long(e.vars.long_at(e.vars.newest_of(t.id)), e.numwidth); break;
    case PlanArg::VarFloat: e.cur.text.set_float(e.vars.float_at(e.vars.newest_of(t.id)), e.numwidth, e.decimals); break;
    case PlanArg::VarStr: e.cur.text.set(e.vars.str_at(e.vars.newest_of(t.id))); break;
    case PlanArg::Param: e.cur.text = e.param(t.id).text; break;
    default: e.cur.text.set(w.text); break;  // a text result
  }
  plan::leave_rest(e, p);
  return true;
}

}  // namespace

// A parameter slot alone.
static bool plan_param(Engine& e, const ScanPlan& p) {
  Num last;
  plan::value<PlanArg::Param>(e, p.root, static_cast<Num&>(e.cur), last);
  plan::leave_text<PlanArg::Param>(e, p.root, last);
  plan::leave_rest(e, p);
  return true;
}

// Looks for a plan of the call `x` (found at its own place with this
// terminator); the scanner's state is left as it was.
bool Engine::make_plan(ScanEntry& x, int term) {
  x.plan_tried = true;
  const ArgText saved_args = args;
  const char saved_delim = delim;
  const bool saved_eoa = eoa;
  args = {x.b, x.e};
  eoa = false;
  ScanPlan& p = scan_cache_->plans.emplace_back();
  bool ok = plan_argument(term, p.root, p, 0);
  if (ok) {
    p.after_b = args.b;
    p.after_e = args.e;
    p.delim = delim;
    p.sets_eoa = eoa;
    if (p.texts) {
      p.run = plan_with_texts;
    } else if (p.root.op == PlanArg::Param) {
      p.run = plan_param;
    } else {
      const PlanCall& c = *p.root.call;
      p.run = c.runners->root[c.arg[0].op][c.arg[1].op];
    }
    x.plan = &p;
  }
  args = saved_args;
  delim = saved_delim;
  eoa = saved_eoa;
  return ok;
}

}  // namespace veldar

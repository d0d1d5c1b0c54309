// Calls of numeric functions evaluated from a plan made on first sight (see
// ScanPlan): the arguments are read straight from their parses and the
// functions' kernels run on them, with the same result, argument text,
// delimiter and end-of-arguments flag as the general scanner leaves.
#include "engine/engine.hpp"
#include "engine/scan_cache.hpp"

namespace veldar {

namespace {

// Calls nested deeper than this take the general way.
constexpr int kMaxPlanDepth = 8;

}  // namespace

// Plans the argument at the front of the argument text and consumes it as a
// scan with this terminator does; false when it does not fit a plan or the
// scan would report something.
bool Engine::plan_argument(int term, PlanArg& a, const PlanArg*& text_arg, int depth) {
  trim_args();
  if (args.empty() || !in_line_table(args.b)) return false;
  ScanEntry* x = seen_entry(term);
  if (!x) x = parse_entry(term);
  switch (x->kind) {
    case Tok::Number:
      a.op = PlanArg::Const;
      a.num = {x->num_kind, low16(x->l), x->l, x->f};
      a.leaf = x;
      break;
    case Tok::VarInt:
    case Tok::VarLong:
    case Tok::VarFloat:
      if (x->id < 0) return false;  // a name too long for any variable
      a.op = x->kind == Tok::VarInt ? PlanArg::VarInt : x->kind == Tok::VarLong ? PlanArg::VarLong : PlanArg::VarFloat;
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
        text_arg = &a;
        return true;
      }
      const NumericFn& nf = reg->numeric(f);
      if (!nf.kernel || nf.arity < 1 || nf.arity > 2) return false;
      PlanCall c;
      c.fn = nf.kernel;
      c.arity = nf.arity;
      PlanCall& stored = scan_cache_->plan_calls.emplace_back();
      for (int k = 0; k < nf.arity; ++k)
        if (!plan_argument(k + 1 < nf.arity ? ',' : ')', stored.arg[k], text_arg, depth + 1)) return false;
      stored.fn = c.fn;
      stored.arity = c.arity;
      a.op = PlanArg::Call;
      a.call = &stored;
      end_call(term);
      return true;
    }
    default:
      return false;
  }
  take_place(*x);
  text_arg = &a;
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
  bool ok = plan_argument(term, p.root, p.text_arg, 0);
  if (ok) {
    p.after_b = args.b;
    p.after_e = args.e;
    p.delim = delim;
    p.sets_eoa = eoa;
    x.plan = &p;
  }
  args = saved_args;
  delim = saved_delim;
  eoa = saved_eoa;
  return ok;
}

// The numbers of an argument; `last` receives those of the last literal,
// variable or slot read.
inline bool Engine::plan_value(const PlanArg& a, Num& out, Num& last) {
  switch (a.op) {
    case PlanArg::Const:
      out = a.num;
      break;
    case PlanArg::VarInt: {
      int idx = vars.newest_of(a.id);
      if (idx < 0) return false;
      int16_t v = vars.int_at(idx);
      out = {Kind::Integer, v, v, static_cast<double>(v)};
      break;
    }
    case PlanArg::VarLong: {
      int idx = vars.newest_of(a.id);
      if (idx < 0) return false;
      int32_t v = vars.long_at(idx);
      out = {Kind::Long, low16(v), v, static_cast<double>(v)};
      break;
    }
    case PlanArg::VarFloat: {
      int idx = vars.newest_of(a.id);
      if (idx < 0) return false;
      double v = vars.float_at(idx);
      int32_t l = float_to_long(v);
      out = {Kind::Float, low16(l), l, v};
      break;
    }
    case PlanArg::Param: {
      const Value& v = params_[a.id];
      out = {a.kind, v.i, v.l, v.f};
      break;
    }
    case PlanArg::Call:
      return plan_call(*a.call, out, last);
  }
  last = out;
  return true;
}

bool Engine::plan_call(const PlanCall& c, Num& out, Num& last) {
  Num a[2];
  if (!plan_value(c.arg[0], a[0], last)) return false;
  if (c.arity == 2 && !plan_value(c.arg[1], a[1], last)) return false;
  if (!c.fn(*this, a, out)) return false;
  out.i = low16(out.l);  // the result fix-up
  return true;
}

bool Engine::run_plan(const ScanPlan& p) {
  Num r{}, last{};
  if (!plan_value(p.root, r, last)) return false;
  cur.kind = r.kind;
  cur.i = r.i;
  cur.l = r.l;
  cur.f = r.f;
  const PlanArg& t = *p.text_arg;
  switch (t.op) {
    case PlanArg::Const: cur.text.set_ref(t.leaf->text); break;
    case PlanArg::VarFloat: cur.text.set_float(last.f, numwidth, decimals); break;
    case PlanArg::Param: cur.text = params_[t.id].text; break;
    default: cur.text.set_long(last.l, numwidth); break;
  }
  args = {p.after_b, p.after_e};
  delim = p.delim;
  if (p.sets_eoa) eoa = true;
  return true;
}

}  // namespace veldar

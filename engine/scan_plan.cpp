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
      a.text = x->text.data();
      a.text_n = static_cast<uint8_t>(x->text.size() > kMaxText ? kMaxText : x->text.size());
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
      PlanCall& stored = scan_cache_->plan_calls.emplace_back();
      for (int k = 0; k < nf.arity; ++k)
        if (!plan_argument(k + 1 < nf.arity ? ',' : ')', stored.arg[k], text_arg, depth + 1)) return false;
      stored.fn = nf.kernel;
      stored.arity = nf.arity;
      stored.runners = nf.runners ? nf.runners : nf.arity == 1 ? &plan_runners<nullptr, 1> : &plan_runners<nullptr, 2>;
      stored.run = stored.runners->call[stored.arg[0].op][stored.arg[1].op];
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
  bool ok = plan_argument(term, p.root, p.text_arg, 0);
  if (ok) {
    p.after_b = args.b;
    p.after_e = args.e;
    p.delim = delim;
    p.sets_eoa = eoa;
    if (p.root.op == PlanArg::Param) {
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

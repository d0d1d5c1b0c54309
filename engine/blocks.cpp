// Block control flow: IF, ELSE, WHILE, WEND, GOTO, GOSUB, procedures and
// their returns. Partners are found by scanning forward from the line that
// runs; since the line table never changes, each scan's result is kept per
// line and a repeated jump costs the same at any distance.
#include "engine/engine.hpp"
#include "engine/messages.hpp"
#include "engine/scan_cache.hpp"

namespace veldar {

// The partner of the block line `from`: the first later line that closes
// it (a `close` line at nesting 0) or, when `stop` names any, a `stop` line
// at nesting 0; `open` lines nest. -1 when the program ends first. The
// result is kept in `memo_vec` per line.
int Engine::scan_forward(int from, uint8_t open, uint8_t close, uint8_t stop, ZeroArray<int>& memo_vec) {
  int& memo = memo_vec[from];
  if (memo != 0) return memo;
  int n = 0, found = -1;
  for (int y = from + 1; y <= line_count_; ++y) {
    uint8_t f = line_flags_[y];
    if (f & open) {
      ++n;
    } else if (f & (close | stop)) {
      if (n == 0) {
        found = y;
        break;
      }
      if (f & close) --n;
    }
  }
  return memo = found;
}

// Where a false IF goes on: ELSEIF, ELSE or ENDIF at nesting 0.
int Engine::next_if_stop(int from) { return scan_forward(from, kIfOpen, kEndif, kElseif | kElse, memo_if_); }
int Engine::matching_endif(int from) { return scan_forward(from, kIfOpen, kEndif, 0, memo_endif_); }
int Engine::matching_wend(int from) { return scan_forward(from, kWhileOpen, kWend, 0, memo_wend_); }
int Engine::matching_endproc(int from) { return scan_forward(from, kProcOpen, kEndproc, 0, memo_endproc_); }

void Engine::run_if(bool negated) {
  scan_first(' ');
  bool enter = negated ? cur.i == 0 : cur.i != 0;
  if (enter) return;
  int y = next_if_stop(cur_line);
  for (;;) {
    if (y < 0) {
      cur_line = line_count_;
      raise_error(negated ? 107 : 106);
      return;
    }
    cur_line = y;
    if (!(line_flags_[y] & kElseif)) return;
    // An ELSEIF at nesting 0: its condition decides.
    std::string_view l = line(y);
    if (front_end_ == FrontEnd::Compiled) {
      set_args(l.substr(1));
    } else {
      set_clt(y, true);
      if (negated) {
        // After IFNOT the condition is read from the upper-cased line.
        scratch_.assign(l);
        for (std::size_t k = 0; k < scratch_.size(); ++k)
          scratch_[k] = static_cast<char>(plain_upper(static_cast<unsigned char>(scratch_[k])));
        set_args(scratch_.view().substr(7));
      } else {
        set_args(l.substr(7));
      }
    }
    scan(' ');
    if (cur.i != 0) return;
    y = next_if_stop(y);
  }
}

void Engine::run_else() {
  int y = matching_endif(cur_line);
  if (y < 0) {
    cur_line = line_count_;
    raise_error(107);
    decline();  // the call by name follows
    return;
  }
  cur_line = y;
}

void Engine::run_while(bool negated) {
  // The line's own WHILE with the parse of its condition kept: from now on
  // the line reads the condition straight from it.
  if (auto* r = statement_cache<ArgRecord>(kArgRecord + 256 * ' '); r && r == own_record_ && r->first) {
    if (negated)
      specialise([](Engine& e) { e.while_kept(true); });
    else
      specialise([](Engine& e) { e.while_kept(false); });
    const int line = cur_line;
    while_kept(negated);
    // The condition's plan is made now: from the next run on, the line may
    // run translated.
    translate_while(*this, line, *r->first, negated);
    return;
  }
  scan_first(' ');
  while_test(negated);
}

inline void Engine::while_kept(bool negated) {
  const auto& r = static_cast<const ArgRecord&>(*own_record_);
  args = {r.b, r.e};
  scan_entry(*r.first, ' ');
  while_test(negated);
}

// Enters the loop of the WHILE line that runs when its condition (in cur)
// says so, or goes on after its WEND.
inline void Engine::while_test(bool negated) {
  if (while_depth_ < 10) [[likely]] {
    while_stack_[++while_depth_] = static_cast<int16_t>(cur_line);
    if (negated ? cur.i == 0 : cur.i != 0) return;
    skip_loop(true);
  } else {
    // Eleven open loops: when the program goes on, this loop is not entered
    // (there is no stack entry to return to), so it is skipped.
    raise_error(108);
    skip_loop(false);
  }
}

// Goes on after the WEND of the WHILE line that runs (whose entry of the
// WHILE stack is dropped when `pushed`).
void Engine::skip_loop(bool pushed) {
  int y = matching_wend(cur_line);
  if (y < 0) {
    cur_line = line_count_;
    raise_error(109);
    return;
  }
  if (pushed) --while_depth_;
  cur_line = y;
}

void Engine::run_wend() {
  if (while_depth_ == 0) {
    raise_error(110);  // when the program goes on: no loop to return to
    return;
  }
  cur_line = while_stack_[while_depth_] - 1;
  --while_depth_;
}

// First line whose beginning is the label (upper-cased, with its colon).
int Engine::find_label(std::string_view label) {
  auto it = label_cache_.find(label);
  if (it != label_cache_.end()) return it->second;
  int found = 0;
  for (int i = 1; i <= line_count_ && !found; ++i) {
    std::string_view l = line(i);
    if (front_end_ == FrontEnd::Compiled) l = l.empty() ? l : l.substr(1);
    if (starts_with_upper(l, label)) found = i;
  }
  label_cache_.emplace(std::string(label), found);
  return found;
}

namespace {

// The label a GOTO or GOSUB names: plain upper-casing and a colon.
Str label_of(std::string_view name) {
  Str label;
  for (char c : name) label.push_back(static_cast<char>(plain_upper(static_cast<unsigned char>(c))));
  if (label.size() >= kMaxText) label.resize(kMaxText - 1);
  label.push_back(':');
  return label;
}

// What GOTO and GOSUB keep of a label written as a string literal: its
// parse, the label, and the line it names (the line table never changes).
struct GotoCache : StatementCache {
  const ScanEntry* entry = nullptr;
  Str label;
  int target = -1;  // -1: not looked up yet
};

}  // namespace

// GOTO or GOSUB whose record holds the line of its label, found before:
// the literal is taken as a scan takes it, then the jump.
inline void Engine::jump_known(const StatementCache& record, bool gosub) {
  const GotoCache& c = static_cast<const GotoCache&>(record);
  take_place(*c.entry);
  take_literal(*c.entry);  // a string literal: of the expected type
  if (gosub && !push_frame()) {
    // the depth limit: when the program goes on, no jump
    return;
  }
  cur_line = c.target;
}

void Engine::goto_known(Engine& e) { e.jump_known(*e.own_record_, false); }
void Engine::gosub_known(Engine& e) { e.jump_known(*e.own_record_, true); }

void Engine::run_goto(bool gosub) {
  // A label written as a literal whose line was found before.
  const GotoCache* c = statement_cache<GotoCache>(kLabelRecord);
  if (c && c->target > 0) [[likely]] {
    // The plain statement of its line: from now on the line jumps at once.
    if (c == own_record_) specialise(gosub ? gosub_known : goto_known);
    jump_known(*c, gosub);
    return;
  }
  goto_label(gosub);
}

void Engine::goto_label(bool gosub) {
  GotoCache* c = statement_cache<GotoCache>(kLabelRecord);
  if (!c) {
    ScanEntry* x = entry_here(' ');
    if (x && x->kind == Tok::StrLit) {
      c = &new_statement_cache<GotoCache>(kLabelRecord);
      c->entry = x;
      c->label = label_of(x->text);
    }
  }
  Str own;
  const Str* label = &own;
  if (c) {
    scan_entry(*c->entry, ' ');  // a string literal: of the expected type
    label = &c->label;
  } else {
    scan(' ', Expect::String);
    own = label_of(cur.t());
  }
  if (gosub && !push_frame()) {
    // the depth limit: when the program goes on, no jump
    return;
  }
  int y;
  if (c) {
    if (c->target < 0) c->target = find_label(*label);
    y = c->target;
  } else {
    y = find_label(*label);
  }
  if (y == 0) {
    cur_line = line_count_;
    raise_error(113, *label);
    decline();  // the call by name follows
    return;
  }
  cur_line = y;
}

void Engine::run_return(bool endproc) {
  if (!endproc && !args.empty()) return_value();
  leave_call(endproc);
}

// RETURN (without its value) and ENDPROC: back to the line after the call.
void Engine::leave_call(bool endproc) {
  if (call_depth == 0) {
    raise_error(endproc ? 112 : 111);  // when the program goes on: nothing to return to
    return;
  }
  Frame& f = frames_[call_depth];
  cur_line = f.ret_line;
  vars.cut_to(f.counts);
  --call_depth;
}

Handler Engine::kept_handler(Cmd c, bool no_args) {
  switch (c) {
    // The first run of RETURN without a value and of ENDPROC leaves the line
    // to the plain return and offers its record.
    case Cmd::RETURN:
      if (no_args)
        return [](Engine& e) {
          const int line = e.cur_line;
          e.info_[line].handler = [](Engine& e2) { e2.leave_call(false); };
          e.leave_call(false);
          translate_leave(e, line);
        };
      return nullptr;
    case Cmd::ENDPROC:
      return [](Engine& e) {
        const int line = e.cur_line;
        e.info_[line].handler = [](Engine& e2) { e2.leave_call(true); };
        e.leave_call(true);
        translate_leave(e, line);
      };
    case Cmd::WEND:
      // The first run leaves the plain WEND to the line and offers its record.
      return [](Engine& e) {
        const int line = e.cur_line;
        e.info_[line].handler = [](Engine& e2) { e2.run_wend(); };
        e.run_wend();
        translate_wend(e, line);
      };
    default: return nullptr;
  }
}

// The value of RETURN into slot 0, read while the locals are still there.
void Engine::return_value() {
  scan_first(' ');
  set_param(0, cur);
}

void Engine::run_proc() {
  int y = matching_endproc(cur_line);
  if (y < 0) {
    cur_line = line_count_;
    raise_error(115);
    decline();  // the call by name follows
    return;
  }
  cur_line = y;
}

void Engine::call_procedure_by_name(std::string_view word) {
  if (!push_frame()) {
    // the depth limit: when the program goes on, no call
    return;
  }
  int p;
  LineInfo& li = info_[clt_line()];
  // The line's own command word (not one that follows a CASE condition)
  // keeps the procedure it names.
  bool own_word = li.mode != LineInfo::kUnknown && word.data() == li.word.view().data() && word.size() == li.word.size();
  if (own_word && li.proc >= 0) {
    p = li.proc;
  } else {
    auto it = first_proc_.find(std::string(word));
    p = it == first_proc_.end() ? 0 : it->second;
    if (own_word) li.proc = p;
  }
  if (p == 0 || p > cur_line) {
    std::string w(word);
    raise_error_as(102, p == 0 ? message_text(102) : kProcedureBelowCall, w);
    // the frame stays pushed; the run goes on after the line
    return;
  }
  // The calling statement keeps the parse of its first argument.
  const ScanEntry* first = args.empty() ? nullptr : first_entry(kPrintMode);
  const int line = cur_line;
  cur_line = p;
  take_arguments(first);
  // The line's own call may run translated from now on (see translate.hpp).
  if (own_word) translate_call(*this, line, p, first);
}

// The arguments of a procedure call into slots 1 to 8 (`first`: the parse
// of the first one, or null).
void Engine::take_arguments(const ScanEntry* first) {
  eoa = args.empty();
  for (int k = 1; k <= 8 && !eoa; ++k) {
    std::size_t mark = save_params();
    if (k == 1 && first)
      scan_entry(*first, kPrintMode);
    else
      scan_any(kPrintMode);
    restore_params(mark);
    set_param(k, cur);
  }
}

void Engine::call_procedure_at(int proc_line) {
  if (proc_line < 1 || proc_line > line_count_) {
    raise_error(900);  // a damaged record: the reference is never followed
    return;
  }
  if (!push_frame()) return;
  const ScanEntry* first = args.empty() ? nullptr : first_entry(kPrintMode);
  const int line = cur_line;
  cur_line = proc_line;
  take_arguments(first);
  // A call that is its line's statement (no CASE before it) may run
  // translated from now on (see translate.hpp).
  if (static_cast<unsigned char>(this->line(line)[0]) == token_of(Cmd::CALL)) translate_call(*this, line, proc_line, first);
}

}  // namespace veldar

// The statements the interpreter itself owns: block and flow commands,
// settings, error mode and trace.
#include "engine/engine.hpp"
#include "engine/scan_cache.hpp"

namespace veldar {

void register_variable_commands(Registry& r);

namespace {

// The "@" statement keeps its whole text, "@" included, as the argument, so this evaluates that
// expression up to a blank and leaves its value in cur.
void cmd_at(Engine& e) {
  e.scan_first(' ');
}
void cmd_if(Engine& e) { e.run_if(false); }
void cmd_ifnot(Engine& e) { e.run_if(true); }
void cmd_else(Engine& e) { e.run_else(); }
void cmd_while(Engine& e) { e.run_while(false); }
void cmd_whilenot(Engine& e) { e.run_while(true); }
void cmd_wend(Engine& e) { e.run_wend(); }
void return_with_value(Engine& e) { e.run_return(false); }
// RETURN with a value: a line that has run before with a record whose first argument has a plan
// now runs from that record and may run translated; every run still returns through
// return_with_value.
void cmd_return(Engine& e) {
  // The plain statement of its line whose value was seen before: from now
  // on the line runs from its record, and may run translated (see
  // translate.hpp).
  if (!e.args.empty()) {
    // The tag names the record of the first argument ended by a blank: 4 + 256 * 32 = 8196.
    auto* r = e.statement_cache<ArgRecord>(kArgRecord + 256 * ' ');
    // Only the line's own record qualifies, since a statement after a CASE condition has no own
    // record.
    if (r && r == e.own_record() && r->first && r->first->plan) {
      e.specialise(Engine::from_record<return_with_value>);
      translate_return(e, r->first->plan);
    }
  }
  return_with_value(e);
}
void cmd_endproc(Engine& e) { e.run_return(true); }
void cmd_goto(Engine& e) { e.run_goto(false); }
void cmd_gosub(Engine& e) { e.run_goto(true); }
void cmd_proc(Engine& e) { e.run_proc(); }
void cmd_traceon(Engine& e) {
  e.set_trace(true);
}
void cmd_traceoff(Engine& e) {
  e.set_trace(false);
}
void cmd_end(Engine& e) {
  e.end_run();
}
// The value is taken from cur.i and feeds float_text through print_text; for example, DECIMALS 2
// gives 2.
void cmd_decimals(Engine& e) {
  e.scan_first(' ', Expect::Number);
  e.decimals = e.cur.i;
}
void cmd_strwidth(Engine& e) {
  e.scan_first(' ', Expect::Number);
  e.strwidth = e.cur.i;
}
void cmd_numwidth(Engine& e) {
  e.scan_first(' ', Expect::Number);
  e.numwidth = e.cur.i;
}
// Shared by OUTP and OUTPB: a first argument up to "," and a second up to a blank are consumed.
void cmd_outp(Engine& e) {
  e.scan_first(',');
  e.scan(' ');
}
// The error mode steers raise_error and raise_warning: -1 only records last_error, 1 shows
// warnings, and 2 makes warnings fatal.
void cmd_seterrorlevel(Engine& e) {
  e.scan_first(' ');
  e.error_mode = e.cur.i;
}

}  // namespace

// ELSEIF shares ELSE's handler, and OUTPB shares OUTP's.
constexpr CommandRow kCommands[] = {
    {Cmd::AT, cmd_at},
    {Cmd::IF, cmd_if},
    {Cmd::IFNOT, cmd_ifnot},
    {Cmd::ELSE, cmd_else},
    {Cmd::ELSEIF, cmd_else},
    {Cmd::WHILE, cmd_while},
    {Cmd::WHILENOT, cmd_whilenot},
    {Cmd::WEND, cmd_wend},
    {Cmd::RETURN, cmd_return},
    {Cmd::ENDPROC, cmd_endproc},
    {Cmd::GOTO, cmd_goto},
    {Cmd::GOSUB, cmd_gosub},
    {Cmd::PROC, cmd_proc},
    {Cmd::TRACEON, cmd_traceon},
    {Cmd::TRACEOFF, cmd_traceoff},
    {Cmd::END, cmd_end},
    {Cmd::DECIMALS, cmd_decimals},
    {Cmd::STRWIDTH, cmd_strwidth},
    {Cmd::NUMWIDTH, cmd_numwidth},
    {Cmd::OUTP, cmd_outp},
    {Cmd::OUTPB, cmd_outp},
    {Cmd::SETERRORLEVEL, cmd_seterrorlevel},
};

void register_engine_commands(Registry& r) {
  r.register_table(kCommands);
  register_variable_commands(r);
}

}  // namespace veldar

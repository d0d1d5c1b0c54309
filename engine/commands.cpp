// The statements the interpreter itself owns: block and flow commands,
// settings, error mode and trace.
#include "engine/engine.hpp"
#include "engine/scan_cache.hpp"

namespace veldar {

void register_variable_commands(Registry& r);

namespace {

void cmd_at(Engine& e) {
  e.scan_any(' ');
  e.handled = true;
}
void cmd_if(Engine& e) { e.run_if(false); }
void cmd_ifnot(Engine& e) { e.run_if(true); }
void cmd_else(Engine& e) { e.run_else(); }
void cmd_while(Engine& e) { e.run_while(false); }
void cmd_whilenot(Engine& e) { e.run_while(true); }
void cmd_wend(Engine& e) { e.run_wend(); }
void cmd_return(Engine& e) { e.run_return(false); }
void cmd_endproc(Engine& e) { e.run_return(true); }
void cmd_goto(Engine& e) { e.run_goto(false); }
void cmd_gosub(Engine& e) { e.run_goto(true); }
void cmd_proc(Engine& e) { e.run_proc(); }
void cmd_traceon(Engine& e) {
  e.trace = true;
  e.handled = true;
}
void cmd_traceoff(Engine& e) {
  e.trace = false;
  e.handled = true;
}
void cmd_end(Engine& e) {
  e.stop = true;
  e.handled = true;
}
void cmd_decimals(Engine& e) {
  e.scan(' ', Expect::Number);
  e.decimals = e.cur.i;
  e.handled = true;
}
void cmd_strwidth(Engine& e) {
  e.scan(' ', Expect::Number);
  e.strwidth = e.cur.i;
  e.handled = true;
}
void cmd_numwidth(Engine& e) {
  e.scan(' ', Expect::Number);
  e.numwidth = e.cur.i;
  e.handled = true;
}
void cmd_outp(Engine& e) {
  e.scan(',');
  e.scan(' ');
  e.handled = true;
}
void cmd_seterrorlevel(Engine& e) {
  e.scan(' ');
  e.error_mode = e.cur.i;
  e.handled = true;
}

}  // namespace

void register_engine_commands(Registry& r) {
  auto set = [&](Cmd c, Handler h) { r.command[static_cast<std::size_t>(c)] = h; };
  set(Cmd::AT, cmd_at);
  set(Cmd::IF, cmd_if);
  set(Cmd::IFNOT, cmd_ifnot);
  set(Cmd::ELSE, cmd_else);
  set(Cmd::ELSEIF, cmd_else);
  set(Cmd::WHILE, cmd_while);
  set(Cmd::WHILENOT, cmd_whilenot);
  set(Cmd::WEND, cmd_wend);
  set(Cmd::RETURN, cmd_return);
  set(Cmd::ENDPROC, cmd_endproc);
  set(Cmd::GOTO, cmd_goto);
  set(Cmd::GOSUB, cmd_gosub);
  set(Cmd::PROC, cmd_proc);
  set(Cmd::TRACEON, cmd_traceon);
  set(Cmd::TRACEOFF, cmd_traceoff);
  set(Cmd::END, cmd_end);
  set(Cmd::DECIMALS, cmd_decimals);
  set(Cmd::STRWIDTH, cmd_strwidth);
  set(Cmd::NUMWIDTH, cmd_numwidth);
  set(Cmd::OUTP, cmd_outp);
  set(Cmd::OUTPB, cmd_outp);
  set(Cmd::SETERRORLEVEL, cmd_seterrorlevel);
  register_variable_commands(r);
}

}  // namespace veldar

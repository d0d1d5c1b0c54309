// Console statements: output with PRINT.
#include "engine/engine.hpp"

namespace veldar {

namespace {

void cmd_print(Engine& e) {
  e.handled = true;
  if (e.args.empty()) {
    e.con.newline();
    return;
  }
  if (e.args.front() == '#') {
    ++e.args.b;
    e.scan(',');
    int n = e.cur.i;
    if (n < 1 || n > 8) {
      e.raise_error(210);
      return;
    }
    return;  // file output comes with the file slots
  }
  Str out;
  while (!e.args.empty()) {
    e.scan(kPrintMode);
    e.print_text(e.cur, out);
    e.con.write(out);
    if (e.delim == ',')
      e.con.write(" ");
    else if (e.delim != ';')
      e.con.newline();
  }
}

}  // namespace

void register_console_commands(Registry& r) {
  r.command[static_cast<std::size_t>(Cmd::PRINT)] = cmd_print;
}

}  // namespace veldar

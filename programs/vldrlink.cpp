// vldrlink: joins the runtime "vldrrun" of the current folder and a
// compiled program into one executable.
#include <string>

#include "compiled/linker.hpp"
#include "console/backends.hpp"
#include "console/setup.hpp"
#include "engine/loader.hpp"

using namespace veldar;

namespace {

// File names arrive in the terminal's encoding; the console shows Latin-1.
std::string shown(std::string_view s, bool utf8) {
  return utf8 && is_utf8_with_non_ascii(s) ? utf8_to_latin1(s) : std::string(s);
}

}  // namespace

int main(int argc, char** argv) {
  bool utf8 = locale_is_utf8();
  install_interrupt_handlers();
  ProcessConsole pc = make_process_console(utf8);
  Console& con = *pc.console;
  int code = 0;
  try {
    if (argc < 2) {
      // The usage text holds a line break: its two halves are box lines.
      con.show_message({"HINWEIS", kLinkerTitle, " Aufruf mit: ", " VLDRLINK [<Dateiname>] "});
      code = 2;
    } else {
      std::string program = with_default_extension(argv[1], ".VLC");
      std::string output = derived_name(program, "exe");
      std::string failure = link_program(program, "vldrrun", output, [&](std::string_view line) {
        con.write(shown(line, utf8));
        con.newline();
      });
      if (!failure.empty()) {
        con.show_message({"FEHLER", kLinkerTitle, failure});
        code = 2;
      }
    }
  } catch (const Interrupted&) {
    code = 2;
  }
  pc.out->finish();
  return code;
}

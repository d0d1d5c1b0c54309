// vldrrun: runs a compiled program, or the program the linker appended to
// this executable.
#include <cstring>
#include <string>
#include <vector>

#include "compiled/runtime.hpp"
#include "console/backends.hpp"
#include "console/setup.hpp"
#include "engine/engine.hpp"
#include "engine/loader.hpp"
#include "engine/messages.hpp"

using namespace veldar;

int main(int argc, char** argv) {
  bool utf8 = locale_is_utf8();
  const volatile std::sig_atomic_t* interrupted = install_interrupt_handlers();
  ProcessConsole pc = make_process_console(utf8);
  Console& con = *pc.console;
  int code = 0;
  {
    Engine engine(con, FrontEnd::Compiled);
    engine.set_arguments(std::vector<std::string>(argv, argv + argc));
    engine.set_interrupt_flag(interrupted);
    try {
      std::string path;
      uint32_t offset = 0;
      if (wants_appended_program(argc, argv)) {
        offset = appended_program_offset("/proc/self/exe");
        if (offset != 0) path = "/proc/self/exe";
      }
      if (offset == 0 && argc >= 2) path = with_default_extension(argv[1], ".vlc");
      LoadedProgram prog;
      if (path.empty()) {
        con.show_message({"HINWEIS:", kRuntimeTitle, kDedication, message_text(803)});
        code = 2;
      } else if (!read_program_file(path, offset, prog)) {
        con.show_message({"FEHLER:", kRuntimeTitle, message_text(209)});
        code = 2;
      } else if (prog.error) {
        con.show_message({"FEHLER:", kRuntimeTitle, message_text(prog.error)});
        code = 1;
      } else {
        engine.load_lines(std::move(prog.lines));
        engine.run();
      }
    } catch (const ExitRequest& x) {
      code = x.code;
    } catch (const Interrupted&) {
      code = -1;
    }
    engine.release();
  }
  pc.out->finish();
  if (code == -1) {
    std::string msg(message_text(999));
    std::string out;
    latin1_to_utf8(msg, out);
    write_all(STDERR_FILENO, (utf8 ? out : msg) + "\n");
    code = 2;
  }
  return code;
}

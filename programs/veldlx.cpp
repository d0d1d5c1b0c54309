// veldlx: loads a source program with its include files and runs it.
#include <string>
#include <vector>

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
    Engine engine(con);
    engine.set_arguments(std::vector<std::string>(argv, argv + argc));
    engine.set_interrupt_flag(interrupted);
    try {
      std::string source;
      std::string name = argc >= 2 ? with_default_extension(argv[1], ".VLS") : std::string();
      if (argc < 2 || !read_whole_file(name, source)) {
        con.show_message({"HINWEIS:", kInterpreterTitle, kDedication, message_text(802)});
        code = 2;
      } else {
        SourceProgram prog = load_source(source, kMaxLines);
        if (prog.error) {
          con.show_message({prog.error == 902 ? "FEHLER" : "FEHLER!", kInterpreterTitle, message_text(prog.error)});
          code = 1;
        } else {
          engine.load_lines(std::move(prog.lines));
          engine.run();
        }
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

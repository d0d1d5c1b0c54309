// vldrrun: runs a compiled program, or the program the linker appended to
// this executable.
#include <string>

#include "compiled/runtime.hpp"
#include "engine/loader.hpp"
#include "engine/messages.hpp"
#include "engine/process.hpp"

using namespace veldar;

int main(int argc, char** argv) {
  return run_process(argc, argv, FrontEnd::Compiled, [&](Engine& engine, Console& con) {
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
      return 2;
    }
    if (!read_program_file(path, offset, prog)) {
      con.show_message({"FEHLER:", kRuntimeTitle, message_text(209)});
      return 2;
    }
    if (prog.error) {
      con.show_message({"FEHLER:", kRuntimeTitle, message_text(prog.error)});
      return 1;
    }
    engine.load_lines(std::move(prog.lines));
    return -1;
  });
}

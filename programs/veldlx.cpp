// veldlx: loads a source program with its include files and runs it.
#include <string>

#include "engine/loader.hpp"
#include "engine/messages.hpp"
#include "engine/process.hpp"

using namespace veldar;

int main(int argc, char** argv) {
  return run_process(argc, argv, FrontEnd::Source, [&](Engine& engine, Console& con) {
    std::string source;
    std::string name = argc >= 2 ? with_default_extension(argv[1], ".VLS") : std::string();
    if (argc < 2 || !read_whole_file(name, source)) {
      con.show_message({"HINWEIS:", kInterpreterTitle, kDedication, message_text(802)});
      return 2;
    }
    SourceProgram prog = load_source(source, kMaxLines);
    if (prog.error) {
      con.show_message({prog.error == 902 ? "FEHLER" : "FEHLER!", kInterpreterTitle, message_text(prog.error)});
      return 1;
    }
    engine.load_lines(std::move(prog.lines));
    return -1;
  });
}

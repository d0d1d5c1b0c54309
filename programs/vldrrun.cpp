// vldrrun: runs a compiled program, or the program the linker appended to
// this executable.
#include <cerrno>
#include <string>
#include <vector>

#include "compiled/runtime.hpp"
#include "terminal/setup.hpp"
#include "engine/loader.hpp"
#include "engine/messages.hpp"
#include "programs/run_process.hpp"

using namespace veldar;

namespace {

constexpr std::string_view kUsage =
    "Aufruf: vldrrun PROGRAMM [ARGUMENT ...]\n"
    "Führt ein compiliertes VELDAR-Programm aus (von vldrcomp). Hat der letzte\n"
    "Teil des Namens keinen Punkt, wird \".vlc\" angehängt (oder \".VLC\", wenn nur\n"
    "diese Datei existiert). Das Programm liest alle Argumente mit %PARCOUNT und\n"
    "@PAR$. Ein mit vldrlink erzeugtes Programm führt das angehängte Programm\n"
    "aus und gibt ihm alle Argumente, nummeriert wie bei veldlx.\n"
    "\n"
    "  -h, --help   diesen Text zeigen\n"
    "  --version    die Version zeigen\n"
    "\n"
    "Exit-Codes: 0 Programm beendet, 1 Ladefehler, 2 Laufzeitfehler, Abbruch,\n"
    "Datei nicht lesbar oder dieser Hinweis ohne Programm, 3 Ausgabe\n"
    "geschlossen.\n";

constexpr const char* kSelf = "/proc/self/exe";

// The last part of a path: the name a program is known by.
std::string base_name(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int main(int argc, char** argv) {
  const bool utf8 = locale_is_utf8();
  // A linked executable runs the program appended to it and passes every
  // argument to it; only the runtime without an appended program answers
  // the help options and takes its first argument as the program file.
  const uint32_t appended = appended_program_offset(kSelf);
  if (!appended && answer_info_option(argc, argv, "vldrrun", kUsage, utf8)) return 0;
  // A linked executable is named by the name it was started by, in its
  // messages and in the program's place among the program's arguments, so
  // that they are numbered as for "veldlx prog.vls ARGUMENT ...".
  const std::string self = argc > 0 ? argv[0] : "vldrrun";
  const std::string program_name = appended ? base_name(self) : "vldrrun";
  char* self_arg = const_cast<char*>(self.c_str());
  std::vector<char*> args = {self_arg};
  if (appended) args.push_back(self_arg);
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  std::string missing;
  int missing_errno = 0;
  std::string load_error;  // "FILE:LINE: message"
  int code = run_process(static_cast<int>(args.size()) - 1, args.data(), FrontEnd::Compiled,
                         [&](Engine& engine, Console& con) {
    std::string path, shown_path;
    if (appended) {
      path = kSelf;
      shown_path = self;
    } else if (argc >= 2) {
      path = shown_path = program_file_name(argv[1], ".vlc");
    }
    LoadedProgram prog;
    if (path.empty()) {
      con.show_message({"HINWEIS:", kRuntimeTitle, kDedication, message_text(803)});
      return 2;
    }
    if (!read_program_file(path, appended, prog, install_interrupt_handlers())) {
      if (errno == EINTR) throw Interrupted{};
      missing = shown_path;
      missing_errno = errno;
      con.show_message({"FEHLER:", kRuntimeTitle, message_text(209)});
      return 2;
    }
    if (prog.error) {
      con.show_message({"FEHLER:", kRuntimeTitle, message_text(prog.error)});
      load_error = argument_text(shown_path);
      if (prog.error_line > 0) {
        load_error += ':';
        load_error += std::to_string(prog.error_line);
      }
      load_error += ": ";
      load_error += message_text(prog.error);
      return 1;
    }
    engine.load_lines(std::move(prog.lines));
    return -1;
  });
  if (!missing.empty()) report_file_problem(program_name, missing, missing_errno);
  if (!load_error.empty()) report_line(load_error, utf8);
  return code;
}

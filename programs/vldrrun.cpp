// vldrrun: runs a compiled program, or the program the linker appended to
// this executable.
#include <cerrno>
#include <string>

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
    "@PAR$. Ein mit vldrlink erzeugtes Programm startet ohne Argument von selbst.\n"
    "\n"
    "  -h, --help   diesen Text zeigen\n"
    "  --version    die Version zeigen\n"
    "\n"
    "Exit-Codes: 0 Programm beendet, 1 Ladefehler, 2 Laufzeitfehler, Abbruch,\n"
    "Datei nicht lesbar oder dieser Hinweis ohne Programm, 3 Ausgabe\n"
    "geschlossen.\n";

constexpr const char* kSelf = "/proc/self/exe";

}  // namespace

int main(int argc, char** argv) {
  // A linked executable passes every argument to its program; only the
  // runtime without an appended program answers the help options.
  const bool appended = wants_appended_program(argc, argv) && appended_program_offset(kSelf) != 0;
  if (!appended && answer_info_option(argc, argv, "vldrrun", kUsage, locale_is_utf8())) return 0;
  std::string missing;
  int missing_errno = 0;
  int code = run_process(argc, argv, FrontEnd::Compiled, [&](Engine& engine, Console& con) {
    std::string path;
    uint32_t offset = 0;
    if (appended) {
      offset = appended_program_offset(kSelf);
      if (offset != 0) path = kSelf;
    }
    if (offset == 0 && argc >= 2) path = program_file_name(argv[1], ".vlc");
    LoadedProgram prog;
    if (path.empty()) {
      con.show_message({"HINWEIS:", kRuntimeTitle, kDedication, message_text(803)});
      return 2;
    }
    if (!read_program_file(path, offset, prog, install_interrupt_handlers())) {
      if (errno == EINTR) throw Interrupted{};
      missing = path;
      missing_errno = errno;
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
  if (!missing.empty()) report_file_problem("vldrrun", missing, missing_errno);
  return code;
}

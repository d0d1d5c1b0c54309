// veldlx: loads a source program with its include files and runs it.
#include <cerrno>
#include <string>
#include <vector>

#include "terminal/setup.hpp"
#include "engine/loader.hpp"
#include "engine/messages.hpp"
#include "programs/run_process.hpp"

using namespace veldar;

namespace {

constexpr std::string_view kUsage =
    "Aufruf: veldlx PROGRAMM [ARGUMENT ...]\n"
    "Führt ein VELDAR-Quellprogramm aus. Hat der letzte Teil des Namens keinen\n"
    "Punkt, wird \".VLS\" angehängt (oder \".vls\", wenn nur diese Datei existiert).\n"
    "Das Programm liest alle Argumente mit %PARCOUNT und @PAR$.\n"
    "\n"
    "  -h, --help   diesen Text zeigen\n"
    "  --version    die Version zeigen\n"
    "\n"
    "Im Terminal zeichnet veldlx einen Bildschirm von 80x25 Zeichen. Ist die\n"
    "Ausgabe eine Pipe oder Datei, schreibt es Textzeilen, Meldungsboxen gehen\n"
    "auf die Standardfehlerausgabe und Tasten kommen von der Standardeingabe.\n"
    "Exit-Codes: 0 Programm beendet, 1 Ladefehler, 2 Laufzeitfehler, Abbruch\n"
    "oder dieser Hinweis ohne Programm, 3 Ausgabe geschlossen.\n";

}  // namespace

int main(int argc, char** argv) {
  const bool utf8 = locale_is_utf8();
  // Help and version are answered before any console exists and end with code 0.
  if (answer_info_option(argc, argv, "veldlx", kUsage, utf8)) return 0;
  // Filled inside the load callback but reported only after run_process has finished the console,
  // so the line is not lost in the screen.
  std::string missing;
  int missing_errno = 0;
  std::string load_error;  // "FILE:LINE: message"
  int code = run_process(argc, argv, FrontEnd::Source, [&](Engine& engine, Console& con) {
    const volatile std::sig_atomic_t* interrupt = install_interrupt_handlers();
    std::string source, path;
    LoadOptions options;
    ReadStatus st = ReadStatus::Failed;
    // Without a program argument the status stays Failed, so the hint box with message 802 shows
    // and the exit code is 2.
    if (argc >= 2) {
      path = program_file_name(argv[1], ".VLS");
      options.main_name = argument_text(path);
      options.interrupt = interrupt;
      st = read_source_file(path, source, source_size_limit(kMaxLines), interrupt);
      if (st == ReadStatus::Failed) {
        missing = path;
        // errno is taken at once, before later calls can change it.
        missing_errno = errno;
      }
    }
    // Thrown so that run_process reports the stop with message 999 and exit code 2.
    if (st == ReadStatus::Interrupted) throw Interrupted{};
    if (st == ReadStatus::Failed) {
      con.show_message({"HINWEIS:", kInterpreterTitle, kDedication, message_text(802)});
      return 2;
    }
    // A source cut at the size limit is passed on to the loader.
    options.main_text_cut = st == ReadStatus::Cut;
    SourceProgram prog = load_source(source, kMaxLines, options);
    if (prog.error == kLoadInterrupted) throw Interrupted{};
    if (prog.error) {
      con.show_message({prog.error == 902 ? "FEHLER" : "FEHLER!", kInterpreterTitle, message_text(prog.error)});
      // Kept for the "FILE:LINE: message" line written after the run; exit code 1 marks a load
      // error.
      load_error = prog.located_error();
      return 1;
    }
    // Characters a UTF-8 source holds past Latin-1 became "?": a warning
    // names the places before the run begins.
    if (std::vector<std::string> w = prog.replacement_warnings(); !w.empty()) {
      // Each warning becomes a line of one box under the WARNUNG heading.
      std::vector<std::string_view> box = {"WARNUNG"};
      for (const std::string& s : w) box.push_back(s);
      con.show_message(box);
    }
    // The lines and their source map move into the engine; returning -1 tells run_process to run
    // the program.
    engine.load_lines(std::move(prog.lines));
    engine.set_source_map(std::move(prog.map));
    return -1;
  });
  if (!missing.empty()) report_file_problem("veldlx", missing, missing_errno);
  if (!load_error.empty()) report_line(load_error, utf8);
  return code;
}

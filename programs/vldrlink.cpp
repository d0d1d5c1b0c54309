// vldrlink: joins the runtime "vldrrun" and a compiled program into one
// executable. The runtime is taken from the current folder, or else from
// the linker's own folder, where an installation puts the four programs.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "compiled/linker.hpp"
#include "terminal/backends.hpp"
#include "terminal/setup.hpp"
#include "engine/loader.hpp"
#include "base/os.hpp"

using namespace veldar;

namespace {

constexpr std::string_view kUsage =
    "Aufruf: vldrlink PROGRAMM\n"
    "Verbindet die Laufzeit vldrrun und ein compiliertes VELDAR-Programm (von\n"
    "vldrcomp) zu einem Programm, das allein läuft. Hat der letzte Teil des\n"
    "Namens keinen Punkt, wird \".VLC\" angehängt (oder \".vlc\", wenn nur diese\n"
    "Datei existiert). Die Ausgabe liegt neben dem Programm und heißt wie es bis\n"
    "zum ersten Punkt, mit \".exe\". vldrrun wird im aktuellen Verzeichnis\n"
    "gesucht, dann neben vldrlink. Das erzeugte Programm gibt seinem Programm\n"
    "alle Argumente, nummeriert wie bei veldlx.\n"
    "\n"
    "  -h, --help   diesen Text zeigen\n"
    "  --version    die Version zeigen\n"
    "\n"
    "Exit-Codes: 0 erzeugt, 2 Fehler oder dieser Hinweis ohne Programm.\n";

// The runtime to copy: "vldrrun" in the current folder, else the one
// beside this executable.
std::string runtime_path() {
  struct stat st;
  if (::stat("vldrrun", &st) == 0) return "vldrrun";
  char self[4096];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "vldrrun";
  std::string beside = folder_of(std::string(self, static_cast<std::size_t>(n))) + "vldrrun";
  return ::stat(beside.c_str(), &st) == 0 ? beside : "vldrrun";
}

// File names arrive in the terminal's encoding; the console shows Latin-1.
std::string shown(std::string_view s, bool utf8) {
  return utf8 && is_utf8_with_non_ascii(s) ? utf8_to_latin1(s) : std::string(s);
}

}  // namespace

int main(int argc, char** argv) {
  bool utf8 = locale_is_utf8();
  if (answer_info_option(argc, argv, "vldrlink", kUsage, utf8)) return 0;
  install_interrupt_handlers();
  ProcessConsole pc = make_process_console(utf8);
  Console& con = *pc.console;
  int code = 0;
  UnreadableFile unreadable;
  try {
    if (argc < 2) {
      // The usage text holds a line break: its two halves are box lines.
      con.show_message({"HINWEIS", kLinkerTitle, " Aufruf mit: ", " VLDRLINK [<Dateiname>] "});
      code = 2;
    } else {
      std::string program = program_file_name(argv[1], ".VLC");
      std::string output = derived_name(program, "exe");
      std::string failure = link_program(program, runtime_path(), output, [&](std::string_view line) {
        con.write(shown(line, utf8));
        con.newline();
      }, unreadable);
      if (!failure.empty()) {
        con.show_message({"FEHLER", kLinkerTitle, failure});
        code = 2;
      }
    }
  } catch (const Interrupted&) {
    code = 2;
  }
  pc.out->finish();
  if (!unreadable.name.empty()) report_file_problem("vldrlink", unreadable.name, unreadable.err);
  return code;
}

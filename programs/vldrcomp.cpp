// vldrcomp: compiles a source program into a compiled program file.
//
// In a terminal it draws the program name and a running line counter; when
// standard output is a pipe or a file it writes the same texts as lines
// (the counter once, with its final number) and its error lines to
// standard error, so that a build log stays short.
#include <sys/random.h>

#include <chrono>
#include <random>
#include <string>

#include "compiled/compiler.hpp"
#include "compiled/format.hpp"
#include "base/os.hpp"
#include "terminal/backends.hpp"
#include "terminal/setup.hpp"
#include "engine/loader.hpp"
#include "engine/messages.hpp"
#include "base/text.hpp"

using namespace veldar;

namespace {

constexpr std::string_view kUsage =
    "Aufruf: vldrcomp PROGRAMM\n"
    "Compiliert ein VELDAR-Quellprogramm in eine Datei, die vldrrun ausführt.\n"
    "Hat der letzte Teil des Namens keinen Punkt, wird \".VLS\" angehängt (oder\n"
    "\".vls\", wenn nur diese Datei existiert). Die Ausgabe liegt neben der Quelle\n"
    "und heißt wie sie bis zum ersten Punkt, mit \".vlc\": ../p/prog.vls ergibt\n"
    "../p/prog.vlc.\n"
    "\n"
    "  -h, --help   diesen Text zeigen\n"
    "  --version    die Version zeigen\n"
    "\n"
    "Ein Fehler steht zusätzlich als \"DATEI:ZEILE: Meldung\" da; ist die Ausgabe\n"
    "eine Pipe oder Datei, auf der Standardfehlerausgabe.\n"
    "Exit-Codes: 0 compiliert, 1 Ladefehler, 2 Compilierfehler, Abbruch oder\n"
    "Quelle nicht lesbar.\n";

// File names arrive in the terminal's encoding; the console shows Latin-1.
std::string shown(std::string_view s, bool utf8) {
  return utf8 && is_utf8_with_non_ascii(s) ? utf8_to_latin1(s) : std::string(s);
}

std::string message(int n, std::string_view extra = {}) {
  std::string s(message_text(n));
  s += extra;
  return s;
}

// Eleven bytes for a masked header, from the system's random source (or
// the clock where that fails).
void random_seed(uint8_t* seed) {
  if (::getrandom(seed, kMaskSeedSize, 0) == static_cast<ssize_t>(kMaskSeedSize)) return;
  std::mt19937 gen(static_cast<unsigned>(std::chrono::system_clock::now().time_since_epoch().count()));
  for (std::size_t k = 0; k < kMaskSeedSize; ++k) seed[k] = static_cast<uint8_t>(gen() & 0xFF);
}

class Screen {
 public:
  Screen(Console& con, ConsoleBackend& out) : con_(con), out_(out) {}

  // A line that reports a failure: standard error in stream mode.
  void error_line(std::string_view text) {
    if (con_.stream()) {
      con_.flush();
      out_.message_lines({text});
    } else {
      con_.write(text);
      con_.newline();
    }
  }

  void line(std::string_view text) {
    con_.write(text);
    con_.newline();
  }

  void start(std::string_view name) {
    if (con_.stream()) {
      line(message_text(908));
      line(name);
      return;
    }
    con_.clear_window();
    con_.go_to(2, 2);
    con_.write(message_text(908));
    con_.go_to(2, 3);
    con_.write(name);
    con_.go_to(2, 5);
    con_.write(message_text(907));
  }

  // Line `n` has been written.
  void progress(int n) {
    done_ = n;
    if (con_.stream()) return;
    con_.go_to(19, 5);
    con_.write(line_number_text(n, 4));
    con_.newline();
  }

  // Stream mode: the progress line with its final number.
  void progress_line() {
    if (!con_.stream()) return;
    std::string s(message_text(907));
    if (done_ > 0) {
      s += ' ';
      s += line_number_text(done_, 4);
    }
    line(s);
  }

  // A load error stands behind the progress label; `located` is the same
  // as "FILE:LINE: message".
  void load_error(std::string_view text, std::string_view located) {
    if (con_.stream()) {
      progress_line();
      error_line(text);
    } else {
      con_.write(text);
      con_.newline();
    }
    located_line(located);
  }

  void compile_error(std::string_view text, std::string_view where = {}) {
    if (con_.stream()) {
      progress_line();
    } else {
      con_.newline();
    }
    error_line(text);
    if (!where.empty()) located_line(std::string(where) + ": " + std::string(text));
  }

  // The message once more as "FILE:LINE: message", the form that editors
  // and build tools follow to the line: on standard error in stream mode,
  // below the message on the screen in a terminal, where the progress
  // counter still shows the line before the failing one.
  void located_line(std::string_view line) {
    if (con_.stream()) {
      out_.message_lines({line});
    } else {
      con_.write(line);
      con_.newline();
    }
  }

  void success(std::string_view output_name) {
    progress_line();
    con_.newline();
    con_.newline();
    line(kCompilerBanner);
    line("-----------------------");
    std::string_view m = message_text(909);
    for (;;) {
      std::size_t p = m.find("\r\n");
      line(m.substr(0, p));
      if (p == std::string_view::npos) break;
      m.remove_prefix(p + 2);
    }
    line("Compiliertes Programm: " + std::string(output_name));
  }

 private:
  Console& con_;
  ConsoleBackend& out_;
  int done_ = 0;
};

// A source that cannot be read: its name and why, for the line after the
// screen is restored.
struct Unreadable {
  std::string name;
  int err = 0;
};

int compile(int argc, char** argv, bool utf8, Screen& screen, const volatile std::sig_atomic_t* interrupted,
            Unreadable& unreadable) {
  if (argc < 2) {
    screen.error_line(message_text(804));
    return 2;
  }
  const std::string source_name = program_file_name(argv[1], ".VLS");
  std::string text;
  ReadStatus st = read_source_file(source_name, text, source_size_limit(kMaxCompiledLines), interrupted);
  if (st == ReadStatus::Interrupted) {
    screen.error_line(message_text(999));
    return 2;
  }
  if (st == ReadStatus::Failed) {
    unreadable = {source_name, errno};
    screen.error_line(message(300, shown(source_name, utf8)));
    return 2;
  }
  const std::string output_name = derived_name(source_name, "vlc");
  ReplacementFile output;  // removes its temporary file on every way out but success
  if (!output.create(output_name, 0666)) {
    screen.error_line(message(301, shown(output_name, utf8)));
    return 2;
  }
  screen.start(shown(source_name, utf8));

  LoadOptions options;
  options.main_name = shown(source_name, utf8);
  options.interrupt = interrupted;
  options.main_text_cut = st == ReadStatus::Cut;
  SourceProgram prog = load_source(text, kMaxCompiledLines, options);
  if (prog.error == kLoadInterrupted) {
    screen.compile_error(message_text(999));
    return 2;
  }
  if (prog.error) {
    screen.load_error(message_text(prog.error), prog.located_error());
    return 1;
  }
  for (const std::string& w : prog.replacement_warnings()) screen.error_line(w);

  uint8_t seed[kMaskSeedSize];
  if (prog.masked) random_seed(seed);
  ProgramWriter writer(make_header(prog.masked ? seed : nullptr));
  Compiler compiler(prog.lines);
  std::string record, error;
  for (int i = 1; i <= compiler.line_count(); ++i) {
    if (*interrupted) {
      screen.compile_error(message_text(999));
      return 2;
    }
    if (!compiler.compile_line(i, record, error)) {
      screen.compile_error(error, prog.where(i));
      return 2;
    }
    writer.add_line(record);
    screen.progress(i);
  }
  if (!output.write_all(writer.bytes()) || !output.commit()) {
    screen.compile_error(message(303, shown(output_name, utf8)));
    return 2;
  }
  screen.success(shown(output_name, utf8));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool utf8 = locale_is_utf8();
  if (answer_info_option(argc, argv, "vldrcomp", kUsage, utf8)) return 0;
  const volatile std::sig_atomic_t* interrupted = install_interrupt_handlers();
  ProcessConsole pc = make_process_console(utf8);
  Screen screen(*pc.console, *pc.out);
  int code = 2;
  Unreadable unreadable;
  try {
    code = compile(argc, argv, utf8, screen, interrupted, unreadable);
  } catch (const Interrupted&) {
  }
  pc.out->finish();
  if (!unreadable.name.empty()) report_file_problem("vldrcomp", unreadable.name, unreadable.err);
  return code;
}

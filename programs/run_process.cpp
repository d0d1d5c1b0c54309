#include "programs/run_process.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "base/os.hpp"
#include "engine/loader.hpp"
#include "engine/messages.hpp"
#include "programs/language.hpp"
#include "terminal/backends.hpp"
#include "terminal/setup.hpp"

namespace veldar {

namespace {

// A run whose standard output is a closed pipe ends with this code and no
// message: the reader has stopped reading (`veldlx prog.vls | head -2`), and
// a script can tell that apart from a failed program (2).
constexpr int kExitOutputClosed = 3;

// A run whose standard output could not be written (a full disk, an I/O
// error) ends with this code and a message: its output is incomplete.
constexpr int kExitOutputFailed = 4;

// Reads made at the end of input (keys or lines) before the run is stopped.
constexpr int kReadsAtEnd = 1000;

constexpr std::string_view kInputEndedMessage = "Programm abgebrochen: Ende der Eingabe!";

// The message for a failed write to standard output, with the system's
// reason (Latin-1).
std::string output_failed_message(int err) {
  std::string m = "Ausgabe fehlgeschlagen: ";
  switch (err) {
    case ENOSPC: m += "kein Platz mehr auf dem Datentr\xE4ger"; break;
    case EDQUOT: m += "Speicherkontingent ersch\xF6pft"; break;
    case EFBIG: m += "Datei zu gro\xDF"; break;
    case EIO: m += "Ein-/Ausgabefehler"; break;
    default: m += std::strerror(err);
  }
  return m;
}

}  // namespace

int run_process(int argc, char** argv, FrontEnd front_end, const std::function<int(Engine&, Console&)>& load) {
  bool utf8 = locale_is_utf8();
  const volatile std::sig_atomic_t* interrupted = install_interrupt_handlers();
  ProcessConsole pc = make_process_console(utf8);
  Console& con = *pc.console;
  con.set_end_on_closed_output(true);
  con.set_reads_at_end_limit(kReadsAtEnd);
  int code = 0;
  std::string stop_message;
  {
    Engine engine(con, language(), front_end);
    // Arguments in UTF-8 reach the program as Latin-1 text, as sources do.
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(argument_text(argv[i]));
    engine.set_arguments(std::move(args));
    engine.set_interrupt_flag(interrupted);
    // Every end of a run, however it comes, goes through release(), which
    // closes the program's files and tables.
    try {
      code = load(engine, con);
      if (code < 0) {
        code = 0;
        engine.run();
      }
    } catch (const ExitRequest& x) {
      code = x.code;
    } catch (const Interrupted&) {
      // Below the message, the line where the run stopped, as error boxes
      // name it (none when the run had not begun).
      stop_message = message_text(999);
      if (engine.cur_line > 0) {
        std::string where = engine.current_line_text();
        for (std::size_t p; (p = where.find("\r\n")) != std::string::npos;) where.erase(p, 1);
        stop_message += "\n" + where;
      }
      code = 2;
    } catch (const InputEnded&) {
      stop_message = kInputEndedMessage;
      code = 2;
    } catch (const OutputClosed&) {
      code = kExitOutputClosed;
    } catch (const OutputFailed& x) {
      stop_message = output_failed_message(x.error);
      code = kExitOutputFailed;
    }
    engine.release();
  }
  pc.out->finish();
  // The last output is written by finish(): a failure there is reported
  // too, and turns a successful run into a failed one.
  if (stop_message.empty() && pc.out->output_error() != 0) {
    stop_message = output_failed_message(pc.out->output_error());
    if (code == 0) code = kExitOutputFailed;
  }
  if (!stop_message.empty()) {
    std::string out;
    if (utf8)
      latin1_to_utf8(stop_message, out);
    else
      out = stop_message;
    (void)write_fd(STDERR_FILENO, out + "\n");
  }
  return code;
}

}  // namespace veldar

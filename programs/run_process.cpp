#include "programs/run_process.hpp"

#include <unistd.h>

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

// Reads made at the end of input (keys or lines) before the run is stopped.
constexpr int kReadsAtEnd = 1000;

constexpr std::string_view kInputEndedMessage = "Programm abgebrochen: Ende der Eingabe!";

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
    }
    engine.release();
  }
  pc.out->finish();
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

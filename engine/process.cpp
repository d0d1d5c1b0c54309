/*
 * Runs one program process end to end: it sets up the console for the locale, installs the
 * interrupt handlers and builds an Engine with the arguments and the interrupt flag. The load
 * callback's code becomes the exit code, and a negative code instead runs the loaded program with
 * exit code 0. ExitRequest supplies its own code, Interrupted gives 2, and message 999 goes to
 * standard error only after the console output is finished.
 */
#include "engine/process.hpp"

#include <unistd.h>

#include <string>
#include <vector>

#include "console/backends.hpp"
#include "console/setup.hpp"
#include "engine/messages.hpp"
#include "files/os.hpp"

namespace veldar {

int run_process(int argc, char** argv, FrontEnd front_end, const std::function<int(Engine&, Console&)>& load) {
  bool utf8 = locale_is_utf8();
  const volatile std::sig_atomic_t* interrupted = install_interrupt_handlers();
  ProcessConsole pc = make_process_console(utf8);
  Console& con = *pc.console;
  int code = 0;
  bool stopped = false;
  {
    Engine engine(con, front_end);
    engine.set_arguments(std::vector<std::string>(argv, argv + argc));
    engine.set_interrupt_flag(interrupted);
    try {
      code = load(engine, con);
      if (code < 0) {
        code = 0;
        engine.run();
      }
    } catch (const ExitRequest& x) {
      code = x.code;
    } catch (const Interrupted&) {
      stopped = true;
      code = 2;
    }
    engine.release();
  }
  pc.out->finish();
  if (stopped) {
    std::string msg(message_text(999));
    std::string out;
    if (utf8)
      latin1_to_utf8(msg, out);
    else
      out = msg;
    (void)write_fd(STDERR_FILENO, out + "\n");
  }
  return code;
}

}  // namespace veldar

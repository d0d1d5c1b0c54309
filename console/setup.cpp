#include "console/setup.hpp"

#include <clocale>
#include <cstring>
#include <langinfo.h>
#include <unistd.h>

#include "console/backends.hpp"
#include "console/terminal.hpp"

namespace veldar {

namespace {
volatile std::sig_atomic_t g_interrupted = 0;  // written by the signal handler only
void on_interrupt(int) { g_interrupted = 1; }
}  // namespace

bool locale_is_utf8() {
  std::setlocale(LC_CTYPE, "");
  const char* cs = nl_langinfo(CODESET);
  return cs && (std::strcmp(cs, "UTF-8") == 0 || std::strcmp(cs, "utf8") == 0);
}

ProcessConsole make_process_console(bool utf8) {
  ProcessConsole pc;
  bool tty_out = ::isatty(STDOUT_FILENO) == 1;
  bool tty_in = ::isatty(STDIN_FILENO) == 1;
  TerminalBackend* screen = nullptr;
  if (tty_out) {
    auto b = std::make_unique<TerminalBackend>(STDOUT_FILENO, utf8);
    screen = b.get();
    pc.out = std::move(b);
  } else {
    pc.out = std::make_unique<StreamBackend>(STDOUT_FILENO, STDERR_FILENO, utf8);
  }
  if (tty_in) {
    auto k = std::make_unique<TerminalKeys>(STDIN_FILENO, utf8, &g_interrupted);
    // Without a screen nothing would echo what is typed: let the terminal
    // read whole lines with its own echo and editing.
    if (!screen) k->set_line_mode(true);
    // A key wait woken by a resize or by the job coming back redraws.
    if (screen) k->set_wake([screen] { screen->flush(); });
    pc.keys = std::move(k);
  } else {
    pc.keys = std::make_unique<StreamKeys>(STDIN_FILENO, utf8);
  }
  pc.console = std::make_unique<Console>(*pc.out, *pc.keys);
  pc.console->set_interrupt_flag(&g_interrupted);
  return pc;
}

const volatile std::sig_atomic_t* install_interrupt_handlers() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_interrupt;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no restart: a waiting read returns and sees the flag
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  return &g_interrupted;
}

}  // namespace veldar

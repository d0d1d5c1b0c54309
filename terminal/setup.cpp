#include "terminal/setup.hpp"

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <string>
#include <unistd.h>

#include "terminal/backends.hpp"
#include "terminal/terminal_keys.hpp"
#include "terminal/terminal_screen.hpp"
#include "terminal/terminfo.hpp"

namespace veldar {

namespace {
volatile std::sig_atomic_t g_interrupted = 0;  // written by the signal handler only
void on_interrupt(int) { g_interrupted = 1; }

bool has_utf8_name(const char* s) {
  std::string n(s);
  for (auto& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return n.find("utf-8") != std::string::npos || n.find("utf8") != std::string::npos;
}

bool is_c_locale(const char* s) {
  return *s == '\0' || std::strcmp(s, "C") == 0 || std::strcmp(s, "POSIX") == 0 || std::strncmp(s, "C.", 2) == 0;
}
}  // namespace

bool locale_is_utf8() {
  // The locale's name, looked up as setlocale does.
  const char* name = nullptr;
  for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = std::getenv(var);
    if (v && *v) {
      name = v;
      break;
    }
  }
  // LANG unset or a C locale of any character set: a locale that says
  // nothing about the terminal, which today speaks UTF-8 almost everywhere.
  // Loading it would only cost start-up time.
  if (name == nullptr || is_c_locale(name)) return true;
  const char* set = std::setlocale(LC_CTYPE, "");
  if (set != nullptr) {
    const char* cs = nl_langinfo(CODESET);
    if (cs && (std::strcmp(cs, "UTF-8") == 0 || std::strcmp(cs, "utf8") == 0)) return true;
    return is_c_locale(set);
  }
  // A locale this system does not have: its name tells the character set.
  return has_utf8_name(name);
}

ProcessConsole make_process_console(bool utf8) {
  ProcessConsole pc;
  // A terminal without cursor addressing (TERM=dumb, unset) gets plain
  // lines, as a pipe does.
  bool tty_out = ::isatty(STDOUT_FILENO) == 1 && terminfo(STDOUT_FILENO).addressable;
  bool tty_in = ::isatty(STDIN_FILENO) == 1;
  TerminalKeys* term_keys = nullptr;
  if (tty_in) {
    auto k = std::make_unique<TerminalKeys>(STDIN_FILENO, utf8, &g_interrupted);
    term_keys = k.get();
    // Without a screen nothing would echo what is typed: let the terminal
    // read whole lines with its own echo and editing.
    if (!tty_out) k->set_line_mode(true);
    pc.keys = std::move(k);
  } else {
    pc.keys = std::make_unique<StreamKeys>(STDIN_FILENO, utf8, &g_interrupted);
  }
  TerminalBackend* screen = nullptr;
  if (tty_out) {
    auto b = std::make_unique<TerminalBackend>(STDOUT_FILENO, utf8);
    screen = b.get();
    pc.out = std::move(b);
    // A key wait woken by a resize or by the job coming back redraws.
    if (term_keys) term_keys->set_wake([screen] { screen->flush(); });
  } else {
    pc.out = std::make_unique<StreamBackend>(STDOUT_FILENO, STDERR_FILENO, utf8);
  }
  pc.console = std::make_unique<Console>(*pc.out, *pc.keys);
  pc.console->set_interrupt_flag(&g_interrupted);
  if (screen) {
    auto ask = [term_keys] {
      return term_keys ? term_keys->ask_cursor(STDOUT_FILENO) : ask_cursor_position(STDOUT_FILENO);
    };
    screen->set_cursor_question(ask);
    screen->start(ask());
  }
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
  // A closed terminal or ssh session ends the run as SIGTERM does, so that
  // files and tables are written and closed.
  sigaction(SIGHUP, &sa, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  return &g_interrupted;
}

}  // namespace veldar

// Choosing the console for a process: a terminal when standard output is
// one, the stream back end otherwise; keys from the terminal in raw mode or
// from standard input as a stream.
#pragma once

#include <csignal>
#include <memory>

#include "terminal/console.hpp"

namespace veldar {

struct ProcessConsole {
  std::unique_ptr<ConsoleBackend> out;
  std::unique_ptr<KeySource> keys;
  std::unique_ptr<Console> console;
};

// Reads the locale and tells whether the terminal speaks UTF-8: a UTF-8
// locale, and also the C locale (LANG unset or C), which says nothing about
// the terminal. Any other locale is taken as Latin-1.
bool locale_is_utf8();

ProcessConsole make_process_console(bool utf8);

// Installs the handlers for Ctrl+C, SIGTERM and SIGHUP and ignores SIGPIPE
// (a write to a closed pipe fails instead); the returned flag turns
// non-zero when one of the three arrives.
const volatile std::sig_atomic_t* install_interrupt_handlers();

}  // namespace veldar

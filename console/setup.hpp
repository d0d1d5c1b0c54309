// Choosing the console for a process: a terminal when standard output is
// one, the stream back end otherwise; keys from the terminal in raw mode or
// from standard input as a stream.
#pragma once

#include <csignal>
#include <memory>

#include "console/console.hpp"

namespace veldar {

struct ProcessConsole {
  std::unique_ptr<ConsoleBackend> out;
  std::unique_ptr<KeySource> keys;
  std::unique_ptr<Console> console;
};

// Reads the locale and tells whether its character set is UTF-8.
bool locale_is_utf8();

ProcessConsole make_process_console(bool utf8);

// Installs the handlers for Ctrl+C and SIGTERM (and ignores SIGPIPE); the
// returned flag turns non-zero when one of them arrives.
const volatile std::sig_atomic_t* install_interrupt_handlers();

}  // namespace veldar

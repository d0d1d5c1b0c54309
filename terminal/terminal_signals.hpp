// What the process does to its terminal on signals: Ctrl+Z puts the
// terminal back (cooked mode, attributes off, cursor shown below the
// drawing) and fg takes it again; a resize and the return from a stop are
// noted for the screen to repaint; Ctrl+\ and abort() put the terminal back
// before the process dies; exit() puts it back too.
//
// The key source and the screen keep this state up to date; the handlers
// only read it, with async-signal-safe calls.
#pragma once

#include <string_view>
#include <termios.h>

namespace veldar::tty {

// The handlers stay installed while at least one user holds them.
void hold_handlers();
void release_handlers();

// Raw mode of the keys' terminal: the modes to switch between and whether
// raw mode is wanted (it is given back on Ctrl+Z and taken again on fg).
void set_key_modes(int fd, const termios& cooked, const termios& raw);
void keys_raw_mode(bool on);
// Raw mode off for good (idempotent).
void give_back_key_mode();
const termios& cooked_mode();
const termios& raw_mode();

// The terminal the screen draws on (-1: none) and what puts it back: the
// sequence is copied, so a handler never sees one half rebuilt.
void set_output(int fd);
void set_leave_sequence(std::string_view s);

// What happened since the last call; each flag is cleared as it is read.
bool take_resized();
bool take_resumed();

}  // namespace veldar::tty

// What the console needs of the terminal's description ($TERM): control
// strings for output and the sequences its keys send.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace veldar {

// Control strings; the defaults are what VT100 descendants (xterm, the
// Linux console, tmux, screen) understand. Cursor addressing and scroll
// regions are built in when they do not come from the description.
struct TermCaps {
  bool terminfo = false;  // the strings came from the terminal description
  std::string cup, csr;   // empty: built in
  std::string sgr0 = "\x1b[0m", civis = "\x1b[?25l", cnorm = "\x1b[?25h", ed = "\x1b[J", el = "\x1b[K";
  std::string bel = "\a", ind = "\n";
  bool am = true, xenl = true;  // auto margins, and the newline glitch that makes them safe
};

struct TermInfo {
  // False for TERM unset, empty or "dumb", and for a description without
  // cursor addressing: such a terminal gets plain lines, as a pipe does.
  bool addressable = true;
  TermCaps caps;
  std::vector<std::pair<std::string, int>> keys;  // key sequences that begin with Escape
};

// Reads the description of $TERM once. A name without a description (a new
// terminal on an old system) gets the built-in VT sequences.
const TermInfo& terminfo(int fd);

// Appends a two-parameter control string (cursor address: row, column;
// scroll region: top, bottom; both 0-based), the built-in VT form
// "ESC [ p1+1 ; p2+1 vt_final" when `cap` is empty or not from a description.
void append_param(std::string& out, const std::string& cap, bool from_terminfo, char vt_final, int p1, int p2);

}  // namespace veldar

/*
 * Reads the $TERM description once through the terminfo library and copies what the console needs
 * into a TermInfo. It takes cursor addressing and scroll-region strings, the other control
 * strings, which replace the VT defaults only when present, two margin flags, and the Escape-led
 * key sequences mapped to scan codes. append_param expands a two-parameter string with tiparm,
 * falling back to the VT form.
 */
#include "terminal/terminfo.hpp"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "terminal/console.hpp"

// The terminfo header defines a macro for every capability name (lines,
// columns, newline, ...), so it comes last and stays in this file.
#include <term.h>

namespace veldar {
namespace {

// A capability without its delay marks ("$<5>", "$<2*/>"): those are for
// the padding routine, which is not used, and would otherwise be shown.
std::string cap_string(const char* name) {
  char* s = tigetstr(name);
  // tigetstr gives null for an absent capability and (char*)-1 for a name that is not a string
  // capability; both yield empty.
  if (s == nullptr || s == reinterpret_cast<char*>(-1)) return {};
  std::string in = s, out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    // For example "\x1b[H$<5>" becomes "\x1b[H"; an unclosed "$<5" is kept as text because the '>'
    // check fails.
    if (in[i] == '$' && i + 1 < in.size() && in[i + 1] == '<') {
      std::size_t k = i + 2;
      while (k < in.size() && (std::isdigit(static_cast<unsigned char>(in[k])) || in[k] == '.' || in[k] == '*' ||
                               in[k] == '/'))
        ++k;
      if (k < in.size() && in[k] == '>') {
        i = k;
        continue;
      }
    }
    out.push_back(in[i]);
  }
  return out;
}

bool cap_flag(const char* name, bool dflt) {
  int v = tigetflag(name);
  // tigetflag gives -1 for a name that is not a boolean capability, which selects the default; 0
  // means absent, so false.
  return v < 0 ? dflt : v > 0;
}

void append_int(std::string& s, int v) {
  char b[16];
  int n = std::snprintf(b, sizeof b, "%d", v);
  s.append(b, static_cast<std::size_t>(n));
}

}  // namespace

void append_param(std::string& out, const std::string& cap, bool from_terminfo, char vt_final, int p1,
                  int p2) {
  // If tiparm returns null, the VT form is used. Example: p1 4, p2 9, vt_final 'H' gives
  // "\x1b[5;10H".
  if (from_terminfo && !cap.empty()) {
    const char* s = tiparm(cap.c_str(), p1, p2);
    if (s) {
      out += s;
      return;
    }
  }
  out += "\x1b[";
  append_int(out, p1 + 1);
  out += ';';
  append_int(out, p2 + 1);
  out += vt_final;
}

const TermInfo& terminfo(int fd) {
  // The static is built on the first call, so only that call's fd is used; later calls get the
  // same result.
  static const TermInfo info = [fd] {
    TermInfo t;
    const char* name = std::getenv("TERM");
    if (name == nullptr || *name == '\0' || std::strcmp(name, "dumb") == 0) {
      t.addressable = false;
      return t;
    }
    int err = 0;
    // Without a description, t keeps the VT defaults and stays addressable.
    if (setupterm(nullptr, fd, &err) != 0) return t;
    TermCaps& c = t.caps;
    c.terminfo = true;
    c.cup = cap_string("cup");
    c.csr = cap_string("csr");
    t.addressable = !c.cup.empty();
    // Unlike cup and csr, which stay empty to mean built in, these keep their defaults when the
    // capability is missing.
    auto take = [](std::string& field, const char* name) {
      std::string s = cap_string(name);
      if (!s.empty()) field = s;
    };
    take(c.sgr0, "sgr0");
    take(c.civis, "civis");
    take(c.cnorm, "cnorm");
    take(c.ed, "ed");
    take(c.el, "el");
    take(c.bel, "bel");
    take(c.ind, "ind");
    c.am = cap_flag("am", true);
    c.xenl = cap_flag("xenl", true);
    static const std::pair<const char*, int> kKeys[] = {
        {"kcuu1", scan::kUp},   {"kcud1", scan::kDown},  {"kcub1", scan::kLeft}, {"kcuf1", scan::kRight},
        {"khome", scan::kHome}, {"kend", scan::kEnd},    {"kpp", scan::kPgUp},   {"knp", scan::kPgDn},
        {"kich1", scan::kIns},  {"kdch1", scan::kDel},   {"kf1", scan::kF1},     {"kf2", scan::kF1 + 1},
        {"kf3", scan::kF1 + 2}, {"kf4", scan::kF1 + 3},  {"kf5", scan::kF1 + 4}, {"kf6", scan::kF1 + 5},
        {"kf7", scan::kF1 + 6}, {"kf8", scan::kF1 + 7},  {"kf9", scan::kF1 + 8}, {"kf10", scan::kF10},
        {"kf11", scan::kF11},   {"kf12", scan::kF12},    {"kcbt", 15},
    };
    for (const auto& [name, code] : kKeys) {
      std::string s = cap_string(name);
      // Only sequences of two or more bytes that begin with Escape are kept; other keys are
      // skipped.
      if (s.size() >= 2 && s[0] == '\x1b') t.keys.emplace_back(s, code);
    }
    del_curterm(cur_term);  // everything needed has been copied
    return t;
  }();
  return info;
}

}  // namespace veldar

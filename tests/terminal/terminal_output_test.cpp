// What the terminal back end sends for the console's drawing, read back from
// a pipe (built-in VT sequences, a screen of 80x25).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>

#include <memory>
#include <string>

#include "terminal/backends.hpp"
#include "terminal/terminal_screen.hpp"

using namespace veldar;

namespace {

struct Term {
  int fd[2];
  std::unique_ptr<TerminalBackend> out;
  KeyQueue keys;
  std::unique_ptr<Console> con;

  explicit Term(bool utf8 = true) {
    EXPECT_EQ(pipe(fd), 0);
    fcntl(fd[0], F_SETFL, O_NONBLOCK);
    out = std::make_unique<TerminalBackend>(fd[1], utf8, false);
    con = std::make_unique<Console>(*out, keys);
  }
  ~Term() {
    con.reset();
    out.reset();
    close(fd[0]);
    close(fd[1]);
  }
  // Everything sent since the last call.
  std::string sent() {
    std::string s;
    char b[4096];
    for (ssize_t n; (n = read(fd[0], b, sizeof b)) > 0;) s.append(b, static_cast<std::size_t>(n));
    return s;
  }
};

// The bytes after the last cursor address, attribute and cursor switches
// removed: what shows as characters.
std::string shown(const std::string& s) {
  std::string r;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
      i += 2;
      while (i < s.size() && !(s[i] >= 0x40 && s[i] <= 0x7E)) ++i;
      continue;
    }
    r.push_back(s[i]);
  }
  return r;
}

TEST(TerminalOutput, PcColoursAsSgr) {
  struct Case {
    uint8_t attr;
    const char* sgr;
  } cases[] = {
      {0x07, "\x1b[0m"},          // the start colours: the terminal's own
      {0x87, "\x1b[0;5m"},        // the same, blinking
      {0x17, "\x1b[0;37;44m"},    // light grey on blue
      {0x1E, "\x1b[0;93;44m"},    // yellow on blue
      {0x4F, "\x1b[0;97;41m"},    // white on red
      {0x86, "\x1b[0;33;40;5m"},  // brown, blinking
      {0x23, "\x1b[0;36;42m"},    // cyan on green
      {0x5C, "\x1b[0;91;45m"},    // light red on magenta
      {0x69, "\x1b[0;94;43m"},    // light blue on brown
      {0x70, "\x1b[0;30;47m"},    // black on light grey
      {0x08, "\x1b[0;90;40m"},    // dark grey
  };
  for (const Case& c : cases) {
    Term t;
    t.con->set_attribute(c.attr);
    t.con->write("ab");
    std::string s = t.sent();
    EXPECT_EQ(s.find(c.sgr), s.rfind(c.sgr)) << "set once: " << s;
    EXPECT_NE(s.find(std::string(c.sgr) + "ab"), std::string::npos) << int(c.attr) << ": " << s;
  }
}

TEST(TerminalOutput, PositionsAndCursor) {
  Term t;
  t.con->go_to(10, 5);
  t.con->write("x");
  std::string s = t.sent();
  EXPECT_NE(s.find("\x1b[5;10H"), std::string::npos) << s;
  EXPECT_EQ(s.find("\x1b[?25h"), std::string::npos);  // hidden while drawing
  t.con->go_to(3, 7);
  t.con->flush();
  EXPECT_EQ(t.sent(), "\x1b[7;3H\x1b[?25h");  // the cursor stands where the next text goes
  t.con->flush();
  EXPECT_EQ(t.sent(), "");  // nothing new: nothing sent
}

TEST(TerminalOutput, ControlCharactersNeverReachTheTerminal) {
  struct Case {
    bool utf8;
    std::string text;
    std::string shows;
  } cases[] = {
      {true, "a\x1b[2Jb\x07\x9b" "c\x7f\xe4\xa0", "a?[2Jb??c?\xc3\xa4\xc2\xa0"},
      {false, "a\x1b" "b\x85\xe4\xff", "a?b?\xe4\xff"},
  };
  for (const Case& c : cases) {
    Term t(c.utf8);
    t.con->write(c.text);
    EXPECT_EQ(shown(t.sent()), c.shows);
  }
}

TEST(TerminalOutput, FrameCharacters) {
  Term u(true);
  u.con->draw_frame_char(201);
  u.con->draw_frame_char(196);
  u.con->draw_frame_char(' ');
  EXPECT_EQ(shown(u.sent()), "\xe2\x95\x94\xe2\x94\x80 ");
  // Without UTF-8 the frames are drawn in ASCII, never as code page 437
  // bytes, which a Latin-1 terminal would show as letters.
  Term l(false);
  for (unsigned char c : {201, 205, 187, 186, 218, 196, 179, 212})
    l.con->draw_frame_char(c);
  EXPECT_EQ(shown(l.sent()), "+=+|+-|+");
}

TEST(TerminalOutput, ScrollingUsesARegionOnlyForFullWidthWindows) {
  Term t;
  t.con->go_to(1, 25);
  t.con->write("x");
  t.sent();
  t.con->newline();
  std::string s = t.sent();
  EXPECT_NE(s.find("\x1b[1;25r\x1b[25;1H\n\x1b[1;25r"), std::string::npos) << s;

  t.con->set_window(Rect{1, 5, 80, 10});
  t.con->go_to(1, 6);
  t.con->newline();
  s = t.sent();
  EXPECT_NE(s.find("\x1b[5;10r\x1b[10;1H\n\x1b[1;25r"), std::string::npos) << s;

  // A narrower window is drawn again row by row from the grid.
  t.con->set_window(Rect{10, 5, 19, 7});
  t.con->write("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123!");
  s = t.sent();
  EXPECT_EQ(s.find('r'), std::string::npos) << s;
  EXPECT_NE(s.find("\x1b[5;10H"), std::string::npos) << s;
  EXPECT_NE(s.find("KLMNOPQRST"), std::string::npos) << s;
}

TEST(TerminalOutput, FinishPutsTheShellBelowTheOutput) {
  struct Case {
    const char* name;
    void (*draw)(Console&);
    std::string tail;  // how the finish sequence ends
  } cases[] = {
      {"one line with a line break", [](Console& c) { c.write("A"); c.newline(); }, "\x1b[1;1H\r\n\x1b[J"},
      {"text without a line break", [](Console& c) { c.write("A"); }, "\x1b[1;1H\r\n\x1b[J"},
      {"empty lines after the text", [](Console& c) { c.write("A"); c.newline(); c.newline(); c.newline(); },
       "\x1b[3;1H\r\n\x1b[J"},
      {"a message box", [](Console& c) { c.show_message({"FEHLER!", "x", "y"}); }, "\x1b[15;1H\r\n\x1b[J"},
      {"the bottom row", [](Console& c) { c.go_to(1, 25); c.write("A"); }, "\x1b[25;1H\r\n\x1b[J"},
      {"nothing drawn", [](Console&) {}, ""},
  };
  for (const Case& c : cases) {
    Term t;
    t.keys.push("k");
    c.draw(*t.con);
    t.con->flush();
    t.sent();
    t.out->finish();
    std::string s = t.sent();
    ASSERT_GE(s.size(), c.tail.size()) << c.name;
    EXPECT_EQ(s.substr(s.size() - c.tail.size()), c.tail) << c.name << ": " << s;
    if (!c.tail.empty()) {
      EXPECT_NE(s.find("\x1b[0m"), std::string::npos) << c.name;  // attributes reset
    }
    t.con->write("more");
    t.out->finish();
    EXPECT_EQ(t.sent(), "") << c.name;  // nothing after the end
  }
}

TEST(TerminalOutput, FinishAfterTheConsoleHasGone) {
  int fd[2];
  ASSERT_EQ(pipe(fd), 0);
  fcntl(fd[0], F_SETFL, O_NONBLOCK);
  {
    TerminalBackend out(fd[1], true, false);
    KeyQueue keys;
    {
      Console con(out, keys);
      con.go_to(1, 3);
      con.write("A");
    }
    out.finish();  // the grid is gone: the rows drawn still tell where to end
  }
  std::string s;
  char b[4096];
  for (ssize_t n; (n = read(fd[0], b, sizeof b)) > 0;) s.append(b, static_cast<std::size_t>(n));
  EXPECT_NE(s.find("\x1b[3;1H\r\n"), std::string::npos) << s;
  close(fd[0]);
  close(fd[1]);
}

}  // namespace

namespace {

std::size_t count(const std::string& s, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t i = s.find(what); i != std::string::npos; i = s.find(what, i + what.size())) ++n;
  return n;
}

// The console starts where the shell left the cursor; rows above it still
// show older output, which goes to the scrollback (the whole terminal
// scrolls from its bottom row) before the program first draws over it.
TEST(TerminalOutput, OlderOutputIsScrolledAwayBeforeItIsDrawnOver) {
  struct Case {
    const char* name;
    CursorReport start;
    void (*draw)(Console&);
    std::size_t rows_saved;
  } cases[] = {
      {"text below the shell's line", {10, 1}, [](Console& c) { c.write("Hallo"); c.newline(); c.write("x"); }, 0},
      {"text at the top", {10, 1}, [](Console& c) { c.go_to(1, 1); c.write("A"); }, 9},
      {"a cleared screen", {10, 1}, [](Console& c) { c.clear_window(); }, 9},
      {"the shell's line left of the cursor", {10, 5}, [](Console& c) { c.go_to(1, 10); c.write("A"); }, 10},
      {"right of the cursor", {10, 5}, [](Console& c) { c.write("A"); }, 0},
      {"a message box", {12, 1}, [](Console& c) { c.show_message({"INFO", "x", "y"}); }, 11},
      {"a window scrolled", {12, 1}, [](Console& c) { c.set_window(Rect{1, 5, 80, 20}); c.go_to(1, 16); c.newline(); }, 11},
  };
  for (const Case& c : cases) {
    Term t;
    t.keys.push("k");
    t.out->start(c.start);
    EXPECT_EQ(t.con->row(), c.start.row) << c.name;
    EXPECT_EQ(t.con->column(), c.start.col) << c.name;
    EXPECT_EQ(t.sent(), "\x1b[" + std::to_string(c.start.row) + ";" + std::to_string(c.start.col) + "H") << c.name;
    c.draw(*t.con);
    std::string s = t.sent();
    std::string saved = "\x1b[25;1H" + std::string(c.rows_saved, '\n');
    if (c.rows_saved) {
      EXPECT_NE(s.find(saved), std::string::npos) << c.name << ": " << s;
      EXPECT_EQ(count(s, "\n"), c.rows_saved) << c.name << ": once only";
    } else {
      EXPECT_EQ(count(s, "\n"), 0u) << c.name << ": " << s;
    }
  }
}

// Where older output stays on the screen, the shell goes on below it, even
// when the program drew nothing but moved the cursor.
TEST(TerminalOutput, FinishStaysBelowOlderOutput) {
  Term t;
  t.out->start({10, 1});
  t.con->go_to(1, 1);
  t.con->flush();
  t.sent();
  t.out->finish();
  EXPECT_EQ(t.sent(), "\x1b[9;1H\r\n\x1b[J");
}

// A pseudo terminal of a given size whose output the test reads raw.
struct Pty {
  int master = -1, slave = -1;
  Pty(int cols, int rows) {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    grantpt(master);
    unlockpt(master);
    slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    EXPECT_GE(slave, 0);
    termios t{};
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    fcntl(master, F_SETFL, O_NONBLOCK);
    resize(cols, rows);
  }
  ~Pty() {
    close(slave);
    close(master);
  }
  void resize(int cols, int rows) {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    ioctl(master, TIOCSWINSZ, &ws);
  }
  std::string sent() {
    std::string s;
    char b[4096];
    for (int tries = 0; tries < 20; ++tries) {
      ssize_t n = read(master, b, sizeof b);
      if (n > 0) {
        s.append(b, static_cast<std::size_t>(n));
        tries = 0;
        continue;
      }
      usleep(2000);
    }
    return s;
  }
};

TEST(TerminalOutput, TallerTerminal) {
  Pty p(120, 40);
  TerminalBackend out(p.slave, true, false);
  KeyQueue keys;
  Console con(out, keys);
  // The shell's cursor on row 30: the terminal scrolls until it is row 25.
  out.start({30, 1});
  std::string s = p.sent();
  EXPECT_NE(s.find("\x1b[40;1H\n\n\n\n\n"), std::string::npos) << s;
  EXPECT_EQ(count(s, "\n"), 5u);
  EXPECT_EQ(con.row(), 25);
  // Output scrolling the whole screen scrolls the whole terminal, so its top
  // row goes to the scrollback rather than being lost in a scroll region.
  con.write("x");
  con.newline();
  s = p.sent();
  EXPECT_NE(s.find("\x1b[40;1H\n"), std::string::npos) << s;
  EXPECT_EQ(s.find('r'), std::string::npos) << s;
  out.finish();
}

TEST(TerminalOutput, NoAnswerScrollsTheOldScreenAway) {
  Pty p(80, 30);
  TerminalBackend out(p.slave, true, false);
  KeyQueue keys;
  Console con(out, keys);
  out.start({});
  std::string s = p.sent();
  EXPECT_NE(s.find("\x1b[30;1H" + std::string(30, '\n') + "\x1b[1;1H"), std::string::npos) << s;
  EXPECT_EQ(con.row(), 1);
  out.finish();
}

// After a resize the whole picture is drawn again and everything outside it
// cleared; while the terminal is too small a notice says so.
TEST(TerminalOutput, ResizeRepaintsWithANoticeWhileTooSmall) {
  Pty p(120, 40);
  TerminalBackend out(p.slave, true, false);
  KeyQueue keys;
  Console con(out, keys);
  out.start({1, 1});
  con.go_to(1, 3);
  con.write("Zeile 3");
  con.go_to(1, 20);
  con.write("Zeile 20");
  con.flush();
  p.sent();

  p.resize(60, 15);
  raise(SIGWINCH);
  con.flush();
  std::string s = p.sent();
  std::size_t notice = s.find("\x1b[7mFenster zu klein: 80x25 n\xc3\xb6tig, jetzt 60x15\x1b[0m");
  ASSERT_NE(notice, std::string::npos) << s;
  std::size_t row15 = s.rfind("\x1b[15;1H", notice);
  ASSERT_NE(row15, std::string::npos);
  EXPECT_EQ(s.rfind(';', notice), row15 + 4) << "on the last row: no cursor address between";
  EXPECT_NE(s.find("Zeile 3"), std::string::npos) << s;
  EXPECT_EQ(s.find("Zeile 20"), std::string::npos) << "rows below the terminal are not drawn";
  EXPECT_EQ(count(s, "\n"), 0u) << "a smaller terminal brings nothing back";

  p.resize(120, 40);
  raise(SIGWINCH);
  con.flush();
  s = p.sent();
  EXPECT_EQ(count(s, "\n"), 40u) << "a taller terminal may bring older lines back: saved first";
  EXPECT_NE(s.find("Zeile 20"), std::string::npos);
  EXPECT_NE(s.find("Zeile 20" + std::string(72, ' ') + "\x1b[K"), std::string::npos) << "right of the picture cleared";
  EXPECT_EQ(count(s, "\x1b[K"), 25u);
  EXPECT_NE(s.find("\x1b[26;1H\x1b[J"), std::string::npos) << "below the picture cleared";
  EXPECT_EQ(s.find("Fenster"), std::string::npos);
  out.finish();
}

// Back from Ctrl+Z: the screen holds the shell's lines, which go to the
// scrollback, and the picture is drawn again.
TEST(TerminalOutput, ResumeRepaints) {
  Pty p(80, 25);
  TerminalBackend out(p.slave, true, false);
  KeyQueue keys;
  Console con(out, keys);
  out.start({1, 1});
  con.write("Bild");
  con.flush();
  p.sent();
  raise(SIGCONT);
  con.flush();
  std::string s = p.sent();
  EXPECT_NE(s.find("\x1b[25;1H" + std::string(25, '\n')), std::string::npos) << s;
  EXPECT_NE(s.find("Bild"), std::string::npos) << s;
  out.finish();
}

// SHELL and RUN: the other program gets the terminal with attributes reset
// and the cursor shown; afterwards the console goes on where that program
// left the terminal's cursor (scrolled up to row 25 when it is further
// down), and what it showed is older output. Without an answer that goes to
// the scrollback and the picture comes back.
TEST(TerminalOutput, AnotherProgramBetweenSuspendAndResume) {
  for (bool answer : {true, false}) {
    Pty p(80, 30);
    TerminalBackend out(p.slave, true, false);
    KeyQueue keys;
    Console con(out, keys);
    out.start({1, 1});
    con.set_foreground(14);
    con.write("vorher");
    con.newline();
    p.sent();
    con.suspend();
    std::string s = p.sent();
    EXPECT_NE(s.find("\x1b[0m"), std::string::npos) << s;
    EXPECT_NE(s.find("\x1b[?25h"), std::string::npos) << s;
    out.set_cursor_question([answer] { return answer ? CursorReport{30, 4} : CursorReport{}; });
    con.resume();
    s = p.sent();
    if (answer) {
      EXPECT_NE(s.find("\x1b[30;1H\n\n\n\n\n"), std::string::npos) << s;
      EXPECT_EQ(count(s, "\n"), 5u);
      EXPECT_EQ(con.row(), 25);
      EXPECT_EQ(con.column(), 4);
      con.write("nachher");
      EXPECT_EQ(count(p.sent(), "\n"), 0u) << "written beside the other program's output";
      con.go_to(1, 1);
      con.write("oben");
      EXPECT_EQ(count(p.sent(), "\n"), 25u) << "older output goes to the scrollback first";
    } else {
      EXPECT_NE(s.find("\x1b[30;1H" + std::string(30, '\n')), std::string::npos) << s;
      EXPECT_NE(s.find("vorher"), std::string::npos) << s;
      EXPECT_EQ(con.row(), 2);
    }
    out.finish();
  }
}

}  // namespace

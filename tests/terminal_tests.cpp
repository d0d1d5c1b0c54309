// veldlx as a user starts it in a terminal (a pseudo terminal that answers
// like one), in a pipe that closes early, on a full disk, and under a
// hang-up.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

extern char** environ;

namespace {

const std::string kVeldlx = (fs::path(BINARY_DIR) / "veldlx").string();

class Terminal : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("veldar-terminal-" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  void write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name, std::ios::binary) << text; }

  struct PtyRun {
    std::string out;  // what the program sent to the terminal
    int code = -1;
    bool asked = false;  // it asked where the cursor is
  };
  // Runs veldlx on a pseudo terminal of 80x25 with the given environment;
  // answers the cursor question with `row` (0: never answers). Once the
  // output holds the texts `seen` in their order, types `keys` (once).
  PtyRun on_terminal(const std::string& prog, std::vector<std::string> env, int row,
                     const std::vector<std::string>& seen = {}, const std::string& keys = {}) {
    return run_on_terminal({kVeldlx, prog}, std::move(env), row, seen, keys);
  }
  // The same for any command line.
  PtyRun run_on_terminal(std::vector<std::string> args, std::vector<std::string> env, int row,
                         const std::vector<std::string>& seen = {}, const std::string& keys = {}) {
    winsize ws{};
    ws.ws_col = 80;
    ws.ws_row = 25;
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid == 0) {
      if (chdir(dir_.c_str()) != 0) _exit(127);
      env.push_back("PATH=/usr/bin:/bin");
      std::vector<char*> envp, argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      for (auto& e : env) envp.push_back(e.data());
      envp.push_back(nullptr);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    PtyRun r;
    bool typed = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 100) > 0) {
        char b[4096];
        ssize_t n = read(master, b, sizeof b);
        if (n <= 0) break;  // the program has ended and closed the terminal
        r.out.append(b, static_cast<std::size_t>(n));
      }
      if (!r.asked && r.out.find("\x1b[6n") != std::string::npos) {
        r.asked = true;
        std::string answer = "\x1b[" + std::to_string(row) + ";1R";
        if (row > 0 && ::write(master, answer.data(), answer.size()) < 0) ADD_FAILURE() << "cannot answer";
      }
      if (!typed && !seen.empty()) {
        std::size_t at = 0;
        for (const std::string& t : seen)
          if (at != std::string::npos) at = r.out.find(t, at);
        typed = at != std::string::npos;
        if (typed && ::write(master, keys.data(), keys.size()) < 0) ADD_FAILURE() << "cannot type";
      }
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        ADD_FAILURE() << "the program did not end";
        break;
      }
    }
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
  }

  // A run with standard output and standard error on pipes the test reads;
  // standard input is /dev/null, or with `keep_input` a pipe that the test
  // holds open (`in`), so that a wait for a key waits.
  struct Child {
    pid_t pid = -1;
    int in = -1, out = -1, err = -1;
  };
  Child spawn(const std::string& prog) { return spawn_args({kVeldlx, prog}, false); }
  Child spawn_args(const std::vector<std::string>& args, bool keep_input) {
    int in[2] = {-1, -1}, out[2], err[2];
    if (keep_input) {
      EXPECT_EQ(pipe(in), 0);
    }
    EXPECT_EQ(pipe(out), 0);
    EXPECT_EQ(pipe(err), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (keep_input)
      posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    else
      posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
      if (fd >= 0) posix_spawn_file_actions_addclose(&fa, fd);
    posix_spawn_file_actions_addchdir_np(&fa, dir_.c_str());
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    Child c;
    EXPECT_EQ(posix_spawn(&c.pid, argv[0], &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    if (keep_input) close(in[0]);
    close(out[1]);
    close(err[1]);
    c.in = in[1];
    c.out = out[0];
    c.err = err[0];
    return c;
  }
  static std::string read_all(int fd) {
    std::string s;
    char b[4096];
    for (ssize_t n; (n = read(fd, b, sizeof b)) > 0;) s.append(b, static_cast<std::size_t>(n));
    return s;
  }
  // Waits for the exit code, at most 20 seconds.
  static int wait_for(pid_t pid) {
    for (int i = 0; i < 2000; ++i) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      usleep(10 * 1000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  }
  fs::path dir_;
};

// The program's output starts on the row where the shell left the cursor;
// nothing above it is touched.
TEST_F(Terminal, OutputStartsBelowTheShellsLines) {
  write("hallo.vls", "PRINT \"Hallo\"\n");
  PtyRun r = on_terminal("hallo.vls", {"TERM=xterm", "LC_ALL=C.UTF-8"}, 10);
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(r.asked);
  std::size_t hallo = r.out.find("Hallo");
  ASSERT_NE(hallo, std::string::npos) << r.out;
  EXPECT_NE(r.out.rfind("\x1b[10;1H", hallo), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("\x1b[1;1H"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("\n"), r.out.find("\r\n") + 1) << "no scrolling but the shell's new line: " << r.out;
}

// After the run the shell goes on right under the program's last output,
// not below rows it drew once and cleared since, and never over what the
// program left on the screen.
TEST_F(Terminal, PromptComesRightUnderTheLastOutput) {
  struct Case {
    const char* name;
    std::string program;
    std::string last;    // the program's last text
    int row;             // the row the shell's line is begun from
  } cases[] = {
      {"screen cleared at the end", "LOCATE 24,1\nPRINT \"unten\"\nCLS\nPRINT \"Tsch\xc3\xbc\xc3\x9f\"\n",
       "Tsch\xc3\xbc\xc3\x9f", 1},
      {"text without a line break", "LOCATE 24,1\nPRINT \"unten\"\nCLS\nLOCATE 3,5\nPRINT \"Ende\";\n", "Ende",
       3},
      {"an empty line printed", "LOCATE 24,1\nPRINT \"unten\"\nCLS\nPRINT \"Ende\"\nPRINT\n", "Ende",
       2},
      {"text left further down", "LOCATE 20,1\nPRINT \"unten\"\nLOCATE 3,1\nPRINT \"oben\"\n", "oben",
       20},
  };
  for (const Case& c : cases) {
    write("prog.vls", c.program);
    PtyRun r = on_terminal("prog.vls", {"TERM=xterm", "LC_ALL=C.UTF-8"}, 1);
    EXPECT_EQ(r.code, 0) << c.name;
    std::size_t last = r.out.rfind(c.last);
    ASSERT_NE(last, std::string::npos) << c.name << ": " << r.out;
    // The cursor to the row's start, a line break (which the pseudo
    // terminal passes as "\r\r\n"), the rest of the screen cleared.
    std::string finish = "\x1b[" + std::to_string(c.row) + ";1H\r\r\n\x1b[J";
    EXPECT_NE(r.out.find(finish, last), std::string::npos) << c.name << ": " << r.out.substr(last);
  }
}

// A terminal that does not answer: after a short wait the old screen is
// scrolled into the scrollback and the program starts at the top.
TEST_F(Terminal, WithoutAnAnswerTheOldScreenIsScrolledAway) {
  write("hallo.vls", "PRINT \"Hallo\"\n");
  PtyRun r = on_terminal("hallo.vls", {"TERM=xterm", "LC_ALL=C.UTF-8"}, 0);
  EXPECT_EQ(r.code, 0);
  std::string lines;
  for (int i = 0; i < 25; ++i) lines += "\r\n";  // the terminal's line feeds, as the pseudo terminal passes them
  EXPECT_NE(r.out.find("\x1b[25;1H" + lines + "\x1b[1;1H"), std::string::npos) << r.out;
  EXPECT_LT(r.out.find("\x1b[25;1H"), r.out.find("Hallo")) << r.out;
}

// The character set follows the locale; the C locale (LANG unset) is taken
// as UTF-8; a Latin-1 locale gets Latin-1 and frames in ASCII; a terminal
// without cursor addressing gets plain lines.
TEST_F(Terminal, CharacterSetsAndTerminalTypes) {
  write("zeichen.vls", "PRINT \"Gr\xc3\xbc\xc3\x9f" "e\"\nTBOX 5,5-8,20;1\n");
  struct Case {
    const char* name;
    std::vector<std::string> env;
    std::vector<std::string> has, lacks;
  } cases[] = {
      {"LANG unset", {"TERM=xterm"}, {"Gr\xc3\xbc\xc3\x9f" "e", "\xe2\x95\x94", "\xe2\x95\x90"}, {"\xc9"}},
      {"LANG=C", {"TERM=xterm", "LANG=C"}, {"Gr\xc3\xbc\xc3\x9f" "e"}, {}},
      {"Latin-1", {"TERM=xterm", "LANG=de_DE.ISO-8859-1"}, {"Gr\xfc\xdf" "e", "H+", "H=============="}, {"\xc3", "\xc9", "\xcd"}},
      {"TERM=dumb", {"TERM=dumb", "LC_ALL=C.UTF-8"}, {"Gr\xc3\xbc\xc3\x9f" "e\r\n"}, {"\x1b"}},
      {"TERM unset", {"LC_ALL=C.UTF-8"}, {"Gr\xc3\xbc\xc3\x9f" "e\r\n"}, {"\x1b"}},
  };
  for (const Case& c : cases) {
    PtyRun r = on_terminal("zeichen.vls", c.env, 3);
    EXPECT_EQ(r.code, 0) << c.name;
    for (auto& h : c.has) EXPECT_NE(r.out.find(h), std::string::npos) << c.name << ": " << h << " in " << r.out;
    for (auto& l : c.lacks) EXPECT_EQ(r.out.find(l), std::string::npos) << c.name << ": " << l << " in " << r.out;
  }
}

// A reader that stops reading ends the run at once, with exit code 3 and
// no message.
TEST_F(Terminal, ClosedPipeEndsTheRun) {
  write("endlos.vls", "DECLARE I%\nWHILE 1\n  INC I%\n  PRINT \"Zeile \"; I%\nWEND\n");
  Child c = spawn("endlos.vls");
  std::string got;
  char b[64];
  while (got.size() < 20) {
    ssize_t n = read(c.out, b, sizeof b);
    if (n <= 0) break;
    got.append(b, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(got.substr(0, 16), "Zeile 1\nZeile 2\n");
  close(c.out);
  EXPECT_EQ(wait_for(c.pid), 3);
  EXPECT_EQ(read_all(c.err), "");
  close(c.err);
}

// Output that cannot be written (a full disk) ends the run with exit code 4
// and a message that says why: a short output that fails when the run ends
// as well as one that would go on for ever.
TEST_F(Terminal, FullDiskEndsTheRun) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  write("hallo.vls", "PRINT \"Hallo\"\n");
  write("endlos.vls", "WHILE 1\n  PRINT \"Zeile\"\nWEND\n");
  for (const char* prog : {"hallo.vls", "endlos.vls"}) {
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/full", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    posix_spawn_file_actions_addclose(&fa, err[0]);
    posix_spawn_file_actions_addclose(&fa, err[1]);
    posix_spawn_file_actions_addchdir_np(&fa, dir_.c_str());
    char* argv[] = {const_cast<char*>(kVeldlx.c_str()), const_cast<char*>(prog), nullptr};
    char* envp[] = {const_cast<char*>("LC_ALL=C.UTF-8"), const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv, envp), 0);
    posix_spawn_file_actions_destroy(&fa);
    close(err[1]);
    EXPECT_EQ(wait_for(pid), 4) << prog;
    EXPECT_EQ(read_all(err[0]), "Ausgabe fehlgeschlagen: kein Platz mehr auf dem Datentr\xc3\xa4ger\n") << prog;
    close(err[0]);
  }
}

// A hang-up (the terminal window or the ssh session closed) ends the run as
// SIGTERM does: output so far is written, the exit code is 2.
TEST_F(Terminal, HangUpEndsTheRunInOrder) {
  // The program leaves a file once it has printed, so the signal cannot
  // come before the line it must not lose.
  write("endlos.vls", "PRINT \"los\"\nASSIGN #1, \"bereit\"\nREWRITE #1\nCLOSE #1\nWHILE 1\nWEND\n");
  Child c = spawn("endlos.vls");
  for (int i = 0; i < 2000 && !fs::exists(dir_ / "bereit"); ++i) usleep(10 * 1000);
  kill(c.pid, SIGHUP);
  EXPECT_EQ(wait_for(c.pid), 2);
  EXPECT_EQ(read_all(c.out), "los\n");
  // The message names the line the run stopped at: one of the loop's, or
  // of the lines before it that ran after the file was made.
  const std::string err = read_all(c.err);
  bool named = false;
  for (const char* line : {"   3: REWRITE #1\n", "   4: CLOSE #1\n", "   5: WHILE 1\n", "   6: WEND\n"})
    named = named || err == std::string("Programm abgebrochen!\n") + line;
  EXPECT_TRUE(named) << err;
  close(c.out);
  close(c.err);
}

// In a terminal, load and compile errors name their file and line too: the
// interpreter below its box once the terminal is given back, the compiler
// below its error line, where its counter shows the line before.
TEST_F(Terminal, LoadAndCompileErrorsNameTheirLine) {
  write("breit.vls", "PRINT 1\n$I teil.inc\n");
  write("teil.inc", "PRINT 2\n" + std::string(255, 'x') + "\n");
  write("spaet.vls", "PRINT 1\nREM\nSHOW\nPROC SHOW\nENDPROC\n");
  const std::vector<std::string> env = {"TERM=xterm", "LC_ALL=C.UTF-8"};
  PtyRun r = on_terminal("breit.vls", env, 3, {"Taste"}, "x");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("teil.inc:2: Zeile zu lang (max. 254 Zeichen)!\r\n"), std::string::npos) << r.out;
  r = run_on_terminal({(fs::path(BINARY_DIR) / "vldrcomp").string(), "spaet.vls"}, env, 3);
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.out.find("spaet.vls:3: Prozedur steht unter ihrem Aufruf: SHOW"), std::string::npos) << r.out;
}

// Ctrl+C while the program waits for a key names the line it waits in, as
// error boxes name it: a line of an include file by that file and its own
// line, a line of a compiled program by its number. The program's output
// reaches the pipe when it starts to wait, so the signal finds it there.
TEST_F(Terminal, InterruptNamesTheLine) {
  write("warte.vls", "PRINT \"los\"\n$I warte.inc\nPRINT \"nie\"\n");
  write("warte.inc", "REM\nWAITKEY\n");
  const fs::path bin(BINARY_DIR);
  Child comp = spawn_args({(bin / "vldrcomp").string(), "warte.vls"}, false);
  ASSERT_EQ(wait_for(comp.pid), 0);
  read_all(comp.out);
  read_all(comp.err);
  close(comp.out);
  close(comp.err);
  struct Case {
    std::vector<std::string> args;
    std::string where;
  } cases[] = {
      {{kVeldlx, "warte.vls"}, "warte.inc:2: WAITKEY\n"},
      {{(bin / "vldrrun").string(), "warte.vlc"}, "     4 !\n"},
  };
  for (const Case& k : cases) {
    Child c = spawn_args(k.args, true);
    std::string out;
    char b[64];
    for (ssize_t n; out.find("los\n") == std::string::npos && (n = read(c.out, b, sizeof b)) > 0;)
      out.append(b, static_cast<std::size_t>(n));
    kill(c.pid, SIGINT);
    EXPECT_EQ(wait_for(c.pid), 2) << k.args[0];
    EXPECT_EQ(out + read_all(c.out), "los\n");
    EXPECT_EQ(read_all(c.err), "Programm abgebrochen!\n" + k.where) << k.args[0];
    for (int fd : {c.in, c.out, c.err}) close(fd);
  }

  // Typed in a terminal, after the terminal is given back. The program
  // shows the cursor when it waits for the key.
  PtyRun r = on_terminal("warte.vls", {"TERM=xterm", "LC_ALL=C.UTF-8"}, 3, {"los", "\x1b[?25h"}, "\x03");
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.out.find("Programm abgebrochen!\r\nwarte.inc:2: WAITKEY\r\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("nie"), std::string::npos) << r.out;
}

}  // namespace

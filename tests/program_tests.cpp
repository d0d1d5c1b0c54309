// Runs every program of tests/programs through the built binaries in stream
// mode and compares standard output, standard error and the exit code.
//
// For a program NAME.vls the folder may hold:
//   NAME.out   expected standard output (missing: empty)
//   NAME.err   expected standard error (missing: empty)
//   NAME.code  expected exit code (missing: 0)
//   NAME.keys  bytes fed to standard input (missing: none)
//   NAME.args  further command-line arguments, one per line
//   NAME.d/    files copied into the folder the program runs in
//   NAME.after/ files the program must leave in its folder, compared byte for
//              byte (a file "NAME.after/x.gone" says that x must not exist)
// The compiled run (vldrcomp, then vldrrun) uses NAME.run.out, NAME.run.err
// and NAME.run.code where they exist; NAME.interpreter-only skips it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "process_runner.hpp"

namespace fs = std::filesystem;

namespace {

using veldar_test::RunResult;
using veldar_test::run;
using veldar_test::slurp;

struct Case {
  std::string name;
  bool compiled;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name << (c.compiled ? " (compiled)" : ""); }

std::vector<Case> cases() {
  std::vector<Case> v;
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(PROGRAM_DIR))
    if (e.path().extension() == ".vls") names.push_back(e.path().stem().string());
  std::sort(names.begin(), names.end());
  bool have_compiler = fs::exists(fs::path(BINARY_DIR) / "vldrcomp") && fs::exists(fs::path(BINARY_DIR) / "vldrrun");
  for (auto& n : names) {
    v.push_back({n, false});
    if (have_compiler && !fs::exists(fs::path(PROGRAM_DIR) / (n + ".interpreter-only"))) v.push_back({n, true});
  }
  return v;
}

class ProgramTest : public ::testing::TestWithParam<Case> {};

// Every file below `want` must lie at the same place below `dir` with the
// same bytes; "x.gone" stands for a file x that must not exist.
void expect_files(const fs::path& want, const fs::path& dir) {
  if (!fs::is_directory(want)) return;
  for (auto& e : fs::recursive_directory_iterator(want)) {
    if (e.is_directory()) continue;
    fs::path rel = fs::relative(e.path(), want);
    if (rel.extension() == ".gone") {
      fs::path gone = dir / rel.parent_path() / rel.stem();
      EXPECT_FALSE(fs::exists(gone)) << gone << " should not exist";
      continue;
    }
    bool exists = false;
    std::string got = slurp(dir / rel, &exists);
    EXPECT_TRUE(exists) << rel << " is missing";
    if (exists) {
      EXPECT_EQ(got, slurp(e.path())) << rel << " differs";
    }
  }
}

std::string pick(const fs::path& dir, const std::string& name, const std::string& ext, bool compiled) {
  bool exists = false;
  if (compiled) {
    std::string s = slurp(dir / (name + ".run" + ext), &exists);
    if (exists) return s;
  }
  return slurp(dir / (name + ext));
}

TEST_P(ProgramTest, Runs) {
  const Case& c = GetParam();
  fs::path src(PROGRAM_DIR);
  fs::path dir = fs::temp_directory_path() / (std::string("veldar-test-") + std::to_string(getpid()) + "-" + c.name +
                                              (c.compiled ? "-c" : "-i"));
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::copy_file(src / (c.name + ".vls"), dir / (c.name + ".vls"));
  if (fs::is_directory(src / (c.name + ".d")))
    fs::copy(src / (c.name + ".d"), dir, fs::copy_options::recursive | fs::copy_options::overwrite_existing);

  std::vector<std::string> extra;
  {
    std::istringstream a(slurp(src / (c.name + ".args")));
    std::string l;
    while (std::getline(a, l)) extra.push_back(l);
  }
  std::string keys = slurp(src / (c.name + ".keys"));
  fs::path bin(BINARY_DIR);
  RunResult r;
  if (!c.compiled) {
    std::vector<std::string> argv = {(bin / "veldlx").string(), c.name + ".vls"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    r = run(argv, dir, keys);
  } else {
    RunResult comp = run({(bin / "vldrcomp").string(), c.name + ".vls"}, dir, "");
    ASSERT_EQ(comp.code, 0) << "vldrcomp failed:\n" << comp.out << comp.err;
    std::vector<std::string> argv = {(bin / "vldrrun").string(), c.name + ".vlc"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    r = run(argv, dir, keys);
  }
  EXPECT_FALSE(r.timed_out) << "the program did not end";
  std::string want_code = pick(src, c.name, ".code", c.compiled);
  int code = want_code.empty() ? 0 : std::stoi(want_code);
  EXPECT_EQ(r.out, pick(src, c.name, ".out", c.compiled)) << "standard output";
  EXPECT_EQ(r.err, pick(src, c.name, ".err", c.compiled)) << "standard error";
  EXPECT_EQ(r.code, code) << "exit code";
  expect_files(src / (c.name + ".after"), dir);
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramTest, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& i) {
                           std::string n = i.param.name;
                           for (auto& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n + (i.param.compiled ? "_compiled" : "_interpreted");
                         });

}  // namespace

namespace {

// Start-up of veldlx: usage notice, load errors, names and the interrupt.
class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / (std::string("veldar-startup-") + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  void write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  RunResult veldlx(std::vector<std::string> args) {
    args.insert(args.begin(), (fs::path(BINARY_DIR) / "veldlx").string());
    return run(args, dir_, "");
  }
  fs::path dir_;
};

// Without a program, or with one that cannot be read, the usage notice; for
// a named file also which file and why, after the notice.
TEST_F(Startup, UsageNotice) {
  const std::string usage =
      "HINWEIS:\nVELDAR CONSOLE f\xC3\xBCr LINUX\nGewidmet allen VELDAR-Freunden\nAufruf mit: VELDLX <Dateiname>\n";
  fs::create_directory(dir_ / "ordner.vls");
  struct Row {
    std::vector<std::string> args;
    std::string why;
  } rows[] = {
      {{}, ""},
      {{"fehlt.vls"}, "veldlx: fehlt.vls: Datei nicht gefunden\n"},
      {{"hallo"}, "veldlx: hallo.VLS: Datei nicht gefunden\n"},
      {{"ordner.vls"}, "veldlx: ordner.vls: ist ein Verzeichnis\n"},
      {{"nix/prog.vls"}, "veldlx: nix/prog.vls: Datei nicht gefunden\n"},
  };
  for (const Row& row : rows) {
    RunResult r = veldlx(row.args);
    EXPECT_EQ(r.err, usage + row.why);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.code, 2);
  }
}

TEST_F(Startup, NamesAndEmptyProgram) {
  write("demo.VLS", "PRINT \"demo\"\n");
  write("leer.vls", "");
  EXPECT_EQ(veldlx({"demo"}).out, "demo\n");
  RunResult r = veldlx({"leer.vls"});
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(r.code, 0);
}

TEST_F(Startup, LoadErrors) {
  std::string many;
  for (int i = 0; i < 32768; ++i) many += "REM\n";
  write("lang.vls", many);
  write("breit.vls", std::string(255, 'x') + "\n");
  write("inc.vls", "REM\n$I fehlt.inc\n");
  write("nest.vls", "$I a.inc\n");
  write("a.inc", "$I b.inc\n");
  write("teil.vls", "REM\n$I breit.inc\nREM\n");
  write("breit.inc", "PRINT \"\xC3\xA4\"\n\\\n" + std::string(255, 'x') + "\n");
  const std::string title = "VELDAR CONSOLE f\xC3\xBCr LINUX\n";
  // After the box, the error once more as "FILE:LINE: message": the line
  // of an include file by that file's name and its own line.
  struct Row {
    const char* file;
    std::string err;
  } rows[] = {
      {"lang.vls", "FEHLER!\n" + title + "Nur 9999 Zeilen sind erlaubt!\nlang.vls:32768: Nur 9999 Zeilen sind erlaubt!\n"},
      {"breit.vls",
       "FEHLER\n" + title + "Zeile zu lang (max. 254 Zeichen)!\nbreit.vls:1: Zeile zu lang (max. 254 Zeichen)!\n"},
      {"teil.vls",
       "FEHLER\n" + title + "Zeile zu lang (max. 254 Zeichen)!\nbreit.inc:3: Zeile zu lang (max. 254 Zeichen)!\n"},
      {"inc.vls", "FEHLER!\n" + title +
                      "INCLUDE-Datei nicht gefunden!\n"
                      "inc.vls:2: INCLUDE-Datei nicht gefunden! (fehlt.inc: Datei nicht gefunden)\n"},
      {"nest.vls",
       "FEHLER!\n" + title + "INCLUDE-Verschachtelung verboten!\na.inc:1: INCLUDE-Verschachtelung verboten!\n"},
  };
  for (const Row& row : rows) {
    RunResult r = veldlx({row.file});
    EXPECT_EQ(r.err, row.err) << row.file;
    EXPECT_EQ(r.code, 1) << row.file;
  }
}

// Starts argv in `dir` with standard input from /dev/null, waits until the
// program catches SIGINT (so that the signal reaches its handler rather
// than ending a process that has not set it up yet), sends `sig` and
// collects the output.
// Starts a program, sends it `sig` once it is ready for it and collects what
// it wrote. Ready means: the file `ready` exists in `dir` (the program makes
// it when it has reached the place to interrupt), or, without one, the
// program has set up its signal handlers.
RunResult run_and_signal(const std::vector<std::string>& args, const fs::path& dir, int sig,
                         const std::string& ready = {}) {
  RunResult r;
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return r;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(out[1]);
  close(err[1]);
  if (rc != 0) {
    close(out[0]);
    close(err[0]);
    ADD_FAILURE() << "cannot start " << args[0];
    return r;
  }
  if (!ready.empty()) {
    for (int i = 0; i < 2000 && !fs::exists(dir / ready); ++i) usleep(10 * 1000);
  } else {
    for (int i = 0; i < 200; ++i) {
      std::istringstream status(slurp(std::string("/proc/") + std::to_string(pid) + "/status"));
      std::string line;
      bool caught = false;
      while (std::getline(status, line))
        if (line.rfind("SigCgt:", 0) == 0) caught = (std::stoull(line.substr(7), nullptr, 16) >> (SIGINT - 1)) & 1;
      if (caught) break;
      usleep(50 * 1000);
    }
    usleep(100 * 1000);
  }
  kill(pid, sig);
  int status = 0;
  waitpid(pid, &status, 0);
  char buf[64];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<std::size_t>(n));
  while ((n = read(err[0], buf, sizeof buf)) > 0) r.err.append(buf, static_cast<std::size_t>(n));
  close(out[0]);
  close(err[0]);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

TEST_F(Startup, InterruptEndsTheRun) {
  write("endlos.vls", "PRINT \"los\"\nASSIGN #1, \"bereit\"\nREWRITE #1\nCLOSE #1\nWHILE 1\nWEND\n");
  RunResult r = run_and_signal({(fs::path(BINARY_DIR) / "veldlx").string(), "endlos.vls"}, dir_, SIGINT, "bereit");
  EXPECT_EQ(r.out, "los\n");
  EXPECT_EQ(r.code, 2);
  // Below the message, the line the run stopped at: one of the loop's, or
  // of the lines before it that ran after the file was made.
  bool named = false;
  for (const char* line : {"   3: REWRITE #1\n", "   4: CLOSE #1\n", "   5: WHILE 1\n", "   6: WEND\n"})
    named = named || r.err == std::string("Programm abgebrochen!\n") + line;
  EXPECT_TRUE(named) << r.err;
}

// An include or program file that never ends (a pipe nobody writes to, a
// device that never runs dry) ends the load: with a signal, or at the size
// no program can have.
TEST_F(Startup, EndlessIncludes) {
  ASSERT_EQ(mkfifo((dir_ / "pipe.inc").c_str(), 0600), 0);
  write("pipe.vls", "PRINT 1\n$I pipe.inc\n");
  write("zero.vls", "PRINT 1\n$I /dev/zero\n");
  const fs::path bin(BINARY_DIR);
  for (int sig : {SIGINT, SIGTERM}) {
    RunResult r = run_and_signal({(bin / "veldlx").string(), "pipe.vls"}, dir_, sig);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Programm abgebrochen!\n");
    EXPECT_EQ(r.code, 2);
    r = run_and_signal({(bin / "vldrrun").string(), "pipe.inc"}, dir_, sig);
    EXPECT_EQ(r.err, "Programm abgebrochen!\n");
    EXPECT_EQ(r.code, 2);
    r = run_and_signal({(bin / "vldrcomp").string(), "pipe.vls"}, dir_, sig);
    EXPECT_EQ(r.out, "Programm:\npipe.vls\nCompiliere Zeile\n");
    EXPECT_EQ(r.err, "Programm abgebrochen!\n");
    EXPECT_EQ(r.code, 2);
  }
  RunResult r = veldlx({"zero.vls"});
  EXPECT_EQ(r.err, "FEHLER\nVELDAR CONSOLE f\xC3\xBCr LINUX\nZeile zu lang (max. 254 Zeichen)!\n"
                   "/dev/zero:1: Zeile zu lang (max. 254 Zeichen)!\n");
  EXPECT_EQ(r.code, 1);
  r = run({(bin / "vldrcomp").string(), "zero.vls"}, dir_, "");
  EXPECT_EQ(r.err, "Zeile zu lang (max. 254 Zeichen)!\n/dev/zero:1: Zeile zu lang (max. 254 Zeichen)!\n");
  EXPECT_EQ(r.code, 1);
  // The compiler leaves no temporary file behind on any way out.
  for (auto& e : fs::directory_iterator(dir_)) EXPECT_NE(e.path().extension(), ".tmp") << e.path();
}

}  // namespace

namespace {

// The examples as a new user runs them from the repository's root, keys
// through a pipe.
TEST(Examples, RunThroughAPipe) {
  const fs::path root(SOURCE_DIR), bin(BINARY_DIR);
  RunResult hallo = run({(bin / "veldlx").string(), "examples/hallo.vls"}, root, "");
  EXPECT_EQ(hallo.out.rfind("Hallo, Welt!\n", 0), 0u) << hallo.out;
  EXPECT_EQ(hallo.err, "");
  EXPECT_EQ(hallo.code, 0);

  // Down twice and Enter lists the programs beside the menu; Esc at its
  // "Weiter" prompt goes back to the menu; up and Enter shows the colours,
  // any key goes back, and Esc in the menu ends.
  RunResult menu = run({(bin / "veldlx").string(), "examples/menu.vls"}, root,
                       std::string("\0P\0P\r\033\0H\rx\033", 12));
  EXPECT_NE(menu.out.find("menu.vls"), std::string::npos) << menu.out;
  EXPECT_NE(menu.out.find("hallo.vls"), std::string::npos) << menu.out;
  EXPECT_NE(menu.out.find("blinkend"), std::string::npos) << menu.out;
  EXPECT_EQ(menu.out.substr(menu.out.size() - 17), "Auf Wiedersehen.\n");
  EXPECT_EQ(menu.err, "");
  EXPECT_EQ(menu.code, 0);
}

// Turns the escapes of a key block (\0, \r, \n, \033, \\) into bytes.
std::string unescape(const std::string& s) {
  std::string r;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      r.push_back(s[i]);
      continue;
    }
    char c = s[++i];
    if (c == 'r') r.push_back('\r');
    else if (c == 'n') r.push_back('\n');
    else if (c == '\\') r.push_back('\\');
    else if (c == '0' && s.compare(i, 3, "033") == 0) r.push_back('\033'), i += 2;
    else if (c == '0') r.push_back('\0');
    else r.push_back(c);
  }
  return r;
}

// The examples of a page of docs/. A "vls" block is a program (with
// file=NAME, a file beside it; "vls norun" is only shown; "vls interpreter"
// runs in veldlx alone, for what the compiler refuses), "keys" feeds standard
// input, "output" (with exit=N where it does not end with 0) is standard
// output and "stderr" standard error; the program runs when its output block
// has been read. Each example runs in veldlx and, compiled with vldrcomp, in
// vldrrun, in a folder of its own; vldrrun shows a line of an error box as its
// number and " !" instead of "NNNN: statement".
struct DocExample {
  std::string program, keys, out, err;
  std::vector<std::pair<std::string, std::string>> files;
  int code = 0;
  int line = 0;
  bool interpreter_only = false;
};

// "   5: PRINT @DIV(1,0)" becomes "     5 !", as vldrrun writes it.
std::string runtime_stderr(const std::string& err) {
  std::istringstream in(err);
  std::string line, r;
  while (std::getline(in, line)) {
    std::size_t colon = line.find(": ");
    bool numbered = line.size() >= 6 && colon == 4 && line.find_first_not_of(' ') < 4;
    for (std::size_t i = line.find_first_not_of(' '); numbered && i < 4; ++i)
      if (!isdigit(static_cast<unsigned char>(line[i]))) numbered = false;
    if (numbered) line = std::string(2, ' ') + line.substr(0, 4) + " !";
    r += line + "\n";
  }
  return r;
}

void run_doc_example(const DocExample& ex, bool compiled) {
  const fs::path bin(BINARY_DIR);
  const std::string where = std::string(compiled ? "compiled " : "") + "example ending in line " +
                            std::to_string(ex.line);
  fs::path dir = fs::temp_directory_path() / ("veldar-docs-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (auto& [name, text] : ex.files) std::ofstream(dir / name, std::ios::binary) << text;
  std::ofstream(dir / "prog.vls", std::ios::binary) << ex.program;
  RunResult r;
  if (!compiled) {
    r = run({(bin / "veldlx").string(), "prog.vls"}, dir, unescape(ex.keys));
  } else {
    RunResult comp = run({(bin / "vldrcomp").string(), "prog.vls"}, dir, "");
    EXPECT_EQ(comp.code, 0) << where << " does not compile:\n" << comp.out << comp.err;
    r = run({(bin / "vldrrun").string(), "prog.vlc"}, dir, unescape(ex.keys));
  }
  EXPECT_EQ(r.out, ex.out) << where;
  EXPECT_EQ(r.err, compiled ? runtime_stderr(ex.err) : ex.err) << where;
  EXPECT_EQ(r.code, ex.code) << where;
  fs::remove_all(dir);
}

// Runs every example of docs/NAME in both front ends; gives their number.
int run_doc_examples(const std::string& name) {
  std::istringstream doc(slurp(fs::path(SOURCE_DIR) / "docs" / name));
  EXPECT_FALSE(doc.str().empty()) << name;
  DocExample ex;
  int examples = 0;
  auto finish = [&] {
    if (ex.program.empty()) return;
    run_doc_example(ex, false);
    if (!ex.interpreter_only) run_doc_example(ex, true);
    ++examples;
    ex = DocExample{};
  };
  std::string line, info, block;
  bool in_block = false;
  int n = 0;
  while (std::getline(doc, line)) {
    ++n;
    if (!in_block) {
      if (line.rfind("```", 0) == 0 && line.size() > 3) {
        in_block = true;
        info = line.substr(3);
        block.clear();
      }
      continue;
    }
    if (line != "```") {
      block += line + "\n";
      continue;
    }
    in_block = false;
    if (info.rfind("vls file=", 0) == 0) {
      ex.files.emplace_back(info.substr(9), block);
    } else if (info == "vls" || info == "vls interpreter") {
      ex.program = block;
      ex.interpreter_only = info != "vls";
    } else if (info == "keys") {
      ex.keys = block.substr(0, block.size() - 1);
    } else if (info == "stderr") {
      ex.err = block;
    } else if (info.rfind("output", 0) == 0) {
      ex.out = block;
      ex.line = n;
      std::size_t e = info.find("exit=");
      ex.code = e == std::string::npos ? 0 : std::stoi(info.substr(e + 5));
      // A stderr block may follow the output block.
      std::streampos at = doc.tellg();
      std::string next;
      int read = 0;
      while (std::getline(doc, next) && ++read && next.empty()) {
      }
      if (next == "```stderr") {
        while (std::getline(doc, next) && ++read && next != "```") ex.err += next + "\n";
        n += read;
      } else {
        doc.seekg(at);
      }
      finish();
    }
  }
  return examples;
}

TEST(Docs, TourExamplesRun) { EXPECT_GE(run_doc_examples("tour.md"), 10); }

// The names of a table of engine/ (rows X(ID, "NAME", token, interp)).
std::vector<std::string> table_names(const std::string& def) {
  std::istringstream in(slurp(fs::path(SOURCE_DIR) / "engine" / def));
  std::vector<std::string> names;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("X(", 0) != 0) continue;
    std::size_t a = line.find('"'), b = line.find('"', a + 1);
    if (a != std::string::npos && b > a + 1) names.push_back(line.substr(a + 1, b - a - 1));
  }
  EXPECT_FALSE(names.empty()) << def;
  return names;
}

// Every statement, function ("@NAME") and system variable has an entry
// "### NAME" in docs/reference.md, and so has every message number.
TEST(Docs, ReferenceNamesEveryName) {
  std::istringstream doc(slurp(fs::path(SOURCE_DIR) / "docs" / "reference.md"));
  ASSERT_FALSE(doc.str().empty());
  std::set<std::string> headings;
  std::string line;
  while (std::getline(doc, line))
    if (line.rfind("### ", 0) == 0) headings.insert(line.substr(4));
  std::vector<std::string> wanted;
  for (auto& n : table_names("commands.def")) wanted.push_back(n);
  for (auto& n : table_names("functions.def")) wanted.push_back("@" + n);
  for (auto& n : table_names("sysvars.def")) wanted.push_back(n);
  std::istringstream messages(slurp(fs::path(SOURCE_DIR) / "engine" / "messages.cpp"));
  int numbers = 0;
  while (std::getline(messages, line)) {
    std::size_t c = line.find("case ");
    if (c == std::string::npos || line.find(": return", c) == std::string::npos) continue;
    wanted.push_back(line.substr(c + 5, line.find(':', c) - c - 5));
    ++numbers;
  }
  EXPECT_GT(numbers, 100);
  std::string missing;
  for (auto& w : wanted)
    if (!headings.count(w)) missing += " " + w;
  EXPECT_EQ(missing, "") << "no \"### NAME\" entry in docs/reference.md for these";
}

TEST(Docs, ReferenceExamplesRun) { EXPECT_GE(run_doc_examples("reference.md"), 50); }

}  // namespace

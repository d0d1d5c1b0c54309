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
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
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

TEST_F(Startup, UsageNotice) {
  const std::string usage =
      "HINWEIS:\nVELDAR CONSOLE f\xC3\xBCr LINUX\nGewidmet allen VELDAR-Freunden\nAufruf mit: VELDLX <Dateiname>\n";
  for (auto args : {std::vector<std::string>{}, std::vector<std::string>{"fehlt.vls"}}) {
    RunResult r = veldlx(args);
    EXPECT_EQ(r.err, usage);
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
  write("inc.vls", "$I fehlt.inc\n");
  write("nest.vls", "$I a.inc\n");
  write("a.inc", "$I b.inc\n");
  const std::string title = "VELDAR CONSOLE f\xC3\xBCr LINUX\n";
  struct Row {
    const char* file;
    std::string err;
  } rows[] = {
      {"lang.vls", "FEHLER!\n" + title + "Nur 9999 Zeilen sind erlaubt!\n"},
      {"breit.vls", "FEHLER\n" + title + "Zeile zu lang (max. 254 Zeichen)!\n"},
      {"inc.vls", "FEHLER!\n" + title + "INCLUDE-Datei nicht gefunden!\n"},
      {"nest.vls", "FEHLER!\n" + title + "INCLUDE-Verschachtelung verboten!\n"},
  };
  for (const Row& row : rows) {
    RunResult r = veldlx({row.file});
    EXPECT_EQ(r.err, row.err) << row.file;
    EXPECT_EQ(r.code, 1) << row.file;
  }
}

TEST_F(Startup, InterruptEndsTheRun) {
  write("endlos.vls", "PRINT \"los\"\nWHILE 1\nWEND\n");
  int out[2], err[2];
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(pipe(err), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  posix_spawn_file_actions_addchdir_np(&fa, dir_.c_str());
  std::string bin = (fs::path(BINARY_DIR) / "veldlx").string();
  std::string prog = "endlos.vls";
  char* argv[] = {bin.data(), prog.data(), nullptr};
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, bin.c_str(), &fa, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  close(out[1]);
  close(err[1]);
  // Wait until the program catches SIGINT, so that the signal reaches the
  // handler rather than ending a process that has not set it up yet.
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
  kill(pid, SIGINT);
  int status = 0;
  waitpid(pid, &status, 0);
  char buf[64];
  ssize_t n;
  std::string o, e;
  while ((n = read(out[0], buf, sizeof buf)) > 0) o.append(buf, n);
  while ((n = read(err[0], buf, sizeof buf)) > 0) e.append(buf, n);
  EXPECT_EQ(o, "los\n");
  close(out[0]);
  close(err[0]);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_EQ(e, "Programm abgebrochen!\n");
}

}  // namespace

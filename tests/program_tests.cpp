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

namespace fs = std::filesystem;

extern char** environ;

namespace {

std::string slurp(const fs::path& p, bool* exists = nullptr) {
  std::ifstream f(p, std::ios::binary);
  if (exists) *exists = static_cast<bool>(f);
  if (!f) return {};
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

struct RunResult {
  std::string out, err;
  int code = -1;
  bool timed_out = false;
};

// Runs argv in `dir` with `input` on standard input.
RunResult run(const std::vector<std::string>& argv, const fs::path& dir, const std::string& input,
              int timeout_s = 60) {
  int in[2], out[2], err[2];
  EXPECT_EQ(pipe(in), 0);
  EXPECT_EQ(pipe(out), 0);
  EXPECT_EQ(pipe(err), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) posix_spawn_file_actions_addclose(&fa, fd);
  posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    std::string s(*e);
    if (s.rfind("LC_", 0) == 0 || s.rfind("LANG", 0) == 0) continue;
    envs.push_back(s);
  }
  envs.push_back("LC_ALL=C.UTF-8");
  std::vector<char*> envp;
  for (auto& s : envs) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<char*> args;
  std::vector<std::string> copy = argv;
  for (auto& s : copy) args.push_back(s.data());
  args.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  RunResult r;
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    close(err[0]);
    ADD_FAILURE() << "cannot start " << argv[0];
    return r;
  }
  signal(SIGPIPE, SIG_IGN);
  std::size_t written = 0;
  if (input.empty()) close(in[1]);
  bool in_open = !input.empty();
  int fl = fcntl(in[1], F_GETFL);
  if (in_open) fcntl(in[1], F_SETFL, fl | O_NONBLOCK);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    std::vector<pollfd> fds;
    if (out_open) fds.push_back({out[0], POLLIN, 0});
    if (err_open) fds.push_back({err[0], POLLIN, 0});
    if (in_open) fds.push_back({in[1], POLLOUT, 0});
    int n = poll(fds.data(), fds.size(), 200);
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      r.timed_out = true;
      break;
    }
    if (n <= 0) continue;
    for (auto& p : fds) {
      if (!p.revents) continue;
      if (p.fd == in[1]) {
        ssize_t k = write(in[1], input.data() + written, input.size() - written);
        if (k > 0) written += static_cast<std::size_t>(k);
        if (k < 0 || written == input.size()) {
          close(in[1]);
          in_open = false;
        }
        continue;
      }
      char buf[4096];
      ssize_t k = read(p.fd, buf, sizeof buf);
      if (k <= 0) {
        if (p.fd == out[0]) out_open = false;
        if (p.fd == err[0]) err_open = false;
        continue;
      }
      (p.fd == out[0] ? r.out : r.err).append(buf, static_cast<std::size_t>(k));
    }
  }
  if (in_open) close(in[1]);
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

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

// Starting a built program the way a user's shell does, in stream mode:
// LC_ALL=C.UTF-8, the given bytes on standard input, standard output and
// standard error captured, a time limit.
#pragma once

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

#include <gtest/gtest.h>

// Needed to copy the test process's environment into the child.
extern char** environ;

namespace veldar_test {

namespace fs = std::filesystem;

// Reads the whole file as bytes; `exists` reports whether it could be opened, and a file that
// cannot be opened gives an empty string.
inline std::string slurp(const fs::path& p, bool* exists = nullptr) {
  std::ifstream f(p, std::ios::binary);
  if (exists) *exists = static_cast<bool>(f);
  if (!f) return {};
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

struct RunResult {
  std::string out, err;
  // Stays -1 when the program cannot be started.
  int code = -1;
  bool timed_out = false;
};

// Runs argv in `dir` with `input` on standard input.
inline RunResult run(const std::vector<std::string>& argv, const fs::path& dir, const std::string& input,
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
  // After the dup2 steps the child keeps only 0, 1 and 2; if it still held in[1], its standard
  // input would never reach end of file.
  for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) posix_spawn_file_actions_addclose(&fa, fd);
  posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    std::string s(*e);
    // Drops every LC_* and LANG* entry so that LC_ALL=C.UTF-8 alone sets the locale.
    if (s.rfind("LC_", 0) == 0 || s.rfind("LANG", 0) == 0) continue;
    envs.push_back(s);
  }
  envs.push_back("LC_ALL=C.UTF-8");
  std::vector<char*> envp;
  for (auto& s : envs) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<char*> args;
  // The copy gives posix_spawn the non-const char* it takes; args[0] is used as a path, with no
  // search of PATH.
  std::vector<std::string> copy = argv;
  for (auto& s : copy) args.push_back(s.data());
  args.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // The parent closes the child's ends, so reads on out[0] and err[0] see end of file once the
  // child and its heirs have closed theirs.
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
  // With SIGPIPE ignored, writing to a child that has quit returns an error, which closes the
  // input below, instead of ending the test.
  signal(SIGPIPE, SIG_IGN);
  std::size_t written = 0;
  if (input.empty()) close(in[1]);
  bool in_open = !input.empty();
  int fl = fcntl(in[1], F_GETFL);
  // Non-blocking writes keep a full input pipe from stalling the loop while the child waits for
  // its output to be read.
  if (in_open) fcntl(in[1], F_SETFL, fl | O_NONBLOCK);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    std::vector<pollfd> fds;
    if (out_open) fds.push_back({out[0], POLLIN, 0});
    if (err_open) fds.push_back({err[0], POLLIN, 0});
    if (in_open) fds.push_back({in[1], POLLOUT, 0});
    // The 200 ms timeout lets the deadline be checked even when the child is silent.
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
  // A child killed at the deadline by SIGKILL (9) gives 128 + 9 = 137.
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

}  // namespace veldar_test

#include "base/spawn.hpp"

#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace veldar {

std::vector<std::string> command_words(std::string_view command) {
  std::vector<std::string> words;
  std::string w;
  for (char c : command) {
    // A tab (code 9) is no separator: "A", tab, "B" stays one word.
    if (c == ' ' || c == 8 || c == 10) {
      if (!w.empty()) words.push_back(std::move(w));
      w.clear();
    } else {
      w.push_back(c);
    }
  }
  if (!w.empty()) words.push_back(std::move(w));
  return words;
}

namespace {

// Ignores Ctrl+C and Ctrl+\ while a child runs, and restores what was set.
class IgnoreTerminalSignals {
 public:
  IgnoreTerminalSignals() {
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    sigaction(SIGINT, &ign, &old_int_);
    sigaction(SIGQUIT, &ign, &old_quit_);
  }
  ~IgnoreTerminalSignals() {
    sigaction(SIGINT, &old_int_, nullptr);
    sigaction(SIGQUIT, &old_quit_, nullptr);
  }
  IgnoreTerminalSignals(const IgnoreTerminalSignals&) = delete;
  IgnoreTerminalSignals& operator=(const IgnoreTerminalSignals&) = delete;

 private:
  struct sigaction old_int_ {}, old_quit_ {};
};

}  // namespace

StartResult start_and_wait(const std::vector<std::string>& words) {
  if (words.empty()) return StartResult::CannotStart;
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  // These pointers point into `words`, which must stay unchanged until posix_spawn returns.
  for (const auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);

  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) return StartResult::NoProcess;
  sigset_t defaults, none;
  sigemptyset(&defaults);
  for (int s = 1; s < NSIG; ++s)
    if (s != SIGKILL && s != SIGSTOP) sigaddset(&defaults, s);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  int rc;
  {
    IgnoreTerminalSignals quiet;
    pid_t pid;
    rc = posix_spawn(&pid, argv[0], nullptr, &attr, argv.data(), environ);
    if (rc == 0) {
      int status;
      // Only EINTR retries; the child's exit status is never examined.
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
  posix_spawnattr_destroy(&attr);
  if (rc == 0) return StartResult::Ran;
  if (rc == EAGAIN || rc == ENOMEM) return StartResult::NoProcess;
  return StartResult::CannotStart;
}

}  // namespace veldar

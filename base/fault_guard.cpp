#include "base/fault_guard.hpp"

#include <setjmp.h>
#include <signal.h>

#include <cstring>

namespace veldar {

namespace {

// The copy in progress: where its SIGBUS returns to. A signal handler can
// reach nothing else; the programs run one thread.
sigjmp_buf* volatile g_copy = nullptr;
struct sigaction g_previous;

void on_sigbus(int sig, siginfo_t* info, void* context) {
  if (sigjmp_buf* env = g_copy) siglongjmp(*env, 1);
  // Not a guarded copy: what would have happened without us.
  sigaction(SIGBUS, &g_previous, nullptr);
  if (g_previous.sa_flags & SA_SIGINFO) {
    if (g_previous.sa_sigaction) g_previous.sa_sigaction(sig, info, context);
  } else if (g_previous.sa_handler != SIG_IGN && g_previous.sa_handler != SIG_DFL) {
    g_previous.sa_handler(sig);
  }
  // Returning re-runs the faulting access under the previous disposition.
}

void install() {
  static bool done = [] {
    struct sigaction sa {};
    sa.sa_sigaction = on_sigbus;
    // SA_NODEFER: leaving the handler by siglongjmp (which, saving no mask,
    // costs no system call) must not leave SIGBUS blocked.
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGBUS, &sa, &g_previous);
    return true;
  }();
  (void)done;
}

}  // namespace

bool guarded_copy(void* dst, const void* src, std::size_t n) {
  install();
  sigjmp_buf env;
  if (sigsetjmp(env, 0) != 0) {
    g_copy = nullptr;
    return false;
  }
  g_copy = &env;
  std::memcpy(dst, src, n);
  g_copy = nullptr;
  return true;
}

}  // namespace veldar

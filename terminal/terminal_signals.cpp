/*
 * Keeps the process's terminal state in one static record that the key source and the screen fill
 * in and the signal handlers only read. hold_handlers installs handlers for SIGTSTP, SIGCONT,
 * SIGWINCH, SIGQUIT and SIGABRT under a use count, and release_handlers puts the saved ones back
 * when the last holder lets go. Stopping writes the leave sequence and restores cooked mode.
 * Continuing retakes raw mode and raises a resume flag, and a resize raises its own flag;
 * take_resized and take_resumed read and clear those flags.
 */
#include "terminal/terminal_signals.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "base/os.hpp"

namespace veldar::tty {

namespace {

struct State {
  volatile std::sig_atomic_t in_fd = -1;  // the keys' terminal
  volatile std::sig_atomic_t raw_wanted = 0;
  termios cooked{}, raw{};
  volatile std::sig_atomic_t out_fd = -1;  // the output terminal while drawing
  // Two buffers for the leave sequence: one is rebuilt while the other is
  // the one a handler would use.
  char leave[2][200] = {};
  volatile std::sig_atomic_t leave_len[2] = {0, 0};
  volatile std::sig_atomic_t leave_cur = 0;
  int users = 0;
  bool exit_hook = false;
  struct sigaction old_tstp {}, old_cont {}, old_winch {}, old_quit {}, old_abrt {};
  bool own_tstp = false, own_quit = false, own_abrt = false;
};

State g;
volatile std::sig_atomic_t g_resized = 0;  // SIGWINCH came
volatile std::sig_atomic_t g_resumed = 0;  // SIGCONT came while drawing

// Shared by stop, fatal signal and exit: writes the current leave buffer only while an output
// terminal is set, and sets cooked mode only if raw mode is wanted.
void leave_terminal() {
  int o = g.out_fd;
  if (o >= 0) {
    // leave_cur is read once, so the text and the length written both come from the same buffer
    // even if set_leave_sequence switches buffers meanwhile.
    int k = g.leave_cur;
    (void)write_fd(o, std::string_view(g.leave[k], static_cast<std::size_t>(g.leave_len[k])));
  }
  if (g.raw_wanted) tcsetattr(g.in_fd, TCSANOW, &g.cooked);
}

void enter_terminal() {
  if (g.raw_wanted) tcsetattr(g.in_fd, TCSANOW, &g.raw);
  // The resume flag is raised only while drawing (out_fd set), so the screen repaints only when it
  // has something on the terminal.
  if (g.out_fd >= 0) g_resumed = 1;
}

void on_tstp(int) {
  int saved_errno = errno;
  leave_terminal();
  // Stop with the default action, then come back here on SIGCONT.
  struct sigaction dfl {}, mine {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  // The default action is installed and this handler is kept in mine, so it can be reinstalled
  // after the stop.
  sigaction(SIGTSTP, &dfl, &mine);
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, SIGTSTP);
  // The handler runs with SIGTSTP blocked, so without unblocking it, raise would leave the signal
  // pending instead of stopping the process.
  sigprocmask(SIG_UNBLOCK, &s, nullptr);
  raise(SIGTSTP);
  // Runs only after SIGCONT resumes the process: the handler is put back and the terminal is taken
  // again.
  sigaction(SIGTSTP, &mine, nullptr);
  enter_terminal();
  errno = saved_errno;
}

void on_cont(int) {
  int saved_errno = errno;
  enter_terminal();
  errno = saved_errno;
}

void on_winch(int) { g_resized = 1; }

void on_fatal(int sig) {
  leave_terminal();
  // SA_RESETHAND has already reset the disposition; the saved one (SIG_DFL, since this handler is
  // installed only then) is restored and the signal raised again, so the process dies of it after
  // the terminal is back.
  sigaction(sig, sig == SIGQUIT ? &g.old_quit : &g.old_abrt, nullptr);
  raise(sig);
}

void at_exit_restore() { leave_terminal(); }

}  // namespace

void hold_handlers() {
  // Only the first holder installs; nested holds only count.
  if (g.users++ > 0) return;
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;  // key waits use poll, which a signal always wakes
  sigaction(SIGTSTP, nullptr, &g.old_tstp);
  // A shell without job control ignores Ctrl+Z for its children: keep that.
  g.own_tstp = g.old_tstp.sa_handler != SIG_IGN;
  if (g.own_tstp) {
    sa.sa_handler = on_tstp;
    sigaction(SIGTSTP, &sa, nullptr);
  }
  sa.sa_handler = on_cont;
  sigaction(SIGCONT, &sa, &g.old_cont);
  sa.sa_handler = on_winch;
  sigaction(SIGWINCH, &sa, &g.old_winch);
  sigaction(SIGQUIT, nullptr, &g.old_quit);
  sigaction(SIGABRT, nullptr, &g.old_abrt);
  // QUIT and ABRT are taken over only at their default action, so an ignore or another handler
  // stays in force.
  g.own_quit = g.old_quit.sa_handler == SIG_DFL;
  g.own_abrt = g.old_abrt.sa_handler == SIG_DFL;
  sa.sa_handler = on_fatal;
  sa.sa_flags = SA_RESETHAND;
  if (g.own_quit) sigaction(SIGQUIT, &sa, nullptr);
  if (g.own_abrt) sigaction(SIGABRT, &sa, nullptr);
  // The exit hook is registered once per process and stays after release; it then writes only if
  // an output is still set.
  if (!g.exit_hook) {
    g.exit_hook = true;
    std::atexit(at_exit_restore);
  }
}

void release_handlers() {
  // A release without a matching hold is ignored.
  if (g.users == 0 || --g.users > 0) return;
  if (g.own_tstp) sigaction(SIGTSTP, &g.old_tstp, nullptr);
  sigaction(SIGCONT, &g.old_cont, nullptr);
  sigaction(SIGWINCH, &g.old_winch, nullptr);
  if (g.own_quit) sigaction(SIGQUIT, &g.old_quit, nullptr);
  if (g.own_abrt) sigaction(SIGABRT, &g.old_abrt, nullptr);
}

void set_key_modes(int fd, const termios& cooked, const termios& raw) {
  g.cooked = cooked;
  g.raw = raw;
  g.in_fd = fd;
}

void keys_raw_mode(bool on) { g.raw_wanted = on ? 1 : 0; }

void give_back_key_mode() {
  if (!g.raw_wanted) return;
  g.raw_wanted = 0;
  tcsetattr(g.in_fd, TCSANOW, &g.cooked);
}

const termios& cooked_mode() { return g.cooked; }
const termios& raw_mode() { return g.raw; }

void set_output(int fd) { g.out_fd = fd; }

void set_leave_sequence(std::string_view s) {
  int next = 1 - g.leave_cur;
  // The sequence is cut at 200 bytes. It is written into the buffer not in use, and only then does
  // leave_cur switch, so a handler sees a whole old or a whole new sequence.
  std::size_t n = std::min(s.size(), sizeof g.leave[0]);
  std::memcpy(g.leave[next], s.data(), n);
  g.leave_len[next] = static_cast<std::sig_atomic_t>(n);
  g.leave_cur = next;
}

bool take_resized() {
  if (!g_resized) return false;
  g_resized = 0;
  return true;
}

bool take_resumed() {
  if (!g_resumed) return false;
  g_resumed = 0;
  return true;
}

}  // namespace veldar::tty

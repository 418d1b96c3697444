#include "platform/posix/terminal_signals_posix.h"

#include <errno.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>

#include "platform/posix/ending_signals_posix.h"
#include "platform/terminal_restore.h"
#include "platform/write_fully.h"

namespace vorlix {

namespace posix {

SavedTerminal gSavedTerminal;

namespace {

// The handlers installed while the terminal is held, by signal number.
struct sigaction gPrevious[kSignalLimit];
bool gInstalled[kSignalLimit] = {};

constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

void wake() {
  if (gSavedTerminal.wakeWrite < 0) return;
  char c = 0;
  ssize_t w = ::write(gSavedTerminal.wakeWrite, &c, 1);  // a full pipe is awake already
  (void)w;
}

void onEndSignal(int sig) {
  restoreTerminalNow();
  if (sig > 0 && sig < kSignalLimit && gInstalled[sig]) sigaction(sig, &gPrevious[sig], nullptr);
  raise(sig);  // delivered with the earlier action once this handler returns
}

// Ctrl+Z, kill -TSTP, and a terminal access from the background: the
// terminal is given back, the process stops by the signal's default action,
// and once continued the driver is told to take the terminal again.
void onStopSignal(int sig) {
  int savedErrno = errno;
  if (sig == SIGTSTP && gSavedTerminal.busy > 0) {
    gSavedTerminal.stopPending = 1;  // the output step in progress stops the process at its end
    errno = savedErrno;
    return;
  }
  restoreTerminalNow();
  struct sigaction dfl = {}, mine = {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, &mine);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  raise(sig);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);  // the process stops here until SIGCONT
  sigaction(sig, &mine, nullptr);
  gSavedTerminal.resumePending = 1;
  wake();
  errno = savedErrno;
}

void onContinue(int) {
  int savedErrno = errno;
  gSavedTerminal.resumePending = 1;
  wake();
  errno = savedErrno;
}

void install(int sig, void (*handler)(int), const sigset_t& mask) {
  if (sig <= 0 || sig >= kSignalLimit || gInstalled[sig]) return;
  struct sigaction old {};
  // A signal ignored by whoever started the program stays ignored.
  if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) return;
  struct sigaction sa {};
  sa.sa_handler = handler;
  sa.sa_mask = mask;
  // Interrupted system calls go on (a key wait is woken by the self-pipe).
  sa.sa_flags = SA_RESTART;
  if (sigaction(sig, &sa, &gPrevious[sig]) == 0) gInstalled[sig] = true;
}

// The escape sequences that switch off what the driver switched on.
void putSafe(int fd, const char* s) { writeFully(fd, s, strlen(s)); }

}  // namespace

void installTerminalSignals() {
  int ends[kSignalLimit];
  size_t count = endingSignals(ends);
  // While one handler runs, the others wait: the terminal is given back once.
  sigset_t mask;
  sigemptyset(&mask);
  for (size_t i = 0; i < count; ++i) sigaddset(&mask, ends[i]);
  for (int sig : kStopSignals) sigaddset(&mask, sig);
  for (size_t i = 0; i < count; ++i) install(ends[i], onEndSignal, mask);
  for (int sig : kStopSignals) install(sig, onStopSignal, mask);
  sigset_t none;
  sigemptyset(&none);
  install(SIGCONT, onContinue, none);
}

void removeTerminalSignals() {
  for (int sig = 1; sig < kSignalLimit; ++sig) {
    if (gInstalled[sig]) sigaction(sig, &gPrevious[sig], nullptr);
    gInstalled[sig] = false;
  }
}

void drainWake() {
  char buf[64];
  if (gSavedTerminal.wakeRead < 0) return;
  while (::read(gSavedTerminal.wakeRead, buf, sizeof buf) > 0) {
  }
}

}  // namespace posix

void restoreTerminalNow() {
  posix::SavedTerminal& saved = posix::gSavedTerminal;
  if (!saved.held) return;
  saved.held = 0;
  // No output descriptor: only the modes were changed (single keys for a
  // question), nothing that an escape sequence switches off.
  if (int fd = saved.outFd; fd >= 0) {
    if (saved.mouse) posix::putSafe(fd, "\x1b[?1006l\x1b[?1000l");
    if (saved.alternateScreen) posix::putSafe(fd, "\x1b[?1049l");
    posix::putSafe(fd, "\x1b[0m");
    if (saved.cursorHidden) posix::putSafe(fd, "\x1b[?25h");
    if (saved.cursorStyled) posix::putSafe(fd, "\x1b[0 q");
  }
  tcsetattr(saved.termFd, TCSANOW, &saved.modes);
}

}  // namespace vorlix

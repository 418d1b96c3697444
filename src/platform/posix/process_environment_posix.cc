#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "platform/exit_signals.h"
#include "platform/process_environment.h"
#include "platform/terminal_restore.h"

namespace vorlix {

bool fillClosedStandardDescriptors(const char* nullDevice) {
  if (!nullDevice) nullDevice = "/dev/null";
  // In order, so that the lower ones are open and the lowest free descriptor
  // is the one to fill.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int got = ::open(nullDevice, (fd == 0 ? O_RDONLY : O_WRONLY) | O_NOCTTY);
    if (got < 0) return false;
    if (got != fd) {
      int put = dup2(got, fd);
      close(got);
      if (put != fd) return false;
    }
  }
  return true;
}

namespace {

void onPipeSignal(int sig, siginfo_t* info, void*) {
  // The kernel raises SIGPIPE for a write to a pipe or socket without reader
  // as if the writing process had sent it to itself; that write returns EPIPE
  // and its caller loses the bytes.
  if (info && info->si_code == SI_USER && info->si_pid == getpid()) return;
  restoreTerminalNow();
  runExitSignalCleanup();
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  raise(sig);  // delivered with the default action once this handler returns
}

}  // namespace

void installPipeSignalHandler() {
  struct sigaction old = {};
  if (sigaction(SIGPIPE, nullptr, &old) == 0 && !(old.sa_flags & SA_SIGINFO) &&
      old.sa_handler == SIG_IGN)
    return;
  struct sigaction sa = {};
  sa.sa_sigaction = onPipeSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_SIGINFO | SA_RESTART;
  sigaction(SIGPIPE, &sa, nullptr);
}

void ignoreFileSizeSignal() {
#ifdef SIGXFSZ
  struct sigaction sa = {};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGXFSZ, &sa, nullptr);
#endif
}

}  // namespace vorlix

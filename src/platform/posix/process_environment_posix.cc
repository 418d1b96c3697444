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

// SIGPIPE and SIGXFSZ: the kernel raises them for a write to a pipe or socket
// without reader, and for a write past the file size limit, as if the writing
// process had sent them to itself; that write fails (EPIPE, EFBIG) and its
// caller reports it or loses the bytes. Sent by another process, they end
// the process as the other ending signals do.
void onSelfSignal(int sig, siginfo_t* info, void*) {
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

namespace {

void installSelfSignalHandler(int sig) {
  struct sigaction old = {};
  if (sigaction(sig, nullptr, &old) == 0 && !(old.sa_flags & SA_SIGINFO) &&
      old.sa_handler == SIG_IGN)
    return;
  struct sigaction sa = {};
  sa.sa_sigaction = onSelfSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_SIGINFO | SA_RESTART;
  sigaction(sig, &sa, nullptr);
}

}  // namespace

void installPipeSignalHandler() { installSelfSignalHandler(SIGPIPE); }

void ignoreFileSizeSignal() { installSelfSignalHandler(SIGXFSZ); }

}  // namespace vorlix

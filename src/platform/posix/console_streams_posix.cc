#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "platform/break_event.h"
#include "platform/console_streams.h"
#include "platform/posix/terminal_signals_posix.h"
#include "platform/terminal_restore.h"

namespace vorlix {

bool isTerminal(int fd) { return isatty(fd) != 0; }

bool isPipeOrSocket(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

bool sameTerminal(int a, int b) {
  struct stat sa = {}, sb = {};
  return isatty(a) && isatty(b) && fstat(a, &sa) == 0 && fstat(b, &sb) == 0 &&
         S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode) && sa.st_rdev == sb.st_rdev;
}

int readInputByte(int fd, int timeoutMs) {
  for (;;) {
    struct pollfd pfd = {fd, POLLIN, 0};
    int r = ::poll(&pfd, 1, timeoutMs);
    if (r < 0) {
      // A signal without a pending break starts the wait again with the whole timeoutMs.
      if (errno == EINTR && !breakPending()) continue;
      return kNoInput;
    }
    if (r == 0) return kNoInput;
    unsigned char c;
    ssize_t got = ::read(fd, &c, 1);
    if (got < 0 && errno == EINTR) {
      if (breakPending()) return kNoInput;
      continue;
    }
    // poll also reports a hang-up as ready, so it shows up here as a read of zero bytes or an
    // error, not as a timeout.
    if (got <= 0) return kInputEnded;
    return c;
  }
}

namespace {

using posix::gSavedTerminal;

// Puts the terminal into the mode it is held in; a stop meanwhile is covered
// (held is set together with the modes, so that a Ctrl+Z between the two
// cannot leave the shell a terminal in single-key mode).
void holdSingleKeys() {
  sigset_t stop, old;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  pthread_sigmask(SIG_BLOCK, &stop, &old);
  int r;
  do {
    r = tcsetattr(gSavedTerminal.termFd, TCSANOW, &gSavedTerminal.raw);
  } while (r != 0 && errno == EINTR);
  if (r == 0) gSavedTerminal.held = 1;
  gSavedTerminal.resumePending = 0;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace

int readInputKey(int fd, int timeoutMs) {
  struct termios modes;
  // Not a terminal, or one the full-screen console holds already.
  if (!isatty(fd) || gSavedTerminal.held || tcgetattr(fd, &modes) != 0)
    return readInputByte(fd, timeoutMs);
  gSavedTerminal.modes = modes;
  gSavedTerminal.termFd = fd;
  gSavedTerminal.outFd = -1;  // nothing was switched on that needs an escape sequence
  struct termios keys = modes;
  keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL);
  keys.c_cc[VMIN] = 1;
  keys.c_cc[VTIME] = 0;
  gSavedTerminal.raw = keys;
  posix::installTerminalSignals();
  holdSingleKeys();
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  int result = kNoInput;
  for (;;) {
    // A stop ends the wait for poll with EINTR; once continued, the mode again.
    if (gSavedTerminal.resumePending) holdSingleKeys();
    int wait = -1;
    if (timeoutMs >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      wait = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }
    struct pollfd pfd = {fd, POLLIN, 0};
    int r = ::poll(&pfd, 1, wait);
    if (r < 0) {
      if (errno == EINTR && !breakPending()) continue;
      break;
    }
    if (r == 0) break;
    unsigned char c;
    ssize_t got = ::read(fd, &c, 1);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
      if (breakPending()) break;
      continue;
    }
    result = got <= 0 ? kInputEnded : c;
    break;
  }
  restoreTerminalNow();
  posix::removeTerminalSignals();
  gSavedTerminal.resumePending = 0;
  gSavedTerminal.termFd = gSavedTerminal.outFd = -1;
  return result;
}

int openControllingTerminal() { return ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC); }

int openTerminalForWriting(int fd) {
  char device[256];
  const char* own = ttyname_r(fd, device, sizeof device) == 0 ? device : nullptr;
  for (const char* name : {"/dev/tty", own}) {
    if (!name) continue;
    int opened = ::open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (opened < 0) continue;
    if (sameTerminal(opened, fd)) return opened;
    ::close(opened);
  }
  return -1;
}

void closeDescriptor(int fd) { ::close(fd); }

}  // namespace vorlix

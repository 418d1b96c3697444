/*
 * Classifies descriptors through isatty and fstat, and reads input one byte at a time, giving up
 * early when the break event interrupts the wait. A terminal opened for writing is handed out only
 * after the device comparison matches it to the given descriptor; the caller then has to close it.
 */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/break_event.h"
#include "platform/console_streams.h"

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

int openTerminalForWriting(int fd) {
  for (const char* name : {"/dev/tty", static_cast<const char*>(ttyname(fd))}) {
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

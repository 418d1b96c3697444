/*
 * Repeats write until the whole buffer is out, and for reporting callers turns the errno left by a
 * failure into a system code.
 */
#include <errno.h>
#include <unistd.h>

#include "platform/file_layer.h"
#include "platform/posix/os_codes_posix.h"
#include "platform/write_fully.h"

namespace vorlix {

bool writeFully(int fd, const void* p, size_t n) {
  const char* bytes = static_cast<const char*>(p);
  while (n > 0) {
    ssize_t put = ::write(fd, bytes, n);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A zero return sets no errno, so a stale value would be reported; EIO becomes kOsWriteFault
    // in writeFullyReporting.
    if (put == 0) {
      errno = EIO;
      return false;
    }
    bytes += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

int writeFullyReporting(int fd, const void* p, size_t n) {
  if (writeFully(fd, p, n)) return 0;
  switch (errno) {
    case EPIPE:
      return 109;  // the system's "the pipe has been ended"
    case EIO:
      return kOsWriteFault;
    default:
      return osCodeFromErrno(errno);
  }
}

}  // namespace vorlix

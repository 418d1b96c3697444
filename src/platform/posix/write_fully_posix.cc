/*
 * Repeats write until the buffer is out or a call fails, resuming after short counts.
 */
#include <errno.h>
#include <unistd.h>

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
    // A zero count sets no errno and could keep the loop spinning.
    if (put == 0) {
      errno = EIO;
      return false;
    }
    bytes += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

}  // namespace vorlix

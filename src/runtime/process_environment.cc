#include "runtime/process_environment.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

namespace vorlix {

bool fillClosedStandardDescriptors(const char* nullDevice) {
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

}  // namespace vorlix

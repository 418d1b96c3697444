#include "runtime/console/terminal_driver.h"

#include "platform/write_fully.h"

namespace vorlix {

void TerminalDriver::errorWrite(int fd, const char* p, size_t n) {
  flush();
  writeFully(fd, p, n);  // a channel that cannot be written to loses the bytes
}

}  // namespace vorlix

#include "platform/console_buffer.h"

namespace vorlix {

// A POSIX system has no console of cells: its terminals speak in bytes and
// escape sequences (terminal_io_posix.cc).
ConsoleBufferOpening openConsoleBuffer(int, int) { return {}; }

}  // namespace vorlix

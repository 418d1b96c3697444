// Windows has no terminal that speaks in bytes and escape sequences to the
// program: its console is a buffer of cells (console_buffer_windows.h). A program
// whose standard output is a pipe to a terminal emulator gets the stream.
#include "platform/terminal_io.h"

namespace vorlix {

RawTerminal openRawTerminal(int, int) { return {}; }

}  // namespace vorlix

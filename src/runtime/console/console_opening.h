// Opening the full-screen console ("WIN") of the process: the console of
// cells behind standard output where the platform has one (the Windows
// console, runtime/console_buffer_driver.h), else the terminal behind it
// (runtime/terminal_screen_driver.h). Neither: the caller uses the stream
// driver (runtime/stream_driver.h).
#pragma once

#include <memory>
#include <string>

#include "runtime/console/terminal_driver.h"

namespace vorlix {

// The driver on the console or terminal behind outFd, with keys from inFd
// (platform/terminal_io.h and platform/console_buffer.h say how). `term` is
// the TERM variable: terminals known to lack an alternate screen get the
// dialog drawn on the screen itself where the model knows every cell under
// it, and terminals that cannot address the cursor (dumb, or no TERM) are
// left to the stream driver.
struct TerminalOpening {
  std::unique_ptr<TerminalDriver> driver;
  // Set when there is a console but it cannot be taken over: the message of
  // unrecoverable error 10001. Neither set: no console (use the stream driver).
  std::string failure;
};
TerminalOpening openTerminalDriver(int inFd, int outFd, const char* term);

}  // namespace vorlix

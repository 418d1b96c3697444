#include "runtime/console/console_opening.h"

#include "platform/console_buffer.h"
#include "platform/terminal_io.h"
#include "platform/terminal_restore.h"
#include "runtime/console/console_buffer_driver.h"
#include "runtime/console/terminal_screen_driver.h"
#include "runtime/core/fault_handler.h"

namespace vorlix {

namespace {

// True when TERM names a terminal that cannot address the cursor.
bool terminalCannotAddress(const char* term) {
  return !term || !*term || std::string(term).rfind("dumb", 0) == 0;
}

// Terminals known to lack the alternate screen: the dialog is drawn on the
// screen itself there.
bool lacksAlternateScreen(const char* term) {
  if (!term || !*term) return true;
  std::string t = term;
  for (const char* prefix : {"dumb", "linux", "vt5", "vt1", "vt2", "cons"})
    if (t.rfind(prefix, 0) == 0) return true;
  return false;
}

TerminalOpening onConsoleBuffer(std::unique_ptr<ConsoleBuffer> buffer) {
  TerminalOpening opening;
  auto driver = std::make_unique<ConsoleBufferDriver>(std::move(buffer));
  if (!driver->ok()) {
    opening.failure = "Can't allocate console (output)";
    return opening;
  }
  opening.driver = std::move(driver);
  return opening;
}

TerminalOpening onTerminal(int inFd, int outFd, const char* term) {
  TerminalOpening opening;
  // A terminal that cannot address the cursor gets the console as a stream
  // and the dialog in its text form.
  if (terminalCannotAddress(term)) return opening;
  RawTerminal terminal = openRawTerminal(inFd, outFd);
  if (!terminal.io) {
    opening.failure = terminal.failure;
    return opening;
  }
  TerminalOptions options;
  options.alternateScreen = !lacksAlternateScreen(term);
  opening.driver = std::make_unique<TerminalScreenDriver>(std::move(terminal.io), terminal.rows,
                                                          terminal.cols, options);
  return opening;
}

}  // namespace

TerminalOpening openTerminalDriver(int inFd, int outFd, const char* term) {
  ConsoleBufferOpening console = openConsoleBuffer(inFd, outFd);
  if (!console.buffer && !console.failure.empty()) return TerminalOpening{nullptr, console.failure};
  TerminalOpening opening =
      console.buffer ? onConsoleBuffer(std::move(console.buffer)) : onTerminal(inFd, outFd, term);
  // A processor fault also gives the console back (restoreTerminalNow does
  // nothing once the driver has released it).
  if (opening.driver) setFaultCleanup(restoreTerminalNow);
  return opening;
}

}  // namespace vorlix

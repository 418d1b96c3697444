// The POSIX terminal's signal handling, for terminal_io_posix.cc: what the
// handlers need to give the terminal back and to take it again, and the
// handlers themselves.
//
// Every signal whose default action ends the process gives the terminal back
// first (restoreTerminalNow) and then ends it by the earlier action. A stop
// (SIGTSTP, SIGTTIN, SIGTTOU) gives it back, stops the process, and once it
// is continued marks a resume and wakes a waiting key read through the
// self-pipe; a Ctrl+Z during a step of output waits for the step's end.
// SIGINT and SIGHUP (the break event), the processor faults (the fault
// handler restores the terminal itself) and SIGPIPE (process_environment.h)
// are left to their own handlers.
#pragma once

#include <signal.h>
#include <termios.h>

namespace vorlix::posix {

// The one piece of state the handlers reach, so a global; set before raw
// mode is switched on. The handlers read it and touch only its flags.
struct SavedTerminal {
  struct termios modes;  // as found
  struct termios raw;    // as held
  int termFd = -1, outFd = -1;
  int wakeRead = -1, wakeWrite = -1;  // the self-pipe that ends a key wait on a continue
  volatile sig_atomic_t held = 0;
  volatile sig_atomic_t mouse = 0, alternateScreen = 0, cursorHidden = 0, cursorStyled = 0;
  // Steps of output under way (beginOutput); a Ctrl+Z waits for their end,
  // so that the terminal is given back between two steps, not inside one.
  volatile sig_atomic_t busy = 0;
  volatile sig_atomic_t stopPending = 0;
  // Continued after a stop: the driver takes the terminal again.
  volatile sig_atomic_t resumePending = 0;
};
extern SavedTerminal gSavedTerminal;

// Installs the handlers of the ending signals, the stop signals and SIGCONT
// (once; a signal ignored by whoever started the program stays ignored), and
// removes them again, putting back what was there before.
void installTerminalSignals();
void removeTerminalSignals();

// Empties the self-pipe after a wake.
void drainWake();

}  // namespace vorlix::posix

// Giving the terminal back on every way out of the process. While the console
// holds the terminal (raw mode, the alternate screen, mouse reporting, a
// hidden or restyled cursor; on Windows the console's modes and cursor), an
// ending signal, a processor fault or exit() must still leave the user's
// terminal as it was found.
#pragma once

namespace vorlix {

// Gives the terminal its modes back at once, with async-signal-safe calls
// only; for signal handlers, the fault handler and exit paths. Does nothing
// when no terminal is held (also when it was given back already).
void restoreTerminalNow();

}  // namespace vorlix

// Work to do when the system ends the process by a signal: SIGTERM and every
// other signal whose default action ends the process and that a handler can
// see, except the ones the program answers itself (SIGINT and SIGHUP, the
// break event; the processor faults, which have their own handler; SIGPIPE).
//
// Contract:
// - installExitSignalCleanup(cleanup) installs, for each of those signals, a
//   handler that calls `cleanup` once and then ends the process by the same
//   signal, as it would have ended without the handler (the exit status
//   still names the signal).
// - `cleanup` must be async-signal-safe; it may run at any point of the
//   program, also inside another handler that passes the signal on.
// - A handler installed later (the terminal's, which gives the terminal its
//   modes back) may pass the signal on to this one; this one does not call
//   those installed before it.
// - Install it before anything else takes those signals; calling it again
//   replaces the cleanup.
#pragma once

namespace vorlix {

void installExitSignalCleanup(void (*cleanup)() noexcept);

// Runs the installed cleanup now, once, for a handler of another signal that
// ends the process (a SIGPIPE sent by another process). Async-signal-safe.
void runExitSignalCleanup() noexcept;

}  // namespace vorlix

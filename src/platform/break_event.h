// The break event: the user's request to stop the run from outside the key
// input (Ctrl+C at a terminal and a terminal that hangs up, by SIGINT and
// SIGHUP; on Windows Ctrl+C, Ctrl+Break and closing the console window, by
// the console control handler, on a thread of the system).
//
// The handler only raises a flag; the console turns it into the key code
// key::kBreak at its next key reading or keyboard poll (takeBreak), and a key
// wait that the event cuts short returns at once. The flag is the one piece
// of state that a signal handler and another thread write, so it is a
// lock-free atomic, which both may touch.
#pragma once

#include <atomic>

namespace vorlix {

// Installs the handler that raises the event (again: nothing more happens).
// False when the system refused it. A wait for input that the event
// interrupts is not restarted.
bool installBreakHandler();

// Raises the event. Async-signal-safe, and safe from any thread.
void raiseBreak();

// True once for every raised event, which it clears: the console's reading.
bool takeBreak();

// Whether the event is raised, without clearing it (for the platform's own
// key waits, which end early when it is).
bool breakPending();

// Whether the event has been raised in this process at all, taken since or
// not: the user asked the program to stop (or closed its window).
bool breakWasRaised();

// The flag itself: written by the handlers (through raiseBreak) and by tests
// that stand in for them; everything else goes through the functions above.
extern std::atomic<int> gBreakPending;
static_assert(std::atomic<int>::is_always_lock_free, "the break flag is set in a signal handler");

}  // namespace vorlix

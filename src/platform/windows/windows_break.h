// The break event on Windows: a console control handler for Ctrl+C,
// Ctrl+Break and the closing of the console window. It sets gBreakPending,
// the flag the keyboard poll and the key reading look at (console.h), and an
// event that a waiting key read wakes up on. Other control events (log off,
// shut down) are left to the system.
//
// After the close event the system ends the process as soon as the handler
// returns, so the handler waits a few seconds first: meanwhile the run sees
// the flag at its next poll, is cancelled and closes its files as after
// Ctrl+C; when it ends, so does the process.
#pragma once

#include <windows.h>

namespace vorlix {

// Installs the handler (again: nothing more happens). False when the system
// refused it.
bool installBreakHandler();
void removeBreakHandler();

// Set with the flag, for WaitForMultipleObjects; nullptr before installation.
// Whoever takes the flag resets it.
HANDLE breakEvent();

// The handler itself, for tests: true for the events it takes.
BOOL WINAPI onConsoleControl(DWORD event);

}  // namespace vorlix

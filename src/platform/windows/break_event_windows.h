// The break event on Windows (platform/break_event.h): a console control
// handler for Ctrl+C, Ctrl+Break and the closing of the console window. It
// raises the event and sets a waitable event that a waiting key read wakes
// up on. Other control events (log off, shut down) are left to the system.
//
// After the close event the system ends the process as soon as the handler
// returns, so the handler waits a few seconds first: meanwhile the run sees
// the event at its next poll, is cancelled and closes its files as after
// Ctrl+C; when it ends, so does the process.
#pragma once

#include <windows.h>

namespace vorlix {

// The handler is installed by installBreakHandler() of break_event.h;
// removeBreakHandler takes it away again (for tests).
void removeBreakHandler();

// Set with the flag, for WaitForMultipleObjects; nullptr before installation.
// Whoever wakes up on it resets it.
HANDLE breakEvent();

// The handler itself, for tests: true for the events it takes.
BOOL WINAPI onConsoleControl(DWORD event);

}  // namespace vorlix

// The console window that the system opens for the program alone, as
// Windows does when Explorer starts it (a double click on vorlix.exe, a
// folder dropped on it, a shortcut): the window closes the moment the program
// ends, and everything the program said there goes with it, unless the
// program waits for a key first.
//
// Contract:
// - consoleWindowIsOwn() is true only when the console is the program's
//   alone: on Windows, when no other process is attached to it
//   (GetConsoleProcessList counts this process only) and standard input,
//   output and error are all that console. Started from a console (Command
//   Prompt, PowerShell, a terminal), by a script (a batch file's cmd.exe is
//   attached), or with any standard stream redirected, it is false. On POSIX
//   it is always false: a terminal outlives the programs run in it.
// - waitForKeyToClose(text) writes `text` (UTF-8) to that console, on a line
//   of its own (after CR LF when the cursor is not at the start of a line),
//   and waits until a key is pressed there, then ends the line; keys typed
//   before it are dropped, and
//   modifier keys alone (Shift, Ctrl, Alt) do not count. It returns at once
//   when the console cannot be read, and when the break event comes
//   (platform/break_event.h: Ctrl+C, Ctrl+Break, the window being closed).
//   On POSIX it does nothing.
//
// The implementations are platform/posix/console_window_posix.cc and
// platform/windows/console_window_windows.cc.
#pragma once

#include <string_view>

namespace vorlix {

bool consoleWindowIsOwn();

void waitForKeyToClose(std::string_view text);

}  // namespace vorlix

// Windows: a console of the program's own is one that no other process is
// attached to; the wait reads the console's key events, so that any key ends
// it at once, without Enter.
#include <windows.h>

#include <string>

#include "platform/break_event.h"
#include "platform/console_window.h"
#include "platform/windows/break_event_windows.h"

namespace vorlix {

namespace {

bool isConsole(DWORD which) {
  DWORD mode = 0;
  HANDLE h = GetStdHandle(which);
  return h && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

// Keys that only change others: pressed alone, they do not close the window.
bool isModifier(WORD key) {
  switch (key) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_LWIN:
    case VK_RWIN:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
      return true;
    default:
      return false;
  }
}

void write(HANDLE out, std::string_view text) {
  if (text.empty()) return;
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return;
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  DWORD written = 0;
  WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
}

// Waits for a key that is not a modifier alone; false when the wait ended
// otherwise (the break event, a console that cannot be read).
bool keyPressed(HANDLE in) {
  for (;;) {
    if (breakPending()) return false;
    HANDLE waits[2] = {in, breakEvent()};
    const DWORD w = WaitForMultipleObjects(waits[1] ? 2 : 1, waits, FALSE, INFINITE);
    if (w != WAIT_OBJECT_0 || breakPending()) return false;
    INPUT_RECORD record;
    DWORD read = 0;
    if (!ReadConsoleInputW(in, &record, 1, &read)) return false;
    if (read == 1 && record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown &&
        !isModifier(record.Event.KeyEvent.wVirtualKeyCode))
      return true;
  }
}

}  // namespace

bool consoleWindowIsOwn() {
  if (!isConsole(STD_INPUT_HANDLE) || !isConsole(STD_OUTPUT_HANDLE) || !isConsole(STD_ERROR_HANDLE))
    return false;
  DWORD processes[2];
  return GetConsoleProcessList(processes, 2) == 1;
}

void waitForKeyToClose(std::string_view text) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  // The text begins on a line of its own.
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(out, &info) && info.dwCursorPosition.X != 0) write(out, "\r\n");
  write(out, text);
  FlushConsoleInputBuffer(in);
  if (keyPressed(in)) write(out, "\r\n");
}

}  // namespace vorlix

#include "platform/windows/break_event_windows.h"

#include <atomic>

#include "platform/break_event.h"

namespace vorlix {

namespace {

// How long the handler holds the process open after the close event; the
// system allows about five seconds.
constexpr DWORD kCloseGraceMs = 4500;

std::atomic<HANDLE> gEvent{nullptr};
std::atomic<bool> gInstalled{false};

}  // namespace

BOOL WINAPI onConsoleControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      raiseBreak();
      if (HANDLE e = gEvent.load()) SetEvent(e);
      if (event == CTRL_CLOSE_EVENT) Sleep(kCloseGraceMs);
      return TRUE;
    default:
      return FALSE;
  }
}

bool installBreakHandler() {
  if (gInstalled.load()) return true;
  if (!gEvent.load()) gEvent.store(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!SetConsoleCtrlHandler(onConsoleControl, TRUE)) return false;
  gInstalled.store(true);
  return true;
}

void removeBreakHandler() {
  if (!gInstalled.exchange(false)) return;
  SetConsoleCtrlHandler(onConsoleControl, FALSE);
}

HANDLE breakEvent() { return gEvent.load(); }

}  // namespace vorlix

// The process's descriptors as console streams on Windows: descriptors are
// the C run time's, read and written through their handles. A console is a
// terminal; every console of a process is the one console it is attached
// to. A pipe's key input is waited for by looking into the pipe, so that the
// break event and the time limit can cut the wait short; a pipe that cannot
// be looked into is read as it is, and the read waits for its byte.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdint>

#include "platform/break_event.h"
#include "platform/console_streams.h"
#include "platform/windows/break_event_windows.h"

namespace vorlix {

namespace {

HANDLE handleOf(int fd) {
  const intptr_t raw = _get_osfhandle(fd);
  return raw == -1 || raw == -2 ? nullptr : reinterpret_cast<HANDLE>(raw);
}

bool isConsole(HANDLE h) {
  DWORD mode = 0;
  return h && GetConsoleMode(h, &mode) != 0;
}

// How long a look into a pipe waits before the next.
constexpr DWORD kPipeLookMs = 10;

}  // namespace

bool isTerminal(int fd) { return isConsole(handleOf(fd)); }

bool isPipeOrSocket(int fd) {
  HANDLE h = handleOf(fd);
  return h && GetFileType(h) == FILE_TYPE_PIPE;
}

bool sameTerminal(int a, int b) { return isTerminal(a) && isTerminal(b); }

int readInputByte(int fd, int timeoutMs) {
  HANDLE h = handleOf(fd);
  if (!h) return kInputEnded;
  const ULONGLONG deadline =
      timeoutMs < 0 ? 0 : GetTickCount64() + static_cast<ULONGLONG>(timeoutMs);
  auto timeLeft = [&]() -> DWORD {
    if (timeoutMs < 0) return INFINITE;
    const ULONGLONG now = GetTickCount64();
    return now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
  };
  const DWORD type = GetFileType(h);
  if (isConsole(h)) {
    // The console's line input: a wait for any input event, then the bytes
    // of the line once it is typed.
    HANDLE waits[2] = {h, breakEvent()};
    const DWORD w = WaitForMultipleObjects(waits[1] ? 2 : 1, waits, FALSE, timeLeft());
    if (w != WAIT_OBJECT_0 || breakPending()) return kNoInput;
  } else if (type == FILE_TYPE_PIPE) {
    for (;;) {
      DWORD available = 0;
      if (!PeekNamedPipe(h, nullptr, 0, nullptr, &available, nullptr)) {
        // A pipe that cannot be looked into (wine's pipes from the host
        // system, a socket) is read as it is: the read waits for a byte.
        if (GetLastError() == ERROR_BROKEN_PIPE) return kInputEnded;
        break;
      }
      if (available > 0) break;
      if (breakPending()) return kNoInput;
      const DWORD left = timeLeft();
      if (left == 0) return kNoInput;
      Sleep(left < kPipeLookMs ? left : kPipeLookMs);
    }
  }
  unsigned char c = 0;
  DWORD got = 0;
  if (!ReadFile(h, &c, 1, &got, nullptr)) {
    if (GetLastError() == ERROR_OPERATION_ABORTED && breakPending()) return kNoInput;
    return kInputEnded;
  }
  if (got == 0) return breakPending() ? kNoInput : kInputEnded;
  return c;
}

// A console's input gives single keys without its line input and echo;
// processed input stays, so Ctrl+C is still the break event.
int readInputKey(int fd, int timeoutMs) {
  HANDLE h = handleOf(fd);
  DWORD mode = 0;
  if (!h || !GetConsoleMode(h, &mode)) return readInputByte(fd, timeoutMs);
  SetConsoleMode(h, mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT));
  const int key = readInputByte(fd, timeoutMs);
  SetConsoleMode(h, mode);
  return key;
}

int openControllingTerminal() {
  HANDLE h = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return -1;
  const int opened = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
  if (opened < 0) CloseHandle(h);
  return opened;
}

int openTerminalForWriting(int fd) {
  if (!isTerminal(fd)) return -1;
  HANDLE h = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return -1;
  const int opened = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
  if (opened < 0) CloseHandle(h);
  return opened;
}

void closeDescriptor(int fd) { _close(fd); }

}  // namespace vorlix

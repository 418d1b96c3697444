// writeFully on Windows: the descriptor is one of the C run time's (0, 1 and
// 2 are standard input, output and error), written through its handle with
// WriteFile, which takes no lock of the C run time and allocates nothing, so
// that the fault filter may call it too.
#include <errno.h>
#include <io.h>
#include <windows.h>

#include <cstdint>

#include "platform/write_fully.h"

namespace vorlix {

namespace {

// 0, or the system's code of the failure (errno set as well).
int writeAll(int fd, const void* p, size_t n) {
  const intptr_t raw = _get_osfhandle(fd);
  HANDLE h = reinterpret_cast<HANDLE>(raw);
  if (raw == -1 || raw == -2 || h == nullptr) {
    errno = EBADF;
    return ERROR_INVALID_HANDLE;
  }
  const char* bytes = static_cast<const char*>(p);
  while (n > 0) {
    const DWORD want = n < (DWORD{1} << 30) ? static_cast<DWORD>(n) : DWORD{1} << 30;
    DWORD put = 0;
    if (!WriteFile(h, bytes, want, &put, nullptr)) {
      const DWORD err = GetLastError();
      errno = err == ERROR_BROKEN_PIPE || err == ERROR_NO_DATA ? EPIPE : EIO;
      return static_cast<int>(err);
    }
    if (put == 0) {
      errno = EIO;
      return ERROR_WRITE_FAULT;
    }
    bytes += put;
    n -= put;
  }
  return 0;
}

}  // namespace

bool writeFully(int fd, const void* p, size_t n) { return writeAll(fd, p, n) == 0; }

int writeFullyReporting(int fd, const void* p, size_t n) { return writeAll(fd, p, n); }

}  // namespace vorlix

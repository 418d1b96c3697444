// The standard descriptors on Windows: the C run time's 0, 1 and 2, each
// with the handle it was given at the start, or the null device ("NUL")
// where there was none (a program started without a console or with a
// handle closed). All three are in binary mode, so that nothing the program
// reads or writes through the run time is translated (CR LF, 0x1A).
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdint>
#include <string>

#include "platform/process_environment.h"

namespace vorlix {

bool fillClosedStandardDescriptors(const char* nullDevice) {
  std::wstring name = L"NUL";
  if (nullDevice) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, nullDevice, -1, nullptr, 0);
    name.assign(static_cast<size_t>(n > 0 ? n - 1 : 0), L'\0');
    if (n > 1) MultiByteToWideChar(CP_UTF8, 0, nullDevice, -1, name.data(), n);
  }
  for (int fd = 0; fd <= 2; ++fd) {
    const intptr_t raw = _get_osfhandle(fd);
    if (raw == -1 || raw == -2) {
      HANDLE h =
          CreateFileW(name.c_str(), fd == 0 ? GENERIC_READ : GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
      if (h == INVALID_HANDLE_VALUE) return false;
      const int got =
          _open_osfhandle(reinterpret_cast<intptr_t>(h), (fd == 0 ? _O_RDONLY : _O_WRONLY));
      if (got < 0) {
        CloseHandle(h);
        return false;
      }
      if (got != fd) {
        const int put = _dup2(got, fd);
        _close(got);
        if (put != 0) return false;
      }
    }
    _setmode(fd, _O_BINARY);
  }
  return true;
}

// Windows has no SIGPIPE: a write to a pipe whose reader has gone fails
// (write_fully.h reports EPIPE), and the run goes on.
void installPipeSignalHandler() {}

// Nor a signal for the file size limit: a write past it fails.
void ignoreFileSizeSignal() {}

}  // namespace vorlix

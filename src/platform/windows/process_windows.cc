// The program path from GetModuleFileNameW, as UTF-8.
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/process.h"

namespace vorlix {

std::string programPath(const char* argv0) {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return argv0 ? argv0 : "";
    if (n < buf.size()) {
      const int size = WideCharToMultiByte(CP_UTF8, 0, buf.data(), static_cast<int>(n), nullptr, 0,
                                           nullptr, nullptr);
      std::string path(static_cast<size_t>(size), '\0');
      WideCharToMultiByte(CP_UTF8, 0, buf.data(), static_cast<int>(n), path.data(), size, nullptr,
                          nullptr);
      return path;
    }
    if (buf.size() >= 32768) return argv0 ? argv0 : "";
    buf.resize(buf.size() * 2);
  }
}

void endProcessNow(int exitCode) {
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(exitCode));
  std::_Exit(exitCode);
}

}  // namespace vorlix

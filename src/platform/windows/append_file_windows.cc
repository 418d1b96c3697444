// The append-only log file on Windows: a handle with only the right to
// append (FILE_APPEND_DATA), so that every write lands at the end of the
// file, also when another program appends meanwhile. Other programs may read
// and write it while it is open. The name is converted as every file name
// is (file_layer_windows.h), into a buffer on the stack: no allocation.
#include <windows.h>

#include <cstdint>

#include "platform/append_file.h"

namespace vorlix {

namespace {

constexpr int kMaxName = 4096;

// The UTF-16 name, or false when it does not fit or holds no characters.
bool wideName(const char* name, wchar_t (&wide)[kMaxName]) {
  int length = 0;
  while (name[length] != '\0' && length < kMaxName) ++length;
  if (length == 0 || length >= kMaxName) return false;
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, length, wide, kMaxName - 1);
  if (n == 0) n = MultiByteToWideChar(CP_ACP, 0, name, length, wide, kMaxName - 1);
  if (n == 0) return false;
  wide[n] = L'\0';
  for (int i = 0; i < n; ++i)
    if (wide[i] == L'/') wide[i] = L'\\';
  return true;
}

}  // namespace

AppendFile::AppendFile(const char* name) {
  if (name == nullptr || name[0] == '\0') return;
  wchar_t wide[kMaxName];
  if (!wideName(name, wide)) return;
  HANDLE h = CreateFileW(wide, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) handle_ = reinterpret_cast<intptr_t>(h);
}

AppendFile::~AppendFile() {
  if (isOpen()) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

void AppendFile::write(std::string_view bytes) {
  if (!isOpen()) return;
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  const char* p = bytes.data();
  size_t n = bytes.size();
  while (n > 0) {
    DWORD put = 0;
    const DWORD want = n < (DWORD{1} << 30) ? static_cast<DWORD>(n) : DWORD{1} << 30;
    if (!WriteFile(h, p, want, &put, nullptr) || put == 0) return;
    p += put;
    n -= put;
  }
}

}  // namespace vorlix

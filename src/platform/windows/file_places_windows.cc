// The places of the command line on Windows: the file's attributes and
// information by handle (an open for no access at all), the current
// directory of the process, the null device "NUL".
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <string>

#include "platform/file_places.h"
#include "platform/windows/file_layer_windows.h"

namespace vorlix {

namespace {

// A handle that may ask about the file and nothing else; directories too.
HANDLE queryHandle(const std::string& path) {
  std::wstring name;
  if (path.empty() || !widePath(path, name)) return INVALID_HANDLE_VALUE;
  // Asking for no rights and sharing everything lets the query work on a file that another program
  // holds open. FILE_FLAG_BACKUP_SEMANTICS is needed for CreateFileW to open a directory.
  return CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

PlaceKind placeKind(const std::string& path) {
  HANDLE h = queryHandle(path);
  // Missing also covers an empty path, a name that cannot be converted and an open that the system
  // refuses.
  if (h == INVALID_HANDLE_VALUE) return PlaceKind::Missing;
  PlaceKind kind = PlaceKind::Device;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info))
    kind =
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? PlaceKind::Directory : PlaceKind::File;
  CloseHandle(h);
  return kind;
}

bool fileIdentity(const std::string& path, FileIdentity& id) {
  HANDLE h = queryHandle(path);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool ok = GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info);
  CloseHandle(h);
  if (!ok) return false;
  // Volume and index together name the file itself, so two paths to one file, such as hard links,
  // give the same identity. An index of high 1 and low 2 becomes 0x100000002.
  id.volume = info.dwVolumeSerialNumber;
  id.file = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

bool changeDirectory(const std::string& path) {
  std::wstring name;
  return !path.empty() && widePath(path, name) && SetCurrentDirectoryW(name.c_str()) != 0;
}

std::string currentDirectory() {
  // Without a buffer the call counts the closing NUL, with one it does not: C:\tmp gives n = 7,
  // then got = 6. If got reaches n, the directory changed to a longer one between the two calls,
  // and the result is empty.
  const DWORD n = GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return "";
  std::wstring wide(n, L'\0');
  const DWORD got = GetCurrentDirectoryW(n, wide.data());
  if (got == 0 || got >= n) return "";
  wide.resize(got);
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size > 0 ? size : 0), '\0');
  if (size > 0)
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size,
                        nullptr, nullptr);
  return out;
}

// A leading slash is enough, even without a drive. C:name does not count, as Windows resolves it
// against the current directory of that drive.
bool isAbsolutePath(const std::string& path) {
  if (!path.empty() && (path[0] == '\\' || path[0] == '/')) return true;
  return path.size() >= 3 &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
         path[1] == ':' && (path[2] == '\\' || path[2] == '/');
}

int openNullOutput() { return _open("NUL", _O_WRONLY | _O_BINARY); }

}  // namespace vorlix

#include "platform/windows/file_layer_windows.h"

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/in_use_retry.h"

namespace vorlix {

// The codes of file_layer.h are the system's own: errors pass through as
// GetLastError gives them.
static_assert(kOsFileNotFound == ERROR_FILE_NOT_FOUND && kOsPathNotFound == ERROR_PATH_NOT_FOUND &&
              kOsTooManyFiles == ERROR_TOO_MANY_OPEN_FILES &&
              kOsAccessDenied == ERROR_ACCESS_DENIED && kOsReadFault == ERROR_READ_FAULT &&
              kOsWriteFault == ERROR_WRITE_FAULT && kOsInUse == ERROR_SHARING_VIOLATION &&
              kOsDiskFull == ERROR_DISK_FULL && kOsNameTooLong == ERROR_FILENAME_EXCED_RANGE);

namespace {

// The largest piece a single ReadFile or WriteFile call is given.
constexpr size_t kMaxChunk = size_t{1} << 30;

DWORD shareMode(Sharing sharing) {
  switch (sharing) {
    case Sharing::Exclusive:
      return 0;
    case Sharing::DenyWrite:
      return FILE_SHARE_READ;
    case Sharing::Shared:
      return FILE_SHARE_READ | FILE_SHARE_WRITE;
  }
  return 0;
}

// Codes that say this user may read the file but not write it.
bool writeRefused(DWORD err) { return err == ERROR_ACCESS_DENIED || err == ERROR_WRITE_PROTECT; }

OVERLAPPED at(uint64_t offset) {
  OVERLAPPED ov = {};
  ov.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return ov;
}

class WindowsFile : public File {
 public:
  WindowsFile(HANDLE h, bool fallback) : h_(h), fallback_(fallback) {}
  ~WindowsFile() override { CloseHandle(h_); }
  WindowsFile(const WindowsFile&) = delete;
  WindowsFile& operator=(const WindowsFile&) = delete;

  size_t readAt(uint64_t offset, void* buf, size_t n, int* osError) override {
    size_t done = 0;
    auto* p = static_cast<char*>(buf);
    while (done < n) {
      DWORD want = static_cast<DWORD>(n - done < kMaxChunk ? n - done : kMaxChunk);
      DWORD got = 0;
      OVERLAPPED ov = at(offset + done);
      pointer_ = -1;  // a read at an offset moves the file pointer too
      if (!ReadFile(h_, p + done, want, &got, &ov)) {
        DWORD err = GetLastError();
        if (err != ERROR_HANDLE_EOF && osError) *osError = static_cast<int>(err);
        break;
      }
      if (got == 0) break;
      done += got;
    }
    return done;
  }

  bool write(const void* buf, size_t n) override {
    const char* p = static_cast<const char*>(buf);
    while (n > 0) {
      DWORD want = static_cast<DWORD>(n < kMaxChunk ? n : kMaxChunk);
      DWORD put = 0;
      // Where the file pointer already is, the write needs no offset (and
      // under wine, one with an offset costs a call to its server: a line of
      // the output file was about ten times as dear).
      const bool atPointer = pointer_ >= 0 && static_cast<uint64_t>(pointer_) == pos_;
      OVERLAPPED ov = at(pos_);
      if (!WriteFile(h_, p, want, &put, atPointer ? nullptr : &ov) || put == 0) {
        pointer_ = -1;
        return false;
      }
      p += put;
      n -= put;
      pos_ += put;
      // The file pointer follows every write of a handle without overlapped
      // I/O, at an offset or not.
      pointer_ = static_cast<int64_t>(pos_);
    }
    return true;
  }

  int writeAll(const void* buf, size_t n, size_t& written) override {
    written = 0;
    const char* p = static_cast<const char*>(buf);
    while (written < n) {
      const size_t left = n - written;
      DWORD want = static_cast<DWORD>(left < kMaxChunk ? left : kMaxChunk);
      DWORD put = 0;
      OVERLAPPED ov = at(pos_);
      if (!WriteFile(h_, p + written, want, &put, &ov)) return static_cast<int>(GetLastError());
      if (put == 0) return ERROR_DISK_FULL;
      written += put;
      pos_ += put;
    }
    return 0;
  }

  bool seek(uint64_t offset) override {
    if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
    pos_ = offset;
    return true;
  }

  int64_t size(int* osError) override {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(h_, &size)) {
      if (osError) *osError = static_cast<int>(GetLastError());
      return -1;
    }
    return size.QuadPart;
  }

  bool readOnlyFallback() const override { return fallback_; }
  // The handle, for mapFileReadOnly (memory_map_windows.cc). Handles of
  // kernel objects fit in 32 bits on every Windows, so the value survives
  // the int; it is never 0, 1 or 2 (handles are multiples of four).
  int descriptor() const override { return static_cast<int>(reinterpret_cast<intptr_t>(h_)); }

 private:
  HANDLE h_;
  int64_t pointer_ = -1;  // where the system's file pointer is; -1 when not known
  bool fallback_;
  uint64_t pos_ = 0;  // where the next write goes; reads name their own offset
};

// The read-only attribute of an open file. Windows itself refuses to open
// such a file for writing; wine running as root does not (it keeps the
// attribute as missing write bits, which root passes), so the layer looks
// too, and the attribute means the same wherever the program runs.
bool readOnlyAttribute(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info;
  return GetFileInformationByHandle(h, &info) &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
}

HANDLE openHandle(const std::wstring& name, DWORD access, DWORD share, DWORD disposition,
                  DWORD flags = FILE_ATTRIBUTE_NORMAL) {
  return CreateFileW(name.c_str(), access, share, nullptr, disposition, flags, nullptr);
}

class WindowsFileSystem : public FileSystem {
 public:
  std::unique_ptr<File> open(const std::string& path, Access access, Sharing sharing,
                             bool allowReadOnlyFallback, int& osError) override {
    osError = 0;
    std::wstring name;
    if (!widePath(path, name)) {
      osError = ERROR_INVALID_NAME;
      return nullptr;
    }
    bool writable = access == Access::ReadWrite;
    DWORD rights = writable ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
    // A file another program holds is tried again for a moment (in_use_retry.h).
    HANDLE h = INVALID_HANDLE_VALUE;
    DWORD err = 0;
    retryWhileInUse([&] {
      h = openHandle(name, rights, shareMode(sharing), OPEN_EXISTING);
      err = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
      return static_cast<int>(err);
    });
    if (h != INVALID_HANDLE_VALUE && writable && readOnlyAttribute(h)) {
      CloseHandle(h);
      h = INVALID_HANDLE_VALUE;
      err = ERROR_ACCESS_DENIED;
    }
    bool fallback = false;
    if (h == INVALID_HANDLE_VALUE && writable && allowReadOnlyFallback && writeRefused(err)) {
      // Read-only: other readers may come in, no writer may (whatever the
      // sharing asked for, a writer would change what this open reads).
      DWORD share =
          sharing == Sharing::Shared ? FILE_SHARE_READ | FILE_SHARE_WRITE : FILE_SHARE_READ;
      h = openHandle(name, GENERIC_READ, share, OPEN_EXISTING);
      err = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
      fallback = h != INVALID_HANDLE_VALUE;
    }
    if (h == INVALID_HANDLE_VALUE) {
      osError = static_cast<int>(err);
      return nullptr;
    }
    return std::make_unique<WindowsFile>(h, fallback);
  }

  std::unique_ptr<File> create(const std::string& path, int& osError) override {
    osError = 0;
    std::wstring name;
    if (!widePath(path, name)) {
      osError = ERROR_INVALID_NAME;
      return nullptr;
    }
    // Opened (or made) with no sharing first and emptied only then: a file
    // another program holds fails the open with 32 and keeps its contents.
    // A read-only file fails it with 5.
    HANDLE h = INVALID_HANDLE_VALUE;
    const int os = retryWhileInUse([&] {
      h = openHandle(name, GENERIC_READ | GENERIC_WRITE, 0, OPEN_ALWAYS);
      return h == INVALID_HANDLE_VALUE ? static_cast<int>(GetLastError()) : 0;
    });
    if (h == INVALID_HANDLE_VALUE) {
      osError = os;
      return nullptr;
    }
    // A device name (CON, NUL, COM1, ...) is no output file; nor is a
    // read-only file (see readOnlyAttribute).
    if (GetFileType(h) != FILE_TYPE_DISK || readOnlyAttribute(h)) {
      CloseHandle(h);
      osError = ERROR_ACCESS_DENIED;
      return nullptr;
    }
    // An empty file (a new one, the usual case) is left as it is.
    LARGE_INTEGER size;
    LARGE_INTEGER zero = {};
    if (!GetFileSizeEx(h, &size) || size.QuadPart != 0) {
      if (!SetFilePointerEx(h, zero, nullptr, FILE_BEGIN) || !SetEndOfFile(h)) {
        osError = static_cast<int>(GetLastError());
        CloseHandle(h);
        return nullptr;
      }
    }
    return std::make_unique<WindowsFile>(h, false);
  }

  std::unique_ptr<File> openDevice(const std::string& path, int& osError) override {
    osError = ERROR_ACCESS_DENIED;
    std::wstring name;
    if (!widePath(path, name) || name.empty()) return nullptr;
    HANDLE h = openHandle(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    if (h == INVALID_HANDLE_VALUE) {
      osError = static_cast<int>(GetLastError());
      return nullptr;
    }
    // A file on a disk is created and replaced, not written into.
    if (GetFileType(h) == FILE_TYPE_DISK) {
      CloseHandle(h);
      return nullptr;
    }
    osError = 0;
    return std::make_unique<WindowsFile>(h, false);
  }

  bool exists(const std::string& path) override {
    std::wstring name;
    if (!widePath(path, name)) return false;
    DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) return false;
    // Device names (NUL, CON, ...) show attributes on some systems: a look at
    // the handle tells them from files. An open that asks for no rights
    // meets no share mode, so a file that another program holds is found too.
    HANDLE h = openHandle(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
    bool file = GetFileType(h) == FILE_TYPE_DISK;
    CloseHandle(h);
    return file;
  }

  bool erase(const std::string& path) override {
    std::wstring name;
    if (!widePath(path, name)) return false;
    // Opened for writing with no sharing, as the POSIX layer locks it: a
    // read-only file (5) and one that another program holds (32) stay.
    HANDLE h = openHandle(name, GENERIC_WRITE | DELETE, 0, OPEN_EXISTING);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool ok = false;
    if (GetFileType(h) == FILE_TYPE_DISK && !readOnlyAttribute(h)) {
      FILE_DISPOSITION_INFO dispose = {};
      dispose.DeleteFile = TRUE;
      ok = SetFileInformationByHandle(h, FileDispositionInfo, &dispose, sizeof dispose) != 0;
    }
    CloseHandle(h);
    return ok;
  }
};

}  // namespace

bool widePath(const std::string& name, std::wstring& wide) {
  wide.clear();
  if (name.find('\0') != std::string::npos) return false;
  if (name.empty()) return true;
  if (name.size() > static_cast<size_t>(INT32_MAX)) return false;
  const int length = static_cast<int>(name.size());
  UINT codePage = CP_UTF8;
  int count = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(), length, nullptr, 0);
  if (count == 0) {
    codePage = CP_ACP;
    count = MultiByteToWideChar(CP_ACP, 0, name.data(), length, nullptr, 0);
    if (count == 0) return false;
  }
  wide.resize(static_cast<size_t>(count));
  MultiByteToWideChar(codePage, codePage == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0, name.data(), length,
                      wide.data(), count);
  for (wchar_t& c : wide)
    if (c == L'/') c = L'\\';
  return true;
}

FileSystem& windowsFileSystem() {
  static WindowsFileSystem fs;
  return fs;
}

FileSystem& systemFileSystem() { return windowsFileSystem(); }

}  // namespace vorlix

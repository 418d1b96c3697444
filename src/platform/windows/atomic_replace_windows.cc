// platform/atomic_replace.h on Windows. The file to be replaced is held by an
// open that lets others read it but keeps every writer out (as the POSIX
// lock keeps other lockers out); the new file is made with CREATE_NEW and
// lets no other opener read or write it while it is written (it may only be
// moved, so that the replacement can be made while it is still held); the
// replacement is MoveFileExW with MOVEFILE_REPLACE_EXISTING once the held
// file has been let go. A stale temporary is removed by an open that shares
// nothing, which any open handle of a live run refuses. Errors are the
// system's own codes, as everywhere in the Windows layer.
#include <io.h>
#include <windows.h>

#include <atomic>
#include <string>

#include "platform/atomic_replace.h"
#include "platform/in_use_retry.h"
#include "platform/windows/file_layer_windows.h"

namespace vorlix {

namespace {

HANDLE handleOf(NativeFile f) { return reinterpret_cast<HANDLE>(f); }
NativeFile nativeOf(HANDLE h) { return reinterpret_cast<NativeFile>(h); }

// The largest piece a single WriteFile call is given.
constexpr size_t kMaxChunk = size_t{1} << 30;

// The name as the system takes it; false for a name it would misread.
bool nameOf(const std::string& path, std::wstring& wide) {
  return widePath(path, wide) && !wide.empty();
}

class WindowsReplaceFileSystem : public ReplaceFileSystem {
 public:
  int holdTarget(const std::string& path, NativeFile& held) override {
    held = kNoFile;
    std::wstring name;
    if (!nameOf(path, name)) return ERROR_INVALID_NAME;
    HANDLE h = INVALID_HANDLE_VALUE;
    DWORD err = 0;
    // Held by another program: tried again for a moment (in_use_retry.h).
    retryWhileInUse([&] {
      h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      err = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
      return static_cast<int>(err);
    });
    if (h == INVALID_HANDLE_VALUE) {
      // A missing directory is createNew's to report.
      if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return 0;
      return static_cast<int>(err);
    }
    // Only a file on a disk that may be written (not a device, not a file
    // with the read-only attribute, which wine running as root would let
    // this open write) is replaced.
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
      CloseHandle(h);
      return ERROR_ACCESS_DENIED;
    }
    held = nativeOf(h);
    return 0;
  }

  void releaseTarget(NativeFile held) override {
    if (held != kNoFile) CloseHandle(handleOf(held));
  }

  int createNew(const std::string& path, NativeFile /*like*/, NativeFile& created) override {
    created = kNoFile;
    std::wstring name;
    if (!nameOf(path, name)) return ERROR_INVALID_NAME;
    HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD err = GetLastError();
      return err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS ? kExists
                                                                     : static_cast<int>(err);
    }
    created = nativeOf(h);
    return 0;
  }

  NativeFile keepHeld(NativeFile file) override {
    HANDLE kept = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), handleOf(file), GetCurrentProcess(), &kept, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
      return kNoFile;
    return nativeOf(kept);
  }

  int writeAll(NativeFile file, const char* data, size_t size, size_t& written) override {
    written = 0;
    while (written < size) {
      const size_t left = size - written;
      const DWORD want = static_cast<DWORD>(left < kMaxChunk ? left : kMaxChunk);
      DWORD put = 0;
      if (!WriteFile(handleOf(file), data + written, want, &put, nullptr))
        return static_cast<int>(GetLastError());
      if (put == 0) return ERROR_DISK_FULL;
      written += put;
    }
    return 0;
  }

  int close(NativeFile file) override {
    return CloseHandle(handleOf(file)) ? 0 : static_cast<int>(GetLastError());
  }

  int replace(const std::string& from, const std::string& to) override {
    std::wstring source, target;
    if (!nameOf(from, source) || !nameOf(to, target)) return ERROR_INVALID_NAME;
    if (!MoveFileExW(source.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return static_cast<int>(GetLastError());
    return 0;
  }

  void remove(const std::string& path) override {
    std::wstring name;
    if (nameOf(path, name)) DeleteFileW(name.c_str());
  }

  int openDirect(const std::string& path, NativeFile& file) override {
    file = kNoFile;
    std::wstring name;
    if (!nameOf(path, name)) return kNotDirect;
    HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // What cannot be opened so (missing, a directory) is the replace's to
    // report; a file on a disk is replaced, not written into.
    if (h == INVALID_HANDLE_VALUE) return kNotDirect;
    if (GetFileType(h) == FILE_TYPE_DISK) {
      CloseHandle(h);
      return kNotDirect;
    }
    file = nativeOf(h);
    return 0;
  }

  NativeFile standardOutput() override { return static_cast<NativeFile>(_get_osfhandle(1)); }

  unsigned long processId() override { return GetCurrentProcessId(); }

  // The counters of the machine and the process, mixed: two runs that pick
  // the same name meet CREATE_NEW, and the second picks again.
  uint64_t randomBits() override {
    static std::atomic<uint64_t> count{0};
    LARGE_INTEGER ticks = {};
    QueryPerformanceCounter(&ticks);
    FILETIME now = {};
    GetSystemTimeAsFileTime(&now);
    uint64_t x = static_cast<uint64_t>(ticks.QuadPart) ^
                 (uint64_t{now.dwHighDateTime} << 32 | now.dwLowDateTime) ^
                 uint64_t { GetCurrentProcessId() } << 40 ^ count.fetch_add(1) << 20 ^
                 reinterpret_cast<uintptr_t>(&count);
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
  }

  bool listDirectory(const std::string& dir, std::vector<std::string>& names) override {
    names.clear();
    std::wstring pattern;
    if (!widePath(dir.empty() ? std::string(".") : dir, pattern)) return false;
    if (pattern.back() != L'\\') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW(pattern.c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return false;
    do {
      const int n =
          WideCharToMultiByte(CP_UTF8, 0, found.cFileName, -1, nullptr, 0, nullptr, nullptr);
      if (n <= 1) continue;
      std::string name(static_cast<size_t>(n - 1), '\0');
      WideCharToMultiByte(CP_UTF8, 0, found.cFileName, -1, name.data(), n, nullptr, nullptr);
      names.push_back(std::move(name));
    } while (FindNextFileW(h, &found));
    FindClose(h);
    return true;
  }

  bool removeIfUnheld(const std::string& path) override {
    std::wstring name;
    if (!nameOf(path, name)) return false;
    // An open that shares nothing fails while any other handle is open: a
    // live run's temporary is never taken. A reparse point is not followed.
    HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | DELETE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    bool removed = false;
    if (GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT |
                                  FILE_ATTRIBUTE_READONLY)) == 0) {
      FILE_DISPOSITION_INFO dispose = {};
      dispose.DeleteFile = TRUE;
      removed = SetFileInformationByHandle(h, FileDispositionInfo, &dispose, sizeof dispose) != 0;
    }
    CloseHandle(h);
    return removed;
  }
};

}  // namespace

ReplaceFileSystem& systemReplaceFileSystem() {
  static WindowsReplaceFileSystem fs;
  return fs;
}

// Called from the console control handler's thread: the name is converted
// into a buffer on the stack, and the last error is left as it was.
void removeFileNow(const char* path) noexcept {
  constexpr int kMaxName = 4096;
  wchar_t wide[kMaxName];
  const DWORD saved = GetLastError();
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide, kMaxName);
  if (n == 0) n = MultiByteToWideChar(CP_ACP, 0, path, -1, wide, kMaxName);
  if (n > 0) {
    for (int i = 0; i < n; ++i)
      if (wide[i] == L'/') wide[i] = L'\\';
    DeleteFileW(wide);
  }
  SetLastError(saved);
}

}  // namespace vorlix

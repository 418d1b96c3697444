// console_cells FILE [PROGRAM]: writes what a console's screen buffer holds
// into FILE, for the tests that play the user at a terminal
// (vorlix_under_tmux.py): the console of the running program file PROGRAM
// (its full path), attached to while that program waits; without PROGRAM,
// the console this program was started in.
//
//   size ROWS COLS
//   cursor ROW COL
//   T <the characters of row 0, as UTF-8>
//   A <the attribute word of every cell of row 0, in hexadecimal>
//   ... (T and A for every row)
//
// Exit code 0 when written, 1 when there is no such program or console.
#include <windows.h>
// tlhelp32.h needs the types of windows.h.
#include <tlhelp32.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The process running the program file `path`; 0 when there is none.
DWORD processOf(const wchar_t* path) {
  wchar_t wanted[MAX_PATH];
  if (!GetFullPathNameW(path, MAX_PATH, wanted, nullptr)) return 0;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32W entry;
  entry.dwSize = sizeof entry;
  DWORD found = 0;
  for (BOOL more = Process32FirstW(snapshot, &entry); more && !found;
       more = Process32NextW(snapshot, &entry)) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
    if (!process) continue;
    wchar_t image[MAX_PATH];
    DWORD size = MAX_PATH;
    if (QueryFullProcessImageNameW(process, 0, image, &size) && _wcsicmp(image, wanted) == 0)
      found = entry.th32ProcessID;
    CloseHandle(process);
  }
  CloseHandle(snapshot);
  return found;
}

std::string utf8(const std::wstring& s) {
  if (s.empty()) return "";
  int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr,
                              nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2 && argc != 3) return 2;
  if (argc == 3) {
    const DWORD pid = processOf(argv[2]);
    if (pid == 0) return 1;
    FreeConsole();
    if (!AttachConsole(pid)) return 1;
  }
  HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (out == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(out, &info)) return 1;
  const int rows = info.dwSize.Y, cols = info.dwSize.X;
  std::vector<CHAR_INFO> cells(static_cast<size_t>(rows) * static_cast<size_t>(cols));
  for (int row = 0; row < rows; ++row) {
    SMALL_RECT region = {0, static_cast<SHORT>(row), static_cast<SHORT>(cols - 1),
                         static_cast<SHORT>(row)};
    if (!ReadConsoleOutputW(out, cells.data() + static_cast<size_t>(row) * cols,
                            COORD{static_cast<SHORT>(cols), 1}, COORD{0, 0}, &region))
      return 1;
  }
  FILE* f = _wfopen(argv[1], L"wb");
  if (!f) return 1;
  std::fprintf(f, "size %d %d\ncursor %d %d\n", rows, cols, info.dwCursorPosition.Y,
               info.dwCursorPosition.X);
  for (int row = 0; row < rows; ++row) {
    std::wstring text;
    std::string attributes;
    for (int col = 0; col < cols; ++col) {
      const CHAR_INFO& cell = cells[static_cast<size_t>(row) * cols + col];
      text += cell.Char.UnicodeChar;
      char hex[8];
      std::snprintf(hex, sizeof hex, "%s%x", col ? " " : "", cell.Attributes);
      attributes += hex;
    }
    std::fprintf(f, "T %s\nA %s\n", utf8(text).c_str(), attributes.c_str());
  }
  std::fclose(f);
  return 0;
}

// wine_calls: what the calls the Windows build makes for a line cost, one
// kind at a time. Built with mingw-w64 and run under wine:
//
//   x86_64-w64-mingw32-g++ -O2 -static -o build-bench/wine_calls.exe bench/wine_calls.cc
//   wine64 build-bench/wine_calls.exe [CALLS] < /dev/null
//
// For each kind it makes CALLS calls (default 35000, the lines of 10^3
// publications) and prints the time per call: a line written into a file
// with an offset (OVERLAPPED) and at the file pointer, a write to NUL, the
// two clocks, and the console's input-event count (what a keyboard poll
// asks). The file is out.txt in the current directory.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

double seconds() {
  LARGE_INTEGER f, c;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&c);
  return static_cast<double>(c.QuadPart) / static_cast<double>(f.QuadPart);
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 35000;
  static const char kLine[] = "\r\nAU Somebody, Some Name of an Author";
  const DWORD length = sizeof kLine - 1;
  const char* names[] = {"WriteFile at an offset", "WriteFile at the file pointer",
                         "WriteFile to NUL",       "QueryPerformanceCounter",
                         "GetTickCount64",         "GetNumberOfConsoleInputEvents"};
  for (int kind = 0; kind < 6; ++kind) {
    HANDLE file = CreateFileW(L"out.txt", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE nul = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    unsigned long long at = 0;
    volatile unsigned long long sink = 0;
    const double start = seconds();
    for (int i = 0; i < calls; ++i) {
      DWORD put = 0;
      if (kind == 0) {
        OVERLAPPED ov = {};
        ov.Offset = static_cast<DWORD>(at);
        ov.OffsetHigh = static_cast<DWORD>(at >> 32);
        WriteFile(file, kLine, length, &put, &ov);
        at += put;
      } else if (kind == 1) {
        WriteFile(file, kLine, length, &put, nullptr);
      } else if (kind == 2) {
        WriteFile(nul, kLine, length, &put, nullptr);
      } else if (kind == 3) {
        LARGE_INTEGER c;
        QueryPerformanceCounter(&c);
        sink = sink + static_cast<unsigned long long>(c.QuadPart);
      } else if (kind == 4) {
        sink = sink + GetTickCount64();
      } else {
        DWORD events = 0;
        GetNumberOfConsoleInputEvents(in, &events);
        sink = sink + events;
      }
    }
    const double each = (seconds() - start) / calls * 1e6;
    std::printf("%-32s %9.2f us a call\n", names[kind], each);
    CloseHandle(file);
    CloseHandle(nul);
  }
  DeleteFileW(L"out.txt");
  return 0;
}

/*
 * Makes, reads and removes test files through the Win32 API, and lets the test program play a
 * second process by starting itself again. The first argument picks the child's role in testMain,
 * before GoogleTest sees the command line. A HeldFile and its --hold child talk through two named
 * events: the child sets one when the file is open, the parent sets the other to let go. A --fault
 * child installs a fault hook, writes through a null pointer and leaves the report in a file for
 * its parent to read.
 */
#include "windows_test_support.h"

#include <gtest/gtest.h>
#include <winioctl.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/windows/fault_hook_windows.h"

namespace vorlix::test {

namespace {

// Works from the inside out, because RemoveDirectoryW takes only an empty folder. Failures are
// ignored, and a folder that does not exist is simply passed over.
void removeTree(const std::wstring& dir) {
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = fd.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring full = dir + L"\\" + name;
      // DeleteFileW refuses a read-only file, so the attributes are reset first. The test for a
      // folder uses those from the listing, which this does not change.
      SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        removeTree(full);
      else
        DeleteFileW(full.c_str());
    } while (FindNextFileW(h, &fd));
    // The search keeps the folder itself open, so it ends before the folder is removed.
    FindClose(h);
  }
  RemoveDirectoryW(dir.c_str());
}

// The child's side of HeldFile: open, say so, wait for the word to let go.
int hold(const char* path, const char* share, const char* readyName, const char* doneName) {
  HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, readyName);
  HANDLE done = OpenEventA(SYNCHRONIZE, FALSE, doneName);
  // Exit code 2 means an event was not found, 3 that the file could not be opened. Either way
  // ready is never set, and the parent sees the process end instead.
  if (!ready || !done) return 2;
  HANDLE f = CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                         static_cast<DWORD>(std::strtoul(share, nullptr, 10)), nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return 3;
  // Set only after the open has succeeded, since the parent takes it as proof that the file is
  // held.
  SetEvent(ready);
  // The limit ends the child after a minute even if its parent died without a word.
  WaitForSingleObject(done, 60000);
  CloseHandle(f);
  return 0;
}

// The child's side of the fault test: a report that writes what it is given
// (and that the cleanup ran first) into a file, then a fault.
HANDLE gReportFile = INVALID_HANDLE_VALUE;
// Set by the cleanup and read by the report, so the file begins with "cleanup;" only if the
// cleanup ran first.
bool gCleanedUp = false;

void cleanupForTest() { gCleanedUp = true; }

void reportForTest(const char* description, void*) {
  DWORD put = 0;
  if (gCleanedUp) WriteFile(gReportFile, "cleanup;", 8, &put, nullptr);
  WriteFile(gReportFile, description, static_cast<DWORD>(std::strlen(description)), &put, nullptr);
  CloseHandle(gReportFile);
}

int fault(const char* mode, const char* reportPath) {
  // Opened before the fault, so that the report has nothing left to do but write and close.
  gReportFile = CreateFileW(wide(reportPath).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  FaultHook hook;
  hook.report = reportForTest;
  hook.cleanup = cleanupForTest;
  hook.batch = std::string(mode) == "batch";
  // The hook must be in place before the next line faults; volatile keeps the compiler from
  // dropping that write.
  installFaultHook(hook);
  *static_cast<volatile int*>(nullptr) = 1;
  return 0;
}

}  // namespace

std::wstring wide(const std::string& utf8) {
  // MultiByteToWideChar treats a length of 0 as an error, so empty text is answered here.
  if (utf8.empty()) return L"";
  // The first call only measures, in UTF-16 units: two bytes for an e acute make one unit, four
  // bytes for an emoji make two.
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
  return w;
}

ScratchDir::ScratchDir() {
  static std::atomic<int> serial{0};
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // The process id keeps test programs running side by side apart, and the serial number separates
  // several folders in one test, as in scratch-412-0-Name.
  path_ = std::string("scratch-") + std::to_string(GetCurrentProcessId()) + "-" +
          std::to_string(serial++) + "-" + (info ? info->name() : "x");
  // Process ids are used again, so a killed run may have left a folder of this name.
  removeTree(wide(path_));
  CreateDirectoryW(wide(path_).c_str(), nullptr);
}

ScratchDir::~ScratchDir() { removeTree(wide(path_)); }

void writeFile(const std::string& path, const std::string& bytes) {
  // CREATE_ALWAYS fails on an existing read-only file, so the attribute is cleared first.
  SetFileAttributesW(wide(path).c_str(), FILE_ATTRIBUTE_NORMAL);
  HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  // A fatal failure leaves only this function; the calling test goes on unless it checks for it.
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
  DWORD put = 0;
  WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
  CloseHandle(h);
  ASSERT_EQ(put, bytes.size());
}

std::string readFile(const std::string& path) {
  // Sharing both ways lets this read a file that is open elsewhere, provided the other side shares
  // reading. A file held with share mode 0 therefore also reads as "<missing>".
  HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "<missing>";
  std::string s;
  char buf[4096];
  DWORD got = 0;
  while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) s.append(buf, got);
  CloseHandle(h);
  return s;
}

void setReadOnly(const std::string& path, bool on) {
  ASSERT_TRUE(
      SetFileAttributesW(wide(path).c_str(), on ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL));
}

void makeSparse(const std::string& path) {
  HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  DWORD got = 0;
  DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &got, nullptr);
  CloseHandle(h);
}

// The order is the file system's own. A folder that cannot be listed gives an empty result, just
// like an empty folder.
std::vector<std::wstring> namesIn(const std::string& dir) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW((wide(dir) + L"\\*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    std::wstring name = fd.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  return names;
}

HeldFile::HeldFile(const std::string& path, DWORD share) {
  static std::atomic<int> serial{0};
  std::string tag = std::to_string(GetCurrentProcessId()) + "-" + std::to_string(serial++);
  std::string readyName = "vorlix-test-ready-" + tag, doneName = "vorlix-test-done-" + tag;
  // Both events exist before the child starts, because it only opens them by name. They are
  // manual-reset and stay set, so a signal given before the other side waits is not lost.
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, readyName.c_str());
  done_ = CreateEventA(nullptr, TRUE, FALSE, doneName.c_str());
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  // The order must match what testMain hands to hold, and with the program name it makes the six
  // arguments tested there. The quotes keep a path with spaces in one piece.
  std::wstring command = L"\"" + std::wstring(self) + L"\" --hold \"" + wide(path) + L"\" " +
                         std::to_wstring(share) + L" " + wide(readyName) + L" " + wide(doneName);
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (ready && done_ &&
      CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                     &pi)) {
    CloseHandle(pi.hThread);
    process_ = pi.hProcess;
    // Waiting for the process as well ends the wait at once when the child fails. Its exit gives
    // WAIT_OBJECT_0 + 1, so holding_ stays false.
    HANDLE either[2] = {ready, process_};
    holding_ = WaitForMultipleObjects(2, either, FALSE, 30000) == WAIT_OBJECT_0;
  }
  if (ready) CloseHandle(ready);
}

void HeldFile::release() {
  if (done_) SetEvent(done_);
  if (process_) {
    // The file is closed for certain only when the child has ended, so a caller may open it after
    // this wait.
    WaitForSingleObject(process_, 30000);
    CloseHandle(process_);
  }
  if (done_) CloseHandle(done_);
  // Cleared handles make a second call harmless, as when the destructor follows an explicit
  // release.
  process_ = done_ = nullptr;
  holding_ = false;
}

// The arguments go into the command line as they are, so the caller quotes paths with spaces. A
// process that cannot be started gives 0xFFFFFFFF, and one still running after a minute gives
// STILL_ACTIVE (259).
DWORD runSelf(const std::string& arguments) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring command = L"\"" + std::wstring(self) + L"\" " + wide(arguments);
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                      &pi))
    return static_cast<DWORD>(-1);
  CloseHandle(pi.hThread);
  WaitForSingleObject(pi.hProcess, 60000);
  DWORD code = static_cast<DWORD>(-1);
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  return code;
}

int testMain(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--fault") return fault(argv[2], argv[3]);
  if (argc == 6 && std::string(argv[1]) == "--hold")
    return hold(argv[2], argv[3], argv[4], argv[5]);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

}  // namespace vorlix::test

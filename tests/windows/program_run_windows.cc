// support/program_run.h on Windows: the program runs as a process of its own
// group (so that a break event can be sent to it alone), with standard input,
// output and error on pipes, in the directory of the test.
//
// The descriptors of the header hold the pipes' handles, and status_ the
// process handle until the end: kernel handles fit in 32 bits on every
// Windows.
#include <windows.h>

#include <csignal>
#include <cstdint>
#include <stdexcept>

#include "support/program_run.h"

#ifndef VORLIX_BINARY
// Without a path from the build, the bare name goes into the command line, and CreateProcessW
// looks the program up along its usual search order.
#define VORLIX_BINARY "vorlix.exe"
#endif
#ifndef VORLIX_FAULTY_BINARY
#define VORLIX_FAULTY_BINARY "vorlix_faulty.exe"
#endif
#ifndef VORLIX_SOURCE_DIR
#define VORLIX_SOURCE_DIR "."
#endif

namespace vorlix::testing {

namespace {

// Both ways pass through intptr_t, so the sign is kept: the int -1, which marks a closed pipe
// here, corresponds to INVALID_HANDLE_VALUE.
HANDLE handleOf(int value) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(value)); }
int valueOf(HANDLE h) { return static_cast<int>(reinterpret_cast<intptr_t>(h)); }

// The first call measures, the second fills. The length is passed explicitly, so no terminator is
// counted; an empty string returns early because the conversion fails on length 0.
std::wstring wide(const std::string& s) {
  if (s.empty()) return L"";
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// One argument as the C run time's command-line parser reads it back.
std::wstring quoted(const std::wstring& arg) {
  // Backslashes alone need no quoting, as the parser treats them specially only before a quote. An
  // empty argument does need it, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // A backslash run before a quote is doubled, plus one to escape the quote: one backslash and a
    // quote become three backslashes and a quote. Before other characters the run stays as it was.
    if (c == L'"')
      out.append(2 * backslashes + 1, L'\\');
    else
      out.append(backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  // The closing quote follows directly, so a trailing run is doubled; otherwise its last backslash
  // would escape that quote.
  out.append(2 * backslashes, L'\\');
  return out + L"\"";
}

// This process's environment without the program's own variables, with `extra`.
std::wstring environmentBlock(const std::map<std::string, std::string>& extra) {
  std::wstring block;
  wchar_t* all = GetEnvironmentStringsW();
  for (const wchar_t* p = all; p && *p; p += wcslen(p) + 1) {
    std::wstring entry = p;
    // The search starts at 1 because Windows keeps entries such as "=C:=C:\dir", whose name itself
    // begins with "=".
    std::wstring name = entry.substr(0, entry.find(L'=', 1));
    for (wchar_t& c : name) c = static_cast<wchar_t>(towupper(c));
    // These are dropped from the inherited entries only; a test can still set them through
    // `extra`, which is appended below.
    if (name == L"MORVANE" || name == L"TESSKIN" || name == L"QX_GT") continue;
    bool replaced = false;
    for (const auto& [k, v] : extra) {
      std::wstring key = wide(k);
      for (wchar_t& c : key) c = static_cast<wchar_t>(towupper(c));
      replaced = replaced || key == name;
    }
    if (replaced) continue;
    block += entry;
    block += L'\0';
  }
  if (all) FreeEnvironmentStringsW(all);
  for (const auto& [k, v] : extra) {
    block += wide(k) + L"=" + wide(v);
    block += L'\0';
  }
  // Each entry ends in a null; this further one ends the whole block.
  block += L'\0';
  return block;
}

// Setting the value to -1 makes a second close harmless and tells the other methods that this pipe
// is finished.
void closeValue(int& value) {
  if (value != -1) CloseHandle(handleOf(value));
  value = -1;
}

}  // namespace

std::string programPath() { return VORLIX_BINARY; }
std::string faultyProgramPath() { return VORLIX_FAULTY_BINARY; }

// Throws only when a pipe can't be made. A program that doesn't start leaves an object already
// marked as exited, with code 127, which finish() returns.
ProgramRun::ProgramRun(const std::string& dir, const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env, const std::string& binary) {
  SECURITY_ATTRIBUTES inherit = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE inRead, inWrite, outRead, outWrite, errRead, errWrite;
  if (!CreatePipe(&inRead, &inWrite, &inherit, 0) ||
      !CreatePipe(&outRead, &outWrite, &inherit, 0) ||
      !CreatePipe(&errRead, &errWrite, &inherit, 0))
    throw std::runtime_error("CreatePipe");
  // If the child inherited a copy of inWrite, closing in_ here would never give it the end of its
  // input.
  for (HANDLE own : {inWrite, outRead, errRead}) SetHandleInformation(own, HANDLE_FLAG_INHERIT, 0);

  std::wstring command = quoted(wide(binary));
  for (const std::string& a : args) command += L" " + quoted(wide(a));
  std::wstring environment = environmentBlock(env);
  std::wstring directory = wide(dir);
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = inRead;
  si.hStdOutput = outWrite;
  si.hStdError = errWrite;
  PROCESS_INFORMATION pi = {};
  const BOOL started =
      CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE,
                     CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT, environment.data(),
                     directory.empty() ? nullptr : directory.c_str(), &si, &pi);
  // The child has its own copies by now. Were these kept open, the output pipes would never break
  // and finish() would run into its timeout.
  for (HANDLE theirs : {inRead, outWrite, errWrite}) CloseHandle(theirs);
  in_ = valueOf(inWrite);
  out_fd_ = valueOf(outRead);
  err_fd_ = valueOf(errRead);
  if (!started) {
    closeValue(in_);
    closeValue(out_fd_);
    closeValue(err_fd_);
    // From here status_ means an exit code, no longer a process handle; exited_ tells which of the
    // two it holds.
    exited_ = true;
    status_ = 127;
    return;
  }
  CloseHandle(pi.hThread);
  // With CREATE_NEW_PROCESS_GROUP the process id is also the group id that kill() needs for the
  // break event.
  pid_ = static_cast<pid_t>(pi.dwProcessId);
  status_ = valueOf(pi.hProcess);
}

ProgramRun::~ProgramRun() {
  if (!exited_) {
    TerminateProcess(handleOf(status_), 137);
    WaitForSingleObject(handleOf(status_), 30000);
    CloseHandle(handleOf(status_));
  }
  closeValue(in_);
  closeValue(out_fd_);
  closeValue(err_fd_);
}

// Returns once a pass has read something or found a pipe closed, at the timeout, or when both
// pipes are closed. A timeout of 0 or less still makes one pass.
void ProgramRun::pump(int timeoutMs) {
  const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    bool any = false;
    for (int i = 0; i < 2; ++i) {
      int& fd = i == 0 ? out_fd_ : err_fd_;
      if (fd == -1) continue;
      DWORD available = 0;
      // Peeking first matters because ReadFile on an empty pipe would block, and the other pipe
      // would go unread meanwhile.
      if (!PeekNamedPipe(handleOf(fd), nullptr, 0, nullptr, &available, nullptr)) {
        closeValue(fd);  // the writer has gone and everything has been read
        any = true;
        continue;
      }
      if (available == 0) continue;
      char buf[65536];
      DWORD got = 0;
      if (ReadFile(handleOf(fd), buf, available < sizeof buf ? available : sizeof buf, &got,
                   nullptr) &&
          got > 0) {
        (i == 0 ? out_ : err_).append(buf, got);
        any = true;
      }
    }
    if (any || GetTickCount64() >= end || (out_fd_ == -1 && err_fd_ == -1)) return;
    Sleep(5);
  }
}

// Searches everything gathered on standard output since the start, so text that came earlier
// counts at once. The text is looked for before the pipes are checked, so last words of an ended
// program are still found.
bool ProgramRun::waitForOutput(const std::string& text, int timeoutMs) {
  const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(timeoutMs);
  while (out_.find(text) == std::string::npos) {
    if (out_fd_ == -1 && err_fd_ == -1) return false;
    if (GetTickCount64() > end) return false;
    pump(50);
  }
  return true;
}

void ProgramRun::send(const std::string& keys) {
  if (in_ == -1 || keys.empty()) return;
  DWORD put = 0;
  WriteFile(handleOf(in_), keys.data(), static_cast<DWORD>(keys.size()), &put, nullptr);
}

void ProgramRun::closeInput() { closeValue(in_); }

// SIGINT is the break event (Ctrl+Break to the program's group); every
// other signal ends the program as TerminateProcess does.
void ProgramRun::kill(int sig) {
  // After the end status_ is an exit code and must not be used as a handle.
  if (exited_) return;
  if (sig == SIGINT)
    GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, static_cast<DWORD>(pid_));
  else
    TerminateProcess(handleOf(status_), 128 + static_cast<UINT>(sig));
}

// Closes the input first, so a program reading to its end can stop. After a failed start or an
// earlier finish() the result carries only the number in status_, without output.
RunResult ProgramRun::finish(int timeoutMs) {
  RunResult r;
  closeInput();
  if (exited_) {
    r.exitCode = status_;
    return r;
  }
  HANDLE process = handleOf(status_);
  const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(timeoutMs);
  // The pipes are drained before the wait, since a child blocked on a full pipe would never exit.
  // 137 is 128 + 9, the shell's code for a killed process.
  while (out_fd_ != -1 || err_fd_ != -1) {
    if (GetTickCount64() > end) {
      TerminateProcess(process, 137);
      break;
    }
    pump(50);
  }
  WaitForSingleObject(process, 30000);
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  exited_ = true;
  status_ = static_cast<int>(code);
  r.out = out_;
  r.err = err_;
  // A process the system ended for a fault exits with the fault's code.
  if (code >= 0xC0000000u) {
    // Faults other than these two count as SIGABRT, for instance 0xC0000094, the integer division
    // by zero.
    r.signal = code == 0xC0000005u ? SIGSEGV : code == 0xC000001Du ? SIGILL : SIGABRT;
  } else {
    r.exitCode = static_cast<int>(code);
  }
  return r;
}

RunResult runProgram(const std::string& dir, const std::string& input,
                     const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env, const std::string& binary) {
  ProgramRun run(dir, args, env, binary);
  run.send(input);
  return run.finish();
}

// Creating the directory is itself the test for a free name, so two processes can't both get it. A
// taken name leads to the next serial; any other error gives up at once.
std::string makeScratchDir(const std::string& label) {
  wchar_t base[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, base);
  if (n == 0 || n > MAX_PATH) throw std::runtime_error("GetTempPath");
  // Kept across calls, so repeated labels in one process still give different names.
  static unsigned serial = 0;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::wstring dir = std::wstring(base) + L"vorlix-" + wide(label) + L"-" +
                       std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(serial++);
    if (CreateDirectoryW(dir.c_str(), nullptr)) {
      int size = WideCharToMultiByte(CP_UTF8, 0, dir.data(), static_cast<int>(dir.size()), nullptr,
                                     0, nullptr, nullptr);
      std::string utf8(static_cast<size_t>(size), '\0');
      WideCharToMultiByte(CP_UTF8, 0, dir.data(), static_cast<int>(dir.size()), utf8.data(), size,
                          nullptr, nullptr);
      // Callers append "/" and a file name, so the path uses one kind of separator throughout.
      for (char& c : utf8)
        if (c == '\\') c = '/';
      return utf8;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  throw std::runtime_error("CreateDirectory");
}

std::string sourcePath(const std::string& relative) {
  return std::string(VORLIX_SOURCE_DIR) + "/" + relative;
}

void copySample(const std::string& dir) {
  for (const char* t : {"core.dbf", "au.dbf", "au.dbt", "cs.dbf", "cr.dbf", "cr.fpt"})
    writeFile(dir + "/" + t, readFile(sourcePath(std::string("examples/sample/") + t)));
}

}  // namespace vorlix::testing

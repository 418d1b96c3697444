// The command line, the environment and the program path from the system's
// UTF-16 forms (GetCommandLineW, _wgetenv, GetModuleFileNameW), as UTF-8.
#include <windows.h>
// shellapi.h needs the types of windows.h.
#include <shellapi.h>

#include <cstdlib>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/process.h"

namespace vorlix {

namespace {

std::string utf8(const wchar_t* text, int length) {
  if (length <= 0) return std::string();
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
  return out;
}

std::wstring utf16(const char* text) {
  const int size = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  if (size <= 1) return std::wstring();
  std::wstring out(static_cast<size_t>(size - 1), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), size);
  return out;
}

}  // namespace

std::vector<std::string> commandLineWords(int argc, char** argv) {
  int count = 0;
  wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!words) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(utf8(words[i], static_cast<int>(wcslen(words[i]))));
  LocalFree(words);
  return out;
}

// Every value given out is kept for the rest of the process, as the caller
// may hold on to it; asking again for an unchanged value gives the same text.
const char* environmentVariable(const char* name) {
  static std::mutex lock;
  static std::list<std::string> kept;
  static std::map<std::string, const std::string*> latest;
  const std::wstring wide = utf16(name);
  if (wide.empty()) return nullptr;
  const wchar_t* value = _wgetenv(wide.c_str());
  if (!value) return nullptr;
  std::string text = utf8(value, static_cast<int>(wcslen(value)));
  std::lock_guard<std::mutex> held(lock);
  const std::string*& last = latest[name];
  if (!last || *last != text) last = &kept.emplace_back(std::move(text));
  return last->c_str();
}

std::string programPath(const char* argv0) {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return argv0 ? argv0 : "";
    if (n < buf.size()) {
      return utf8(buf.data(), static_cast<int>(n));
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

// Helpers for the Windows tests: scratch folders, files made and read with
// the Win32 API directly (not through the layer under test), and a second
// process that holds a file open.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace vorlix::test {

std::wstring wide(const std::string& utf8);

// A fresh folder under the current directory, removed with its contents.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void writeFile(const std::string& path, const std::string& bytes);
// The whole file; "<missing>" when it cannot be read.
std::string readFile(const std::string& path);
void setReadOnly(const std::string& path, bool on);
// Marks a file sparse where the file system knows sparse files.
void makeSparse(const std::string& path);
// The names in a folder (without "." and "..").
std::vector<std::wstring> namesIn(const std::string& dir);

// Another process (this program started again with --hold) that opens the
// file for reading and writing with `share` and keeps it open until release.
class HeldFile {
 public:
  HeldFile(const std::string& path, DWORD share);
  ~HeldFile() { release(); }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  bool holding() const { return holding_; }
  void release();

 private:
  HANDLE process_ = nullptr;
  HANDLE done_ = nullptr;
  bool holding_ = false;
};

// Runs this program again with `arguments`; returns its exit code.
DWORD runSelf(const std::string& arguments);

// The test programs' main: serves --hold and --fault, else runs the tests.
int testMain(int argc, char** argv);

}  // namespace vorlix::test

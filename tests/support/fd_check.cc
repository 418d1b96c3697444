#include "support/fd_check.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <iterator>

namespace vorlix::testing {

namespace {

bool writtenByARun(const std::string& name) { return name == "isi.txt" || name == "qx_out.log"; }

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

#ifdef _WIN32

// Windows: the handles of the process, and a file that cannot be opened
// without sharing because someone holds it.
int openDescriptorCount() {
  DWORD n = 0;
  return GetProcessHandleCount(GetCurrentProcess(), &n) ? static_cast<int>(n) : -1;
}

bool fileLocked(const std::string& path) {
  const std::wstring name = std::filesystem::path(path).wstring();
  HANDLE h = CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
  CloseHandle(h);
  return false;
}

FileHold::FileHold(const std::string& path) {
  const std::wstring name = std::filesystem::path(path).wstring();
  HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) handle_ = reinterpret_cast<intptr_t>(h);
}

void FileHold::release() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle_)));
  handle_ = -1;
}

#else

int openDescriptorCount() {
  DIR* d = opendir("/proc/self/fd");
  if (!d) return -1;
  int n = 0;
  while (struct dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n - 1;  // the directory stream's own descriptor
}

bool fileLocked(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // A query, so the probe itself leaves no lock: F_OFD_GETLK reports any
  // lock of another open file description (and of other processes) that
  // would conflict with an exclusive one.
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  bool locked = fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
  // flock(2) locks are kept apart from those and have no query: a lock that
  // can be taken is given back at once with the descriptor.
  if (!locked) locked = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);
  return locked;
}

FileHold::FileHold(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return;
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  if (fcntl(fd, F_OFD_SETLK, &fl) != 0) {
    close(fd);
    return;
  }
  handle_ = fd;
}

void FileHold::release() {
  if (handle_ != -1) close(static_cast<int>(handle_));
  handle_ = -1;
}

#endif

FileSnapshot snapshotInputs(const std::string& dir) {
  FileSnapshot s;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (e.is_regular_file() && !writtenByARun(name)) s[name] = contents(e.path().string());
  }
  return s;
}

std::string inputProblems(const std::string& dir, const FileSnapshot& before) {
  std::string problems;
  FileSnapshot now = snapshotInputs(dir);
  // A test may take a table away or put one back while the program runs;
  // what it compares are the files that exist before and after.
  for (const auto& [name, bytes] : before) {
    auto it = now.find(name);
    if (it == now.end()) continue;
    if (it->second != bytes) problems += name + " changed\n";
    if (fileLocked(dir + "/" + name)) problems += name + " is still locked\n";
  }
  return problems;
}

}  // namespace vorlix::testing

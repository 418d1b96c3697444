// The command line and the environment as they are; the program path from
// /proc/self/exe, or else argv[0] made absolute.
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "platform/process.h"

namespace vorlix {

std::vector<std::string> commandLineWords(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

const char* environmentVariable(const char* name) { return getenv(name); }

std::string programPath(const char* argv0) {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) return std::string(buf, static_cast<size_t>(n));
  char* real = realpath(argv0, nullptr);
  if (!real) return argv0;
  std::string s = real;
  free(real);
  return s;
}

void endProcessNow(int exitCode) { _exit(exitCode); }

}  // namespace vorlix

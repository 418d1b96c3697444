// vorlix: converts the tables core, au, cs and cr of the current directory
// into isi.txt. See README.md for what the tables must hold.
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "conversion/vorlix.h"
#include "platform/break_event.h"
#include "platform/process_environment.h"
#include "runtime/runtime.h"

namespace {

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

}  // namespace

int main(int argc, char** argv) {
  // Before any file is opened: a table must never take the place of a closed
  // standard descriptor, where console output or messages would go into it.
  if (!vorlix::fillClosedStandardDescriptors()) {
    static const char kMessage[] =
        "vorlix: a standard descriptor is closed and the null device cannot be opened\n";
    (void)!write(2, kMessage, sizeof kMessage - 1);
    return 1;
  }
  vorlix::installPipeSignalHandler();
  // Ctrl+C at a terminal and a closed terminal are the break event.
  vorlix::installBreakHandler();
  vorlix::RuntimeEnvironment env;
  env.args.assign(argv, argv + argc);
  env.getenv = [](const char* name) -> const char* { return std::getenv(name); };
  env.programPath = programPath(argc > 0 ? argv[0] : "vorlix");
  return vorlix::runProgram(std::move(env), vorlix::registerVorlix);
}

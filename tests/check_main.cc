// A build of the program whose main procedure is the check (VORLIX_CHECK), for
// the end-to-end tests of the check until the program itself takes --check.
// Every argument goes to the run time, as the program's own do.
#include <signal.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "conversion/check/check.h"
#include "runtime/runtime.h"

namespace {

void onBreak(int) { vorlix::gBreakPending = 1; }

}  // namespace

int main(int argc, char** argv) {
  struct sigaction sa = {};
  sa.sa_handler = onBreak;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  vorlix::RuntimeEnvironment env;
  env.args.assign(argv, argv + argc);
  env.getenv = [](const char* name) -> const char* { return std::getenv(name); };
  env.programPath = argc > 0 ? argv[0] : "vorlix_check";
  return vorlix::runProgram(std::move(env), [](vorlix::Runtime& rt) { vorlix::registerCheck(rt); });
}

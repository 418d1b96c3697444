// vorlix: converts the tables core, au, cs and cr of the current directory
// into isi.txt. See README.md for what the tables must hold.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "conversion/vorlix.h"
#include "platform/exit_signals.h"
#include "platform/write_fully.h"
#include "runtime/command_line.h"
#include "runtime/export_file.h"
#include "runtime/process_environment.h"
#include "runtime/runtime.h"

// --check runs the check procedure where this build has it (conversion/
// check.h); without it the option is accepted and the conversion runs.
#if __has_include("conversion/check.h")
#include "conversion/check.h"
#define VORLIX_HAS_CHECK 1
#endif

namespace {

// Ctrl+C at a terminal and a closed terminal are the break event; the
// handler only sets the flag that the next keyboard poll looks at.
void onBreak(int) { vorlix::gBreakPending = 1; }

void installBreakHandlers() {
  struct sigaction sa = {};
  sa.sa_handler = onBreak;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no restart: a waiting key read returns and sees the flag
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
}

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
  // The program's own options; without any, the command line reaches the run
  // time as it is.
  vorlix::CommandLine command =
      vorlix::parseCommandLine(std::vector<std::string>(argv, argv + argc));
  if (command.action == vorlix::CommandLine::Action::Exit) {
    (void)vorlix::writeFully(1, command.out.data(), command.out.size());
    (void)vorlix::writeFully(2, command.err.data(), command.err.size());
    return command.exitCode;
  }
  installBreakHandlers();
  // The export form's temporary file goes when the system ends the process.
  if (command.options.form == vorlix::OutputForm::Export)
    vorlix::installExitSignalCleanup(vorlix::removeTemporaryNow);
  vorlix::RuntimeEnvironment env;
  env.args = command.options.runtimeArgs;
  env.options = std::move(command.options);
  env.getenv = [](const char* name) -> const char* { return std::getenv(name); };
  env.programPath = programPath(argc > 0 ? argv[0] : "vorlix");
#ifdef VORLIX_HAS_CHECK
  if (env.options.check) {
    vorlix::CheckOptions check;
    check.codePage = env.options.codePage;
    return vorlix::runProgram(std::move(env),
                              [check](vorlix::Runtime& rt) { vorlix::registerCheck(rt, check); });
  }
#endif
  return vorlix::runProgram(std::move(env), vorlix::registerVorlix);
}

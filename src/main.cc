// vorlix: converts the tables core, au, cs and cr of the current directory
// into isi.txt. See README.md for what the tables must hold.
//
// main wires the process to the run time: the standard descriptors and the
// signals first, then the command line, the environment and the program
// path for the run, which starts the procedure VORLIX.
#include <string>

#include "conversion/vorlix.h"
#include "platform/break_event.h"
#include "platform/process.h"
#include "platform/process_environment.h"
#include "platform/write_fully.h"
#include "runtime/runtime.h"

int main(int argc, char** argv) {
  // Before any file is opened: a table must never take the place of a closed
  // standard descriptor, where console output or messages would go into it.
  if (!vorlix::fillClosedStandardDescriptors()) {
    static const char kMessage[] =
        "vorlix: a standard descriptor is closed and the null device cannot be opened\n";
    vorlix::writeFully(2, kMessage, sizeof kMessage - 1);
    return 1;
  }
  vorlix::installPipeSignalHandler();
  // Ctrl+C at a terminal and a closed terminal are the break event.
  vorlix::installBreakHandler();
  vorlix::RuntimeEnvironment env;
  env.args = vorlix::commandLineWords(argc, argv);
  env.getenv = vorlix::environmentVariable;
  env.programPath = vorlix::programPath(argc > 0 ? argv[0] : "vorlix");
  return vorlix::runProgram(std::move(env), vorlix::registerVorlix);
}

// Start-up, the starting procedure and shutdown of one run.
//
// runProgram builds the Runtime from the environment, lets the program
// register its procedures, installs the fault handlers, creates GETLIST and
// installs the default error handler, then runs the starting procedure
// (_APPMAIN, MAIN or the one registered as main; without one, unrecoverable
// error 9013 or 9012) with the command-line words that are no switches.
// Shutdown closes the work areas, releases the memory variables, the handler
// and the console, and closes the alternate and extra files with their
// final byte. Returns the exit code.
#pragma once

#include <functional>

#include "runtime/core/runtime_environment.h"

namespace vorlix {

class Runtime;

int runProgram(RuntimeEnvironment env, const std::function<void(Runtime&)>& registerModules);

}  // namespace vorlix

// Which terminal driver a run starts with: the one //GT names, else the one
// QX_GT names ("WIN" or "GTWIN", "NUL" or "NULL", in any case), then the
// default "WIN", then "NUL"; the first that starts is taken.
//
// "WIN" is the full-screen terminal driver when standard output is a
// terminal and the stream driver otherwise; a terminal that is there but
// cannot be taken over is a failure (unrecoverable error 10001, with the
// message the terminal gave), reported by the caller.
#pragma once

#include <memory>
#include <string>

#include "runtime/core/runtime_environment.h"
#include "runtime/core/switches.h"

namespace vorlix {

class TerminalDriver;

struct DriverChoice {
  std::unique_ptr<TerminalDriver> driver;  // nullptr: none started
  std::string failure;                     // the 10001 message of a terminal that failed
};

DriverChoice chooseTerminalDriver(const RuntimeEnvironment& env, const Switches& switches);

}  // namespace vorlix

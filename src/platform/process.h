// The process the program runs in: the full path of its program file, and
// the end that skips everything the normal way out would still do.
//
// The implementation is platform/posix/process_posix.cc.
#pragma once

#include <string>

namespace vorlix {

// The full path of the running program file. `argv0` (the program name of
// the command line) is made absolute when the system cannot say, and kept as
// it is when that fails too.
std::string programPath(const char* argv0);

// Ends the process with the exit code at once: no exit handlers, no buffers
// flushed, no destructors. Async-signal-safe.
[[noreturn]] void endProcessNow(int exitCode);

}  // namespace vorlix

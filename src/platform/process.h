// The process the program runs in: its command line and environment, the
// full path of its program file, and the end that skips everything the
// normal way out would still do.
//
// Text from the system is UTF-8 on Windows, whose command line, environment
// and file names are UTF-16, so that no word depends on the ANSI code page;
// on POSIX it is the bytes as they are. The implementations are
// platform/posix/process_posix.cc and platform/windows/process_windows.cc.
#pragma once

#include <string>
#include <vector>

namespace vorlix {

// The words of the command line, the program name first: argv as main got
// it on POSIX; on Windows the system's own command line, split as the C run
// time splits it.
std::vector<std::string> commandLineWords(int argc, char** argv);

// The value of an environment variable, nullptr when it is not set. The text
// stays valid (and unchanged) until the process ends.
const char* environmentVariable(const char* name);

// The full path of the running program file. `argv0` (the program name of
// the command line) is made absolute when the system cannot say, and kept as
// it is when that fails too.
std::string programPath(const char* argv0);

// Ends the process with the exit code at once: no exit handlers, no buffers
// flushed, no destructors. Async-signal-safe.
[[noreturn]] void endProcessNow(int exitCode);

}  // namespace vorlix

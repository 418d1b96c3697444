// Processor faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL): reported as the
// unrecoverable error 6005 on the error channel and in the log file, then
// handed back to the system (the process ends by the signal), or ended at once
// with exit code 1 under //BATCH.
//
// The handler uses async-signal-safe calls only: everything it needs (file
// names, the program path, the error channel, the procedure stack) is taken
// at installation; the stack is read in place, without allocating.
#pragma once

#include <cstddef>

namespace vorlix {

class Runtime;

void installFaultHandlers(Runtime& rt);
// Called when the run ends normally: the handler no longer reaches the Runtime.
void removeFaultHandlers();

// Work that must also happen on the way out after a fault, such as giving the
// terminal its modes back. The function must be async-signal-safe.
void setFaultCleanup(void (*cleanup)());

// Console bytes gathered for a pipe or file and not yet written: the handler
// writes them out before its report, so the console stream loses nothing.
// `pending` is the count of bytes in `buffer`; nullptr unregisters.
void setFaultConsoleBuffer(const char* buffer, const volatile size_t* pending, int fd);

}  // namespace vorlix

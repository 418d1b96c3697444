// Processor faults reported as unrecoverable error 6005: on the error
// channel and in the log file (unrecoverable_report.h), after the console
// has sent on what it holds and the terminal has its modes back; then the
// fault goes back to the system (the process ends by the signal), or under
// //BATCH the process ends at once with exit code 1.
//
// The handler reaches nothing of the run but what installFaultHandlers was
// given: a FaultReportRecord, copied into fixed storage, and the procedure
// stack, read in place without allocating. The platform side is the fault
// hook of platform/fault_hook.h.
#pragma once

#include <cstddef>
#include <string>

#include "runtime/core/procedure_stack.h"

namespace vorlix {

// What the report of a fault names, taken at start-up.
struct FaultReportRecord {
  std::string logName;      // ERRORLOG; "" writes no log
  std::string programPath;  // full path of the program file
  std::string info;         // ERRORLOGINFO
  int errorFd = 2;          // the error channel
  bool batch = false;       // //BATCH: end at once with exit code 1
  const ProcStack* stack = nullptr;
};

void installFaultHandlers(const FaultReportRecord& record);
// Called when the run ends normally: a fault is still reported, but the
// stack is no longer read.
void removeFaultHandlers();

// Work that must also happen on the way out after a fault, such as giving the
// terminal its modes back. The function must be async-signal-safe.
void setFaultCleanup(void (*cleanup)());

// Console bytes gathered for a pipe or file and not yet written: the handler
// writes them out before its report, so the console stream loses nothing.
// `pending` is the count of bytes in `buffer`; nullptr unregisters.
void setFaultConsoleBuffer(const char* buffer, const volatile size_t* pending, int fd);

}  // namespace vorlix

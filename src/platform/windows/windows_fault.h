// Processor faults on Windows: an unhandled-exception filter turns a fault
// (access violation, division by zero, stack overflow, illegal instruction
// ...) into its description and hands it to the program's report of
// unrecoverable error 6005, then hands the fault back to the system or, under
// //BATCH, ends the process at once with exit code 1.
//
// The report itself belongs to the run time (the same report as on POSIX:
// the error channel and the log file); this hook only needs a function to
// call. The filter runs on the faulting thread, perhaps with little stack
// left, so the report must not allocate or wait for a lock.
#pragma once

#include <windows.h>

#include <cstddef>

namespace vorlix {

struct FaultHook {
  // Writes the 6005 report for `description` ("EXCEPTION_ACCESS_VIOLATION
  // (invalid memory reference) code 0xc0000005 at address 0x..."); nullptr
  // writes none.
  void (*report)(const char* description, void* context) = nullptr;
  void* context = nullptr;
  // Runs before the report (giving the console its modes back); nullptr for none.
  void (*cleanup)() = nullptr;
  // End at once with exit code 1 instead of handing the fault back.
  bool batch = false;
  // A read that the system could not page in (EXCEPTION_IN_PAGE_ERROR, a
  // mapped file whose disk failed under it): true when the function has made
  // the memory at that address readable again, and the read is then made
  // again; false, or nullptr, makes it a fault like any other. Runs on the
  // faulting thread before any other handler of the process.
  bool (*recover)(const void* address) = nullptr;
};

// Installs the filter; a second call replaces the hook.
void installFaultHook(const FaultHook& hook);
// The filter stays, but reports nothing more and hands every fault back.
void removeFaultHook();

// The description of a fault, written into buf (always NUL-terminated);
// returns its length.
size_t describeFault(const EXCEPTION_RECORD& record, char* buf, size_t size);

// The filter itself, for tests.
LONG WINAPI onUnhandledException(EXCEPTION_POINTERS* info);
// The first-chance handler that offers page-in faults to `recover`.
LONG WINAPI onPageInFault(EXCEPTION_POINTERS* info);

}  // namespace vorlix

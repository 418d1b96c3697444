// Processor faults on Windows: an unhandled-exception filter turns a fault
// (access violation, division by zero, stack overflow, illegal instruction
// ...) into its description and hands it to the program's report of
// unrecoverable error 6005, then hands the fault back to the system or, under
// //BATCH, ends the process at once with exit code 1.
//
// The interface is platform/fault_hook.h, the same as on POSIX. The filter
// runs on the faulting thread, perhaps with little stack left, so the report
// must not allocate or wait for a lock.
#pragma once

#include <windows.h>

#include <cstddef>

#include "platform/fault_hook.h"

namespace vorlix {

// installFaultHook installs the filter (and asks the system for room on the
// stack for the report after a stack overflow); removeFaultHook leaves it in
// place, reporting nothing more.
// The hook's recover is asked first about a read that the system could not
// page in (EXCEPTION_IN_PAGE_ERROR: a mapped file whose disk failed under
// it), by a first-chance handler that runs before any other of the process.

// The description of a fault ("EXCEPTION_ACCESS_VIOLATION (invalid memory
// reference) code 0xc0000005 at address 0x..."), written into buf (always
// NUL-terminated); returns its length.
size_t describeFault(const EXCEPTION_RECORD& record, char* buf, size_t size);

// The filter itself, for tests.
LONG WINAPI onUnhandledException(EXCEPTION_POINTERS* info);
// The first-chance handler that offers page-in faults to `recover`.
LONG WINAPI onPageInFault(EXCEPTION_POINTERS* info);

}  // namespace vorlix

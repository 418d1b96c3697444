// The processor-fault hook: a fault of the program itself (an invalid memory
// reference, a bus error, an arithmetic fault, an illegal instruction, a
// stack overflow) is turned into its description and handed to the report of
// unrecoverable error 6005; then the fault goes back to the system, which
// ends the process as for any fault, or, in batch mode, the process ends at
// once with exit code 1.
//
// The report itself belongs to the run time; the hook only needs functions
// to call. They run on the faulting thread, perhaps on a small stack of
// their own, so they must not allocate, take a lock or wait: they must be
// async-signal-safe. A fault inside the report or the cleanup is not
// reported again; it ends the process.
//
// The implementations: platform/posix/fault_hook_posix.cc (signal handlers
// for SIGSEGV, SIGBUS, SIGFPE and SIGILL on a stack of their own) and
// platform/windows/windows_fault.cc (an unhandled-exception filter).
#pragma once

namespace vorlix {

struct FaultHook {
  // Writes the 6005 report for `description` ("SIGSEGV (invalid memory
  // reference) code 1 at address 0x10"); nullptr writes none.
  void (*report)(const char* description, void* context) = nullptr;
  void* context = nullptr;
  // Runs before the report (sends on what the console holds, gives the
  // terminal its modes back); nullptr for none.
  void (*cleanup)() = nullptr;
  // End at once with exit code 1 instead of handing the fault back.
  bool batch = false;
  // Asked first about a bus error at `address`, which a read of a mapped
  // file raises when another program has cut the file short (on Windows a
  // page of a mapped file that could not be read in): true when the memory
  // there has been repaired, and the read is then made again with no
  // report. nullptr repairs nothing.
  bool (*recover)(const void* address) = nullptr;
};

// Installs the hook; a second call replaces it.
void installFaultHook(const FaultHook& hook);
// The handlers stay, but report nothing more and hand every fault back.
void removeFaultHook();

}  // namespace vorlix

/*
 * Turns a processor fault into text for the program's hook, at two points of the system's
 * exception dispatch. The vectored handler sees a fault first and lets the hook's recover repair a
 * failed page-in. A fault that nothing handles reaches the filter, which runs cleanup, then
 * report, then ends the process or passes the fault on. Both take their callbacks from one slot,
 * filled before either handler is registered.
 */
#include "platform/windows/fault_hook_windows.h"

#include <atomic>
#include <cstdint>

#include "base/fixed_text.h"
#include "platform/fault_hook_slot.h"

namespace vorlix {

namespace {

// Read by the filter; written only by installFaultHook and removeFaultHook.
FaultHookSlot gHook;
// Set by the first fault to reach the filter and not reset, so cleanup and report run at most once
// in a process, whichever thread faults next.
std::atomic<bool> gInFilter{false};
std::atomic<bool> gVectored{false};

const char* faultName(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
      return "EXCEPTION_ACCESS_VIOLATION (invalid memory reference)";
    case EXCEPTION_IN_PAGE_ERROR:
      return "EXCEPTION_IN_PAGE_ERROR (page not readable)";
    case EXCEPTION_DATATYPE_MISALIGNMENT:
      return "EXCEPTION_DATATYPE_MISALIGNMENT (bus error)";
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
      return "EXCEPTION_ARRAY_BOUNDS_EXCEEDED";
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
      return "EXCEPTION_INT_DIVIDE_BY_ZERO (arithmetic fault)";
    case EXCEPTION_INT_OVERFLOW:
      return "EXCEPTION_INT_OVERFLOW (arithmetic fault)";
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_UNDERFLOW:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_STACK_CHECK:
      return "EXCEPTION_FLT (arithmetic fault)";
    case EXCEPTION_ILLEGAL_INSTRUCTION:
      return "EXCEPTION_ILLEGAL_INSTRUCTION (illegal instruction)";
    case EXCEPTION_PRIV_INSTRUCTION:
      return "EXCEPTION_PRIV_INSTRUCTION (illegal instruction)";
    case EXCEPTION_STACK_OVERFLOW:
      return "EXCEPTION_STACK_OVERFLOW (stack overflow)";
    default:
      return "EXCEPTION";
  }
}

}  // namespace

size_t describeFault(const EXCEPTION_RECORD& record, char* buf, size_t size) {
  TextBuffer t(buf, size);
  t.add(faultName(record.ExceptionCode));
  t.add(" code ");
  t.addHex(record.ExceptionCode);
  t.add(" at address ");
  t.addHex(reinterpret_cast<uintptr_t>(record.ExceptionAddress));
  if (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record.NumberParameters >= 2) {
    const ULONG_PTR how = record.ExceptionInformation[0];
    // An access violation's first parameter is 0 for a read, 1 for a write and 8 for an execution;
    // the second is the address touched, which differs from the instruction's address added above.
    t.add(how == 0 ? ", reading " : how == 8 ? ", executing " : ", writing ");
    t.addHex(record.ExceptionInformation[1]);
  }
  return t.size();
}

LONG WINAPI onUnhandledException(EXCEPTION_POINTERS* info) {
  // A fault inside the report is handed straight back.
  if (gInFilter.exchange(true)) return EXCEPTION_CONTINUE_SEARCH;
  // Cleanup goes first, so it is already done if the report itself faults.
  if (void (*cleanup)() = gHook.cleanup()) cleanup();
  if (auto report = gHook.report()) {
    char description[256];
    if (info && info->ExceptionRecord)
      describeFault(*info->ExceptionRecord, description, sizeof description);
    else
      description[0] = '\0';
    report(description, gHook.context());
  }
  if (gHook.batch()) TerminateProcess(GetCurrentProcess(), 1);
  return EXCEPTION_CONTINUE_SEARCH;  // the system ends the process as for any fault
}

LONG WINAPI onPageInFault(EXCEPTION_POINTERS* info) {
  if (!info || !info->ExceptionRecord) return EXCEPTION_CONTINUE_SEARCH;
  const EXCEPTION_RECORD& record = *info->ExceptionRecord;
  if (record.ExceptionCode != EXCEPTION_IN_PAGE_ERROR || record.NumberParameters < 2)
    return EXCEPTION_CONTINUE_SEARCH;
  auto recover = gHook.recover();
  // True from recover makes the faulting instruction run again, so the page at this address must
  // be readable by then, or the same fault comes back.
  if (!recover || !recover(reinterpret_cast<const void*>(record.ExceptionInformation[1])))
    return EXCEPTION_CONTINUE_SEARCH;
  return EXCEPTION_CONTINUE_EXECUTION;
}

void installFaultHook(const FaultHook& hook) {
  gHook.store(hook);
  // Each call would register the handler once more, so a repeated install only replaces the hook
  // in the slot.
  if (!gVectored.exchange(true)) AddVectoredExceptionHandler(1, onPageInFault);
  // Room on the stack for the report after a stack overflow.
  ULONG guarantee = 64 * 1024;
  // This holds for the calling thread only.
  SetThreadStackGuarantee(&guarantee);
  SetUnhandledExceptionFilter(onUnhandledException);
}

void removeFaultHook() { gHook.clear(); }

}  // namespace vorlix

/*
 * Keeps the installed hook in separate atomics, which two handlers load on the faulting thread
 * without taking a lock. A failed page-in comes first to onPageInFault, which resumes the thread
 * if the recover function reports success. A fault that nothing handles comes to
 * onUnhandledException, which runs the cleanup, has describeFault build the text in a stack buffer
 * and passes it to the report.
 */
#include "platform/windows/windows_fault.h"

#include <atomic>
#include <cstdint>

namespace vorlix {

namespace {

// Read by the filter; written only by installFaultHook and removeFaultHook.
std::atomic<void (*)(const char*, void*)> gReport{nullptr};
std::atomic<void*> gContext{nullptr};
std::atomic<void (*)()> gCleanup{nullptr};
std::atomic<bool> gBatch{false};
// Set by the first fault to enter the filter and not cleared again, so a later one, also on
// another thread, gets neither cleanup nor report.
std::atomic<bool> gInFilter{false};
std::atomic<bool (*)(const void*)> gRecover{nullptr};
// Stays true after removeFaultHook, since the vectored handler remains registered; a later install
// must not add it twice.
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
    // These share one text; the hexadecimal code that describeFault appends tells them apart.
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

// Appends to a caller's buffer and cuts off what doesn't fit. One byte is kept for the terminator,
// so size must be at least 1.
struct Text {
  char* buf;
  size_t size, len = 0;
  void add(const char* s) {
    while (*s && len + 1 < size) buf[len++] = *s++;
    buf[len] = '\0';
  }
  // Digits come out lowest first and are copied backwards: 0x1f is stored as 'f', '1' and added as
  // "0x1f". The do loop makes zero "0x0".
  void hex(unsigned long long v) {
    char tmp[17];
    int n = 0;
    do {
      tmp[n++] = "0123456789abcdef"[v & 15];
      v >>= 4;
    } while (v && n < 16);
    add("0x");
    while (n > 0 && len + 1 < size) buf[len++] = tmp[--n];
    buf[len] = '\0';
  }
};

}  // namespace

size_t describeFault(const EXCEPTION_RECORD& record, char* buf, size_t size) {
  if (size == 0) return 0;
  Text t{buf, size};
  buf[0] = '\0';
  t.add(faultName(record.ExceptionCode));
  t.add(" code ");
  t.hex(record.ExceptionCode);
  t.add(" at address ");
  t.hex(reinterpret_cast<uintptr_t>(record.ExceptionAddress));
  if (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record.NumberParameters >= 2) {
    // The first parameter is the kind of access, the second the data address, unlike
    // ExceptionAddress, which is the instruction's. A write through a null pointer ends in ",
    // writing 0x0".
    const ULONG_PTR how = record.ExceptionInformation[0];
    t.add(how == 0 ? ", reading " : how == 8 ? ", executing " : ", writing ");
    t.hex(record.ExceptionInformation[1]);
  }
  return t.len;
}

LONG WINAPI onUnhandledException(EXCEPTION_POINTERS* info) {
  // A fault inside the report is handed straight back.
  if (gInFilter.exchange(true)) return EXCEPTION_CONTINUE_SEARCH;
  if (void (*cleanup)() = gCleanup.load()) cleanup();
  if (auto report = gReport.load()) {
    char description[256];
    if (info && info->ExceptionRecord)
      describeFault(*info->ExceptionRecord, description, sizeof description);
    else
      description[0] = '\0';
    report(description, gContext.load());
  }
  // Ends the process without running destructors or exit handlers, which might rely on state the
  // fault has damaged.
  if (gBatch.load()) TerminateProcess(GetCurrentProcess(), 1);
  return EXCEPTION_CONTINUE_SEARCH;  // the system ends the process as for any fault
}

LONG WINAPI onPageInFault(EXCEPTION_POINTERS* info) {
  if (!info || !info->ExceptionRecord) return EXCEPTION_CONTINUE_SEARCH;
  const EXCEPTION_RECORD& record = *info->ExceptionRecord;
  if (record.ExceptionCode != EXCEPTION_IN_PAGE_ERROR || record.NumberParameters < 2)
    return EXCEPTION_CONTINUE_SEARCH;
  auto recover = gRecover.load();
  if (!recover || !recover(reinterpret_cast<const void*>(record.ExceptionInformation[1])))
    return EXCEPTION_CONTINUE_SEARCH;
  // The faulting instruction runs again, so a recover function that returns true without restoring
  // the memory would bring the same fault back endlessly.
  return EXCEPTION_CONTINUE_EXECUTION;
}

void installFaultHook(const FaultHook& hook) {
  // Cleared first and stored last, so a filter that loads it midway finds no report instead of the
  // old function with the new context.
  gReport.store(nullptr);
  gContext.store(hook.context);
  gCleanup.store(hook.cleanup);
  gBatch.store(hook.batch);
  gRecover.store(hook.recover);
  gReport.store(hook.report);
  if (!gVectored.exchange(true)) AddVectoredExceptionHandler(1, onPageInFault);
  // Room on the stack for the report after a stack overflow.
  ULONG guarantee = 64 * 1024;
  // This applies to the calling thread only.
  SetThreadStackGuarantee(&guarantee);
  SetUnhandledExceptionFilter(onUnhandledException);
}

void removeFaultHook() {
  gRecover.store(nullptr);
  gReport.store(nullptr);
  gCleanup.store(nullptr);
  // With batch off, the filter returns the fault to the system instead of ending the process.
  gBatch.store(false);
}

}  // namespace vorlix

// Processor faults on POSIX: SIGSEGV, SIGBUS, SIGFPE and SIGILL, caught on a
// stack of their own (so that a stack overflow is reported too), each
// handler reset to the default action as it is delivered (SA_RESETHAND), so
// that a fault inside the report ends the process.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "base/fixed_text.h"
#include "platform/fault_hook.h"

namespace vorlix {

namespace {

// Read by the handler; written only by installFaultHook and removeFaultHook.
std::atomic<void (*)(const char*, void*)> gReport{nullptr};
std::atomic<void*> gContext{nullptr};
std::atomic<void (*)()> gCleanup{nullptr};
std::atomic<bool (*)(const void*)> gRecover{nullptr};
std::atomic<bool> gBatch{false};

const char* faultName(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "SIGSEGV (invalid memory reference)";
    case SIGBUS:
      return "SIGBUS (bus error)";
    case SIGFPE:
      return "SIGFPE (arithmetic fault)";
    case SIGILL:
      return "SIGILL (illegal instruction)";
    default:
      return "signal";
  }
}

// "SIGSEGV (invalid memory reference) code 1 at address 0x10": the signal,
// the system's code of the fault (si_code) and the address it names.
void describeFault(int sig, const siginfo_t* info, TextBuffer& out) {
  out.add(faultName(sig));
  out.add(" code ");
  out.addNumber(info ? info->si_code : 0);
  out.add(" at address ");
  out.addHex(reinterpret_cast<uintptr_t>(info ? info->si_addr : nullptr));
}

void onFault(int sig, siginfo_t* info, void* context);

void arm(int sig) {
  struct sigaction sa = {};
  sa.sa_sigaction = onFault;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  sigaction(sig, &sa, nullptr);
}

void onFault(int sig, siginfo_t* info, void*) {
  if (sig == SIGBUS && info) {
    bool (*recover)(const void*) = gRecover.load();
    if (recover && recover(info->si_addr)) {
      arm(SIGBUS);  // the handler was reset on delivery
      return;
    }
  }
  if (void (*cleanup)() = gCleanup.load()) cleanup();
  if (auto report = gReport.load()) {
    FixedText<256> description;
    describeFault(sig, info, description);
    report(description.data(), gContext.load());
  }
  if (gBatch.load()) _exit(1);
  // Hand the fault back: with the default action restored, returning makes
  // the faulting instruction run again and the system ends the process. A
  // fault that was sent rather than met (and SIGFPE, which some systems do
  // not raise again) is raised anew.
  signal(sig, SIG_DFL);
  if (sig == SIGFPE || info == nullptr || info->si_code <= 0) raise(sig);
}

}  // namespace

void installFaultHook(const FaultHook& hook) {
  gReport.store(nullptr);
  gContext.store(hook.context);
  gCleanup.store(hook.cleanup);
  gRecover.store(hook.recover);
  gBatch.store(hook.batch);
  gReport.store(hook.report);

  static char altStack[64 * 1024];
  stack_t ss = {};
  ss.ss_sp = altStack;
  ss.ss_size = sizeof altStack;
  sigaltstack(&ss, nullptr);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) arm(sig);
}

void removeFaultHook() {
  gReport.store(nullptr);
  gCleanup.store(nullptr);
  gBatch.store(false);
}

}  // namespace vorlix

// Processor faults on POSIX: SIGSEGV, SIGBUS, SIGFPE and SIGILL, caught on a
// stack of their own (so that a stack overflow is reported too), each
// handler reset to the default action as it is delivered (SA_RESETHAND), so
// that a fault inside the report ends the process.
#include <signal.h>
#include <unistd.h>

#include <cstdint>

#include "base/fixed_text.h"
#include "platform/fault_hook.h"
#include "platform/fault_hook_slot.h"

namespace vorlix {

namespace {

// Read by the handler; written only by installFaultHook and removeFaultHook.
FaultHookSlot gHook;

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
    bool (*recover)(const void*) = gHook.recover();
    if (recover && recover(info->si_addr)) {
      arm(SIGBUS);  // the handler was reset on delivery
      return;
    }
  }
  if (void (*cleanup)() = gHook.cleanup()) cleanup();
  if (auto report = gHook.report()) {
    FixedText<256> description;
    describeFault(sig, info, description);
    report(description.data(), gHook.context());
  }
  if (gHook.batch()) _exit(1);
  // Hand the fault back: with the default action restored, returning makes
  // the faulting instruction run again and the system ends the process. A
  // fault that was sent rather than met (and SIGFPE, which some systems do
  // not raise again) is raised anew.
  signal(sig, SIG_DFL);
  if (sig == SIGFPE || info == nullptr || info->si_code <= 0) raise(sig);
}

}  // namespace

void installFaultHook(const FaultHook& hook) {
  gHook.store(hook);

  static char altStack[64 * 1024];
  stack_t ss = {};
  ss.ss_sp = altStack;
  ss.ss_size = sizeof altStack;
  sigaltstack(&ss, nullptr);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) arm(sig);
}

void removeFaultHook() { gHook.clear(); }

}  // namespace vorlix

#include <signal.h>

#include <atomic>

#include "platform/exit_signals.h"
#include "platform/posix/ending_signals_posix.h"

namespace vorlix {

namespace {

std::atomic<void (*)() noexcept> gCleanup{nullptr};

void onExitSignal(int sig) {
  // SA_RESETHAND has put the default action back, and the signal is blocked
  // while this runs: raised again, it ends the process once this returns.
  runExitSignalCleanup();
  raise(sig);
}

}  // namespace

void runExitSignalCleanup() noexcept {
  if (void (*cleanup)() noexcept = gCleanup.exchange(nullptr)) cleanup();
}

void installExitSignalCleanup(void (*cleanup)() noexcept) {
  gCleanup.store(cleanup);
  int signals[kSignalLimit];
  const size_t n = endingSignals(signals);
  struct sigaction sa = {};
  sa.sa_handler = onExitSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESETHAND;
  for (size_t i = 0; i < n; ++i) {
    struct sigaction old = {};
    // A signal the process was started with ignored stays ignored.
    if (sigaction(signals[i], nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(signals[i], &sa, nullptr);
  }
}

}  // namespace vorlix

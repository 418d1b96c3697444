// installExitSignalCleanup on Windows: of the signals that end a process,
// the C run time raises SIGABRT (abort) and SIGTERM (raise); a console that
// closes comes as the break event instead (see break_event_windows), and an end by
// TerminateProcess runs no code at all.
#include <atomic>
#include <csignal>

#include "platform/exit_signals.h"

namespace vorlix {

namespace {

std::atomic<void (*)() noexcept> gCleanup{nullptr};

void onExitSignal(int sig) {
  if (void (*cleanup)() noexcept = gCleanup.exchange(nullptr)) cleanup();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

}  // namespace

void runExitSignalCleanup() noexcept {
  if (void (*cleanup)() noexcept = gCleanup.exchange(nullptr)) cleanup();
}

void installExitSignalCleanup(void (*cleanup)() noexcept) {
  gCleanup.store(cleanup);
  std::signal(SIGABRT, onExitSignal);
  std::signal(SIGTERM, onExitSignal);
}

}  // namespace vorlix

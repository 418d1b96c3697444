// SIGINT and SIGHUP as the break event.
#include <signal.h>

#include <atomic>

#include "platform/break_handler.h"

namespace vorlix {

namespace {

std::atomic<void (*)()> gOnBreak{nullptr};

void onBreakSignal(int) {
  if (void (*onBreak)() = gOnBreak.load()) onBreak();
}

}  // namespace

void installBreakHandler(void (*onBreak)()) {
  gOnBreak.store(onBreak);
  struct sigaction sa = {};
  sa.sa_handler = onBreakSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
}

}  // namespace vorlix

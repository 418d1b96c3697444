#include <signal.h>

#include "platform/break_event.h"

namespace vorlix {

namespace {

void onBreak(int) { raiseBreak(); }

}  // namespace

bool installBreakHandler() {
  struct sigaction sa = {};
  sa.sa_handler = onBreak;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no restart: a waiting key read returns and sees the flag
  return sigaction(SIGINT, &sa, nullptr) == 0 && sigaction(SIGHUP, &sa, nullptr) == 0;
}

}  // namespace vorlix

/*
 * Two flags record a break: takeBreak clears one, nothing here clears the other.
 */
#include "platform/break_event.h"

namespace vorlix {

std::atomic<int> gBreakPending{0};

namespace {
std::atomic<int> gBreakRaised{0};
}  // namespace

void raiseBreak() {
  // Stored first, so whoever sees the pending flag also finds breakWasRaised true.
  gBreakRaised.store(1);
  gBreakPending.store(1);
}

bool takeBreak() { return gBreakPending.exchange(0) != 0; }

bool breakPending() { return gBreakPending.load() != 0; }

bool breakWasRaised() { return gBreakRaised.load() != 0; }

}  // namespace vorlix

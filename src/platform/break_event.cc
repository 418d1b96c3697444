/*
 * Keeps a pending break in one atomic flag, so repeated raises merge.
 */
#include "platform/break_event.h"

namespace vorlix {

std::atomic<int> gBreakPending{0};

void raiseBreak() { gBreakPending.store(1); }

// A single exchange, so a raise between reading and clearing isn't lost.
bool takeBreak() { return gBreakPending.exchange(0) != 0; }

bool breakPending() { return gBreakPending.load() != 0; }

}  // namespace vorlix

/*
 * Registers functions in a fixed array of atomic slots, filled from the front and never emptied.
 */
#include "platform/exit_cleanup.h"

#include <atomic>

namespace vorlix {

namespace {

using Cleanup = void (*)() noexcept;
std::atomic<Cleanup> gCleanups[kMaxExitCleanups];
static_assert(std::atomic<Cleanup>::is_always_lock_free, "a signal handler reads the registry");

}  // namespace

bool addExitCleanup(Cleanup cleanup) {
  for (std::atomic<Cleanup>& slot : gCleanups) {
    Cleanup expected = nullptr;
    // A failed exchange loads the slot's occupant into expected, so a function registered again is
    // recognised and takes no second slot.
    if (slot.compare_exchange_strong(expected, cleanup) || expected == cleanup) return true;
  }
  return false;
}

void runExitCleanups() noexcept {
  for (std::atomic<Cleanup>& slot : gCleanups) {
    if (Cleanup cleanup = slot.load()) cleanup();
  }
}

}  // namespace vorlix

// FaultHookSlot: where an implementation of the fault hook (fault_hook.h)
// keeps the installed hook for its handler. Each part is a lock-free atomic,
// so the handler may read it whenever a fault comes; the report is stored
// last and cleared first, so that a handler that finds it finds the rest of
// the same hook.
#pragma once

#include <atomic>

#include "platform/fault_hook.h"

namespace vorlix {

class FaultHookSlot {
 public:
  void store(const FaultHook& hook) {
    report_.store(nullptr);
    context_.store(hook.context);
    cleanup_.store(hook.cleanup);
    recover_.store(hook.recover);
    batch_.store(hook.batch);
    report_.store(hook.report);
  }
  // Reports nothing more and hands every fault back; a repair stays possible.
  void clear() {
    report_.store(nullptr);
    cleanup_.store(nullptr);
    batch_.store(false);
  }

  void (*report() const)(const char*, void*) { return report_.load(); }
  void* context() const { return context_.load(); }
  void (*cleanup() const)() { return cleanup_.load(); }
  bool (*recover() const)(const void*) { return recover_.load(); }
  bool batch() const { return batch_.load(); }

 private:
  std::atomic<void (*)(const char*, void*)> report_{nullptr};
  std::atomic<void*> context_{nullptr};
  std::atomic<void (*)()> cleanup_{nullptr};
  std::atomic<bool (*)(const void*)> recover_{nullptr};
  std::atomic<bool> batch_{false};
};

}  // namespace vorlix

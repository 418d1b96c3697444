// A monotonic clock that the test moves. Every reading is `step`
// microseconds after the one before, and advance() adds time at once: a clock
// whose step is a second stands for a program that writes more slowly than
// the screen is brought up to date (every write shows at once); a step of 0
// for one that writes faster (only advance() brings a new update due).
#pragma once

#include <cstdint>

#include "platform/clock.h"

namespace vorlix::testing {

class FakeClock : public MonotonicClock {
 public:
  static constexpr int64_t kSecond = 1000000;
  explicit FakeClock(int64_t step = 0) : step_(step) {}
  int64_t nowMicros() override {
    now_ += step_;
    ++readings_;
    return now_;
  }
  void advance(int64_t micros) { now_ += micros; }
  int readings() const { return readings_; }

 private:
  int64_t step_;
  int64_t now_ = 1000 * kSecond;
  int readings_ = 0;
};

// For tests that look at the screen after every write.
inline FakeClock& slowWriterClock() {
  static FakeClock clock(FakeClock::kSecond);
  return clock;
}

}  // namespace vorlix::testing

// The local time of the system's time zone, through localtime_r, and the
// monotonic clock, through clock_gettime.
#include <time.h>

#include "platform/clock.h"

namespace vorlix {

namespace {

struct tm localNow() {
  time_t now = time(nullptr);
  struct tm tm {};
  localtime_r(&now, &tm);
  return tm;
}

}  // namespace

LocalTime localTimeNow() {
  const struct tm tm = localNow();
  LocalTime t;
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec;
  return t;
}

long utcOffsetNow() { return localNow().tm_gmtoff; }

namespace {

class PosixMonotonicClock : public MonotonicClock {
 public:
  int64_t nowMicros() override {
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
  }
};

}  // namespace

MonotonicClock& monotonicClock() {
  static PosixMonotonicClock clock;
  return clock;
}

}  // namespace vorlix

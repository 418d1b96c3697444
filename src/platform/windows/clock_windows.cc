// The local time of the system's time zone on Windows, and the monotonic
// clock, the performance counter.
#include <windows.h>

#include "platform/clock.h"

namespace vorlix {

LocalTime localTimeNow() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  LocalTime t;
  t.year = st.wYear;
  t.month = st.wMonth;
  t.day = st.wDay;
  t.hour = st.wHour;
  t.minute = st.wMinute;
  t.second = st.wSecond;
  return t;
}

// The bias of the time zone is minutes behind UTC, with the bias of summer
// or winter time added while it is in force.
long utcOffsetNow() {
  TIME_ZONE_INFORMATION zone;
  const DWORD which = GetTimeZoneInformation(&zone);
  long bias = zone.Bias;
  if (which == TIME_ZONE_ID_DAYLIGHT)
    bias += zone.DaylightBias;
  else if (which == TIME_ZONE_ID_STANDARD)
    bias += zone.StandardBias;
  return -bias * 60;
}

namespace {

class WindowsMonotonicClock : public MonotonicClock {
 public:
  WindowsMonotonicClock() {
    LARGE_INTEGER f;
    frequency_ = QueryPerformanceFrequency(&f) && f.QuadPart > 0 ? f.QuadPart : 0;
  }
  int64_t nowMicros() override {
    LARGE_INTEGER now;
    if (frequency_ == 0 || !QueryPerformanceCounter(&now))
      return static_cast<int64_t>(GetTickCount64()) * 1000;
    // Whole seconds and the rest apart, so that the product cannot overflow.
    const int64_t seconds = now.QuadPart / frequency_, rest = now.QuadPart % frequency_;
    return seconds * 1000000 + rest * 1000000 / frequency_;
  }

 private:
  int64_t frequency_ = 0;
};

}  // namespace

MonotonicClock& monotonicClock() {
  static WindowsMonotonicClock clock;
  return clock;
}

}  // namespace vorlix

// The clock: the local date and time for the report of an unrecoverable
// error ("Terminated at: "), and a monotonic clock for the pace of the screen.
//
// localTimeNow and utcOffsetNow ask the system's time zone and belong to
// normal code. A fault handler may not (the time zone code of the C library
// takes locks and reads files), so it uses localTimeAtOffset with an offset
// taken beforehand. The implementation of the first two is
// platform/posix/clock_posix.cc; the rest is arithmetic (platform/clock.cc).
#pragma once

#include <cstdint>

namespace vorlix {

struct LocalTime {
  int year = 1970, month = 1, day = 1;  // month and day counted from 1
  int hour = 0, minute = 0, second = 0;
};

// The local date and time now.
LocalTime localTimeNow();

// How far local time is ahead of UTC now, in seconds (negative west of
// Greenwich).
long utcOffsetNow();

// The date and time now at `utcOffset` seconds ahead of UTC. Async-signal-safe:
// no allocation, no lock, no file.
LocalTime localTimeAtOffset(long utcOffset);

// The calendar date and time of `seconds` after 1970-01-01 00:00:00 (before
// it when negative), in the proleptic Gregorian calendar.
LocalTime civilTime(int64_t seconds);

// Time that only goes forward, for measuring intervals (how long since the
// screen was last brought up to date). Abstract so that what reads it is
// tested with a clock the test sets; the real one is monotonicClock().
class MonotonicClock {
 public:
  virtual ~MonotonicClock() = default;
  // Microseconds since some fixed moment; never less than the last reading.
  virtual int64_t nowMicros() = 0;
};

// The system's monotonic clock (CLOCK_MONOTONIC; on Windows the performance
// counter).
MonotonicClock& monotonicClock();

}  // namespace vorlix

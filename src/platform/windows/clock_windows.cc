// The local time of the system's time zone on Windows.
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

}  // namespace vorlix

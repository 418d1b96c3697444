#include "platform/clock.h"

#include <ctime>

namespace vorlix {

LocalTime civilTime(int64_t seconds) {
  int64_t days = seconds / 86400, secs = seconds % 86400;
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  // The civil date of a day count, with years that begin on 1 March so that
  // the leap day comes last; eras of 400 years.
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  LocalTime t;
  t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  t.year = static_cast<int>(yoe + era * 400 + (t.month <= 2 ? 1 : 0));
  t.hour = static_cast<int>(secs / 3600);
  t.minute = static_cast<int>(secs / 60 % 60);
  t.second = static_cast<int>(secs % 60);
  return t;
}

LocalTime localTimeAtOffset(long utcOffset) {
  return civilTime(static_cast<int64_t>(std::time(nullptr)) + utcOffset);
}

}  // namespace vorlix

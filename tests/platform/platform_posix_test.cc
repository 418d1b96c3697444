// The small platform interfaces on the real system: the clock's calendar
// against the C library's, the append-only log file, the program path.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <string>

#include "platform/append_file.h"
#include "platform/clock.h"
#include "platform/console_window.h"
#include "platform/process.h"
#include "support/files.h"
#include "support/program_run.h"

namespace vorlix {
namespace {

LocalTime fromTm(const struct tm& tm) {
  LocalTime t;
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec;
  return t;
}

std::string text(const LocalTime& t) {
  char buf[64];
  snprintf(buf, sizeof buf, "%d.%d.%d %d:%d:%d", t.year, t.month, t.day, t.hour, t.minute,
           t.second);
  return buf;
}

// The fault handler's calendar, which may not use the C library's, agrees
// with gmtime_r on leap days, century years, the ends of months and years,
// and before 1970.
TEST(Clock, CalendarAgreesWithTheCLibrary) {
  const int64_t seconds[] = {
      0,          -1,         86399,       86400,        951782400,    951868799,
      951868800,  4107542400, 4107628799,  1709164800,   1709251199,   1735689599,
      1735689600, -86401,     -2208988800, -62135596800, 253402300799, 1234567890};
  for (int64_t s : seconds) {
    SCOPED_TRACE(s);
    time_t t = static_cast<time_t>(s);
    struct tm tm {};
    ASSERT_NE(gmtime_r(&t, &tm), nullptr);
    EXPECT_EQ(text(civilTime(s)), text(fromTm(tm)));
  }
  // Every day of four centuries, at a time of day that changes.
  for (int64_t day = -73049; day < 73049; day += 1) {
    const int64_t s = day * 86400 + ((day * 7919) % 86400 + 86400) % 86400;
    time_t t = static_cast<time_t>(s);
    struct tm tm {};
    ASSERT_NE(gmtime_r(&t, &tm), nullptr);
    ASSERT_EQ(text(civilTime(s)), text(fromTm(tm))) << s;
  }
}

TEST(Clock, LocalTimeAndItsOffsetFromUtc) {
  // The local time and the time at the local offset name the same moment
  // (allowing for the clock moving on between the two readings).
  for (int attempt = 0; attempt < 3; ++attempt) {
    const LocalTime now = localTimeNow();
    const LocalTime atOffset = localTimeAtOffset(utcOffsetNow());
    if (text(now) == text(atOffset)) return;
  }
  ADD_FAILURE() << "localTimeNow and localTimeAtOffset(utcOffsetNow()) disagree";
}

TEST(AppendFile, CreatesAppendsAndMayBeUnopenable) {
  const std::string dir = testing::makeScratchDir("append-file");
  const std::string path = dir + "/qx_out.log";
  {
    AppendFile log(path.c_str());
    ASSERT_TRUE(log.isOpen());
    log.write("first\r\n");
  }
  {
    AppendFile log(path.c_str());
    log.write("second");
    log.write("");
    log.write("\r\n");
  }
  EXPECT_EQ(testing::readFile(path), "first\r\nsecond\r\n");

  // An empty name, a directory, a missing directory on the way: not open,
  // and writes go nowhere.
  for (const std::string& name : {std::string(), dir, dir + "/missing/qx_out.log"}) {
    SCOPED_TRACE(name);
    AppendFile log(name.c_str());
    EXPECT_FALSE(log.isOpen());
    log.write("lost");
  }
  struct stat st;
  EXPECT_NE(stat((dir + "/missing").c_str(), &st), 0);
}

TEST(ProcessPath, NamesTheRunningProgramFile) {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  EXPECT_EQ(programPath("whatever"), std::string(self, static_cast<size_t>(n)));
}

// A terminal outlives the programs run in it: the program never waits for a
// key before it ends, at a terminal or anywhere else.
TEST(ConsoleWindow, IsNeverTheProgramsOwnAndTheWaitReturnsAtOnce) {
  EXPECT_FALSE(consoleWindowIsOwn());
  waitForKeyToClose("Press any key to close this window.");
}

}  // namespace
}  // namespace vorlix

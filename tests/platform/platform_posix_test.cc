// The small platform interfaces on the real system: the clock's calendar
// against the C library's, the append-only log file, the program path, names
// in any letter case, mapped pages given back, zeroed arrays, the processors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/append_file.h"
#include "platform/clock.h"
#include "platform/console_window.h"
#include "platform/exit_cleanup.h"
#include "platform/file_layer.h"
#include "platform/memory_map.h"
#include "platform/process.h"
#include "platform/processors.h"
#include "platform/zeroed_memory.h"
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

// The entries of a directory, sorted.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A name that is missing stands for the one entry that differs from it only
// in letter case; the exact name wins; two such entries make it missing and
// are named.
TEST(FileLayer, NamesInAnyLetterCase) {
  FileSystem& fs = posixFileSystem();
  struct Case {
    const char* label;
    std::vector<std::string> files;  // each holds its own name
    const char* asked;
    const char* opened;  // the file whose bytes the open gives; nullptr: missing
    std::vector<std::string> variants;
    int missing = kOsFileNotFound;  // the code when it is missing
  };
  const Case cases[] = {
      {"exact", {"core.dbf"}, "core.dbf", "core.dbf", {}},
      {"upper case", {"CORE.DBF"}, "core.dbf", "CORE.DBF", {}},
      {"mixed case", {"Au.Dbt"}, "au.dbt", "Au.Dbt", {}},
      {"exact wins", {"CORE.DBF", "core.dbf"}, "core.dbf", "core.dbf", {}},
      {"exact wins over two", {"CORE.DBF", "Core.dbf", "core.dbf"}, "core.dbf", "core.dbf", {}},
      {"two variants", {"CORE.DBF", "Core.dbf"}, "core.dbf", nullptr, {"CORE.DBF", "Core.dbf"}},
      {"only ASCII letters fold", {"CORE.DBF"}, "core.dbf.", nullptr, {}},
      {"in a directory", {"sub/CORE.DBF"}, "sub/core.dbf", "sub/CORE.DBF", {}},
      {"not the directory", {"sub/core.dbf"}, "SUB/core.dbf", nullptr, {}, kOsPathNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string dir = testing::makeScratchDir("case-names");
    std::filesystem::create_directory(dir + "/sub");
    for (const std::string& f : c.files) testing::writeFile(dir + "/" + f, f);
    int os = -1;
    std::unique_ptr<File> file =
        fs.open(dir + "/" + c.asked, Access::ReadOnly, Sharing::Exclusive, false, os);
    ASSERT_EQ(file != nullptr, c.opened != nullptr);
    if (file) {
      EXPECT_EQ(os, 0);
      char buf[64] = {};
      const size_t n = file->readAt(0, buf, sizeof buf, &os);
      EXPECT_EQ(std::string(buf, n), c.opened);
    } else {
      EXPECT_EQ(os, c.missing);
    }
    file.reset();
    EXPECT_EQ(fs.exists(dir + "/" + c.asked), c.opened != nullptr);
    EXPECT_EQ(fs.caseVariants(dir + "/" + c.asked), c.variants);
    std::filesystem::remove_all(dir);
  }
}

// An output file created under a name whose file exists in other letters
// replaces that file: the directory never holds both. The erase removes the
// one file of the name in any case; a read-only one stays and refuses the
// create as that file itself would.
TEST(FileLayer, CreateAndEraseReplaceTheFileInOtherLetters) {
  FileSystem& fs = posixFileSystem();
  const std::string dir = testing::makeScratchDir("case-create");
  testing::writeFile(dir + "/ISI.TXT", "old");
  int os = -1;
  ASSERT_NE(fs.create(dir + "/isi.txt", os), nullptr);
  EXPECT_EQ(entries(dir), std::vector<std::string>{"isi.txt"});

  std::filesystem::rename(dir + "/isi.txt", dir + "/Isi.Txt");
  EXPECT_TRUE(fs.erase(dir + "/isi.txt"));
  EXPECT_TRUE(entries(dir).empty());

  testing::writeFile(dir + "/ISI.TXT", "old");
  chmod((dir + "/ISI.TXT").c_str(), 0444);
  EXPECT_FALSE(fs.erase(dir + "/isi.txt"));
  EXPECT_EQ(fs.create(dir + "/isi.txt", os), nullptr);
  EXPECT_EQ(os, kOsAccessDenied);
  EXPECT_EQ(entries(dir), std::vector<std::string>{"ISI.TXT"});
  EXPECT_EQ(testing::readFile(dir + "/ISI.TXT"), "old");

  // Two files in other letters: neither is erased or replaced.
  chmod((dir + "/ISI.TXT").c_str(), 0644);
  testing::writeFile(dir + "/Isi.txt", "other");
  EXPECT_FALSE(fs.erase(dir + "/isi.txt"));
  ASSERT_NE(fs.create(dir + "/isi.txt", os), nullptr);
  EXPECT_EQ(entries(dir), (std::vector<std::string>{"ISI.TXT", "Isi.txt", "isi.txt"}));
  std::filesystem::remove_all(dir);
}

// The pages of the process that are resident, as tools show them.
long residentPages() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident;
}

// Pages given back leave the resident memory and read the same bytes again;
// a range that is not page-aligned gives back only the pages wholly inside.
TEST(MemoryMap, PagesGivenBackLeaveTheResidentMemoryAndReadTheSame) {
  const std::string dir = testing::makeScratchDir("release-pages");
  const std::string path = dir + "/t.dbf";
  const size_t length = size_t{16} << 20;
  std::string bytes(length, '\0');
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(i * 7 + i / 4096);
  testing::writeFile(path, bytes);
  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  const uint8_t* view = mapFileReadOnly(fd, length);
  ASSERT_NE(view, nullptr);
  ASSERT_EQ(std::memcmp(view, bytes.data(), length), 0);
  const long touched = residentPages();
  releasePages(view + 1, length - 1);  // all but the first page
  const long pages = static_cast<long>(length / pageSize());
  EXPECT_LE(residentPages(), touched - pages / 2);
  EXPECT_EQ(std::memcmp(view, bytes.data(), length), 0);
  releasePages(view, 100);  // no whole page: nothing
  EXPECT_EQ(view[5], static_cast<uint8_t>(bytes[5]));
  unmapMemory(view, length);
  ::close(fd);
}

TEST(ZeroedMemory, SmallAndLargeArraysAreZeroedAndMove) {
  for (size_t count : {size_t{16}, (ZeroedArray<uint64_t>::kMapFrom / 8) * 2}) {
    SCOPED_TRACE(count);
    ZeroedArray<uint64_t> a(count);
    ASSERT_EQ(a.size(), count);
    EXPECT_EQ(a[0], 0u);
    EXPECT_EQ(a[count - 1], 0u);
    a[count / 2] = 42;
    ZeroedArray<uint64_t> b(std::move(a));
    EXPECT_EQ(b[count / 2], 42u);
    EXPECT_EQ(a.size(), 0u);
  }
}

// Whether another open of the file would find it locked (either kind).
bool lockedByAnother(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  bool locked = fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
  if (!locked) locked = flock(fd, LOCK_EX | LOCK_NB) != 0;
  ::close(fd);
  return locked;
}

// The ways out that end the process without closing its files (a signal, a
// fault, an unrecoverable error) run the exit cleanups, which take the locks
// off every file the process holds: a program started right after finds them
// free, even while the system still keeps the dying process's files.
TEST(FileLayer, TheExitCleanupsLetGoOfTheFilesHeld) {
  FileSystem& fs = posixFileSystem();
  const std::string dir = testing::makeScratchDir("held-files");
  testing::writeFile(dir + "/core.dbf", "table");
  int os = -1;
  std::unique_ptr<File> table =
      fs.open(dir + "/core.dbf", Access::ReadWrite, Sharing::Exclusive, false, os);
  ASSERT_NE(table, nullptr);
  std::unique_ptr<File> output = fs.create(dir + "/isi.txt", os);
  ASSERT_NE(output, nullptr);
  EXPECT_TRUE(lockedByAnother(dir + "/core.dbf"));
  EXPECT_TRUE(lockedByAnother(dir + "/isi.txt"));
  runExitCleanups();
  EXPECT_FALSE(lockedByAnother(dir + "/core.dbf"));
  EXPECT_FALSE(lockedByAnother(dir + "/isi.txt"));
  table.reset();
  output.reset();
  std::filesystem::remove_all(dir);
}

// The processors the process may run on, not the machine's: a thread bound
// to one processor counts one.
TEST(Processors, CountsTheProcessorsTheProcessMayRunOn) {
  EXPECT_GE(processorsAvailable(), 1u);
#if defined(__linux__)
  cpu_set_t before, one;
  ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
  EXPECT_EQ(processorsAvailable(), static_cast<unsigned>(CPU_COUNT(&before)));
  int first = 0;
  while (!CPU_ISSET(first, &before)) ++first;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(processorsAvailable(), 1u);
  ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
#endif
}

}  // namespace
}  // namespace vorlix

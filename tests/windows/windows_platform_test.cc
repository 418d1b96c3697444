// The small platform interfaces on Windows: the clock, the program path, the
// append-only log, writeFully, and the calls behind a file replaced in one
// step, each against what the system itself says.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/append_file.h"
#include "platform/atomic_replace.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/write_fully.h"
#include "windows_test_support.h"

namespace vorlix {
namespace {

using test::HeldFile;
using test::readFile;
using test::ScratchDir;
using test::writeFile;

// Makes a time comparable with a single ==. Nothing is padded, so 09:05:00 reads 9:5:0, which is
// enough because both sides are written the same way.
std::string text(const LocalTime& t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%d.%d.%d %d:%d:%d", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return buf;
}

TEST(WindowsClock, LocalTimeAndItsOffsetFromUtc) {
  // The clock is read several times in a row, and a second may pass between two reads: 12:00:59
  // from the system and 12:01:00 from localTimeNow is no error. One round in which all three agree
  // is enough, and three rounds that disagree fail.
  for (int attempt = 0; attempt < 3; ++attempt) {
    SYSTEMTIME st;
    GetLocalTime(&st);
    const LocalTime now = localTimeNow();
    // The offset is checked by using it: the current offset applied to the current time must give
    // local time again. At two hours from UTC, an offset with the wrong sign would be four hours
    // off.
    const LocalTime atOffset = localTimeAtOffset(utcOffsetNow());
    LocalTime system;
    system.year = st.wYear;
    system.month = st.wMonth;
    system.day = st.wDay;
    system.hour = st.wHour;
    system.minute = st.wMinute;
    system.second = st.wSecond;
    if (text(now) == text(atOffset) && text(now) == text(system)) return;
  }
  ADD_FAILURE() << "localTimeNow, localTimeAtOffset(utcOffsetNow()) and GetLocalTime disagree";
}

TEST(WindowsProcess, ProgramPathNamesTheRunningProgramFile) {
  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  ASSERT_GT(n, 0u);
  // A UTF-16 unit needs at most three bytes in UTF-8, so this holds any path that fits in self.
  char utf8[4 * MAX_PATH];
  // The length is given, so no terminator is converted or counted and size is the number of bytes
  // in the path.
  const int size = WideCharToMultiByte(CP_UTF8, 0, self, static_cast<int>(n), utf8, sizeof utf8,
                                       nullptr, nullptr);
  // The argument names no real program, so the result has to come from the system and not from
  // what is passed in.
  const std::string path = programPath("whatever");
  EXPECT_EQ(path, std::string(utf8, static_cast<size_t>(size)));
  EXPECT_EQ(path.substr(path.size() - 4), ".exe");
}

TEST(WindowsAppendFile, CreatesAppendsAndMayBeUnopenable) {
  ScratchDir dir;
  const std::string path = dir.path() + "/qx_out.log";
  {
    AppendFile log(path.c_str());
    ASSERT_TRUE(log.isOpen());
    log.write("first\r\n");
    // Another program that appends meanwhile is not overwritten.
    AppendFile other(path.c_str());
    other.write("other\r\n");
    // This log last wrote up to offset 7, the length of "first" and its line end. Writing on from
    // there would destroy the other program's line, so the text must go to the end the file has
    // now.
    log.write("more\r\n");
  }
  {
    // The first log is closed by now; opening the file again must keep what is there, and an empty
    // write must add nothing.
    AppendFile log(path.c_str());
    log.write("second");
    log.write("");
    log.write("\r\n");
  }
  EXPECT_EQ(readFile(path), "first\r\nother\r\nmore\r\nsecond\r\n");
  // An empty name, a folder and a file in a missing folder cannot be opened as a log. Writing to
  // such a log must do no harm, and the check after the loop shows that the missing folder was not
  // created.
  for (const std::string& name : {std::string(), dir.path(), dir.path() + "/missing/qx_out.log"}) {
    SCOPED_TRACE(name);
    AppendFile log(name.c_str());
    EXPECT_FALSE(log.isOpen());
    log.write("lost");
  }
  EXPECT_EQ(GetFileAttributesW(test::wide(dir.path() + "/missing").c_str()),
            INVALID_FILE_ATTRIBUTES);
}

TEST(WindowsWriteFully, WritesEverythingAndTellsAVanishedReader) {
  ScratchDir dir;
  const std::string path = dir.path() + "/out.txt";
  // Binary mode keeps the C runtime from turning each line feed into two bytes, which would spoil
  // the comparison below.
  const int fd = _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_BINARY, 0666);
  ASSERT_GE(fd, 0);
  const std::string bytes(300000, 'x');
  EXPECT_TRUE(writeFully(fd, bytes.data(), bytes.size()));
  // Byte 0x1A is Ctrl+Z, an end-of-file mark in text mode; here it must arrive like any other
  // byte.
  EXPECT_TRUE(writeFully(fd, "\r\n\x1a", 3));
  _close(fd);
  EXPECT_EQ(readFile(path), bytes + "\r\n\x1a");

  int ends[2];
  ASSERT_EQ(_pipe(ends, 4096, _O_BINARY), 0);
  // With the reading end closed nobody can receive the bytes, and the failure must show as EPIPE.
  // errno is cleared before each call, so the value checked comes from that call.
  _close(ends[0]);
  errno = 0;
  EXPECT_FALSE(writeFully(ends[1], "lost", 4));
  EXPECT_EQ(errno, EPIPE);
  // The same call on a closed descriptor must give EBADF, so a caller can tell a vanished reader
  // from a bad descriptor.
  _close(ends[1]);
  errno = 0;
  EXPECT_FALSE(writeFully(ends[1], "lost", 4));
  EXPECT_EQ(errno, EBADF);
}

TEST(WindowsReplaceFileSystem, HoldsCreatesReplacesAndRefusesAsTheSystemSays) {
  ScratchDir dir;
  ReplaceFileSystem& fs = systemReplaceFileSystem();
  const std::string target = dir.path() + "/isi.txt", temporary = dir.path() + "/isi.txt.new";
  NativeFile held = 0;
  // A missing file (or folder on the way) holds nothing.
  EXPECT_EQ(fs.holdTarget(target, held), 0);
  EXPECT_EQ(held, kNoFile);
  EXPECT_EQ(fs.holdTarget(dir.path() + "/missing/isi.txt", held), 0);
  // The same missing folder that left nothing to hold is an error here, because there is no place
  // to create the file.
  EXPECT_EQ(fs.createNew(dir.path() + "/missing/isi.txt", kNoFile, held), ERROR_PATH_NOT_FOUND);
  // A folder, a device and a read-only file are refused (5); a file that
  // another program holds is in use (32).
  EXPECT_EQ(fs.holdTarget(dir.path(), held), ERROR_ACCESS_DENIED);
  EXPECT_EQ(fs.holdTarget("NUL", held), ERROR_ACCESS_DENIED);
  writeFile(target, "old");
  test::setReadOnly(target, true);
  EXPECT_EQ(fs.holdTarget(target, held), ERROR_ACCESS_DENIED);
  test::setReadOnly(target, false);
  {
    // Share mode 0 lets nobody else open the file. The end of this block waits for the other
    // process to finish, so the hold further down finds the file free.
    HeldFile other(target, 0);
    ASSERT_TRUE(other.holding());
    EXPECT_EQ(fs.holdTarget(target, held), ERROR_SHARING_VIOLATION);
  }

  // Held: readers may come, writers may not; the new file replaces it whole.
  ASSERT_EQ(fs.holdTarget(target, held), 0);
  ASSERT_NE(held, kNoFile);
  EXPECT_EQ(readFile(target), "old");
  // This open shares both reading and writing, so the refusal comes from the hold on the target
  // and not from its own share mode.
  HANDLE writer =
      CreateFileW(test::wide(target).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  NativeFile created = kNoFile;
  ASSERT_EQ(fs.createNew(temporary, held, created), 0);
  NativeFile again = kNoFile;
  // A name already taken has its own result, kExists, and the file made by the first call is left
  // alone.
  EXPECT_EQ(fs.createNew(temporary, held, again), ReplaceFileSystem::kExists);
  size_t written = 0;
  EXPECT_EQ(fs.writeAll(created, "new contents", 12, written), 0);
  EXPECT_EQ(written, 12u);
  EXPECT_EQ(fs.close(created), 0);
  fs.releaseTarget(held);
  EXPECT_EQ(fs.replace(temporary, target), 0);
  EXPECT_EQ(readFile(target), "new contents");
  EXPECT_EQ(readFile(temporary), "<missing>");
  // The first replace moved the temporary away, so a second one has no source and must fail.
  EXPECT_NE(fs.replace(temporary, target), 0);
  EXPECT_EQ(fs.processId(), GetCurrentProcessId());

  writeFile(temporary, "left over");
  fs.remove(temporary);
  EXPECT_EQ(readFile(temporary), "<missing>");
  writeFile(temporary, "left over");
  // The value is arbitrary. removeFileNow must leave it in place, so that a caller can clean up
  // and still report the error that came before.
  SetLastError(1234);
  removeFileNow(temporary.c_str());
  EXPECT_EQ(GetLastError(), 1234u);
  EXPECT_EQ(readFile(temporary), "<missing>");
}

// A temporary is held from its creation to its replace, so the removal of
// stale temporaries (an open that shares nothing) never takes it; once its
// run has let it go it is removed, and what is no file to remove stays.
TEST(WindowsReplaceFileSystem, StaleTemporariesGoHeldOnesStay) {
  ScratchDir dir;
  ReplaceFileSystem& fs = systemReplaceFileSystem();
  const std::string target = dir.path() + "/isi.txt";
  const std::string temporary = dir.path() + "/.isi.txt.vorlix-1-ab.tmp";
  NativeFile created = kNoFile;
  ASSERT_EQ(fs.createNew(temporary, kNoFile, created), 0);
  EXPECT_FALSE(fs.removeIfUnheld(temporary));
  size_t written = 0;
  EXPECT_EQ(fs.writeAll(created, "new", 3, written), 0);
  // The second hold is taken before the first handle is closed. In the other order there would be
  // a moment when removeIfUnheld could take the file.
  const NativeFile kept = fs.keepHeld(created);
  ASSERT_NE(kept, kNoFile);
  EXPECT_EQ(fs.close(created), 0);
  EXPECT_FALSE(fs.removeIfUnheld(temporary));
  EXPECT_EQ(fs.replace(temporary, target), 0);  // moved while still held
  fs.releaseTarget(kept);
  EXPECT_EQ(readFile(target), "new");

  writeFile(temporary, "left by a killed run");
  const std::string readOnly = dir.path() + "/.other.vorlix-1-cd.tmp";
  writeFile(readOnly, "read-only");
  test::setReadOnly(readOnly, true);
  ASSERT_TRUE(CreateDirectoryW(test::wide(dir.path() + "/.dir.vorlix-1-ef.tmp").c_str(), nullptr));
  std::vector<std::string> names;
  ASSERT_TRUE(fs.listDirectory(dir.path(), names));
  // The system promises no order for a listing. Sorted by byte, names that begin with a dot come
  // before letters, so isi.txt is last; "." and ".." are part of this listing.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{".", "..", ".dir.vorlix-1-ef.tmp", ".isi.txt.vorlix-1-ab.tmp",
                                      ".other.vorlix-1-cd.tmp", "isi.txt"}));
  EXPECT_TRUE(fs.removeIfUnheld(temporary));
  EXPECT_EQ(readFile(temporary), "<missing>");
  // The read-only file and the folder have names like a stale temporary, but both must be refused.
  EXPECT_FALSE(fs.removeIfUnheld(readOnly));
  EXPECT_FALSE(fs.removeIfUnheld(dir.path() + "/.dir.vorlix-1-ef.tmp"));
  test::setReadOnly(readOnly, false);
  EXPECT_NE(fs.randomBits(), fs.randomBits());
}

}  // namespace
}  // namespace vorlix

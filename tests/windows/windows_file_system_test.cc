// The Windows file layer against the real (wine's or Windows') file system:
// share modes and error 32 from another process, the read-only fallback,
// create that never empties a held file, erase that refuses read-only and held
// files, 64-bit offsets and UTF-16 names.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/windows/file_layer_windows.h"
#include "windows_test_support.h"

namespace vorlix {
namespace {

using test::HeldFile;
using test::ScratchDir;

class WindowsFileSystemTest : public ::testing::Test {
 protected:
  ScratchDir dir_;
  FileSystem& fs_ = windowsFileSystem();
  std::string path(const std::string& name) const { return dir_.path() + "/" + name; }
};

std::string readBack(File& f) {
  int err = 0;
  int64_t size = f.size(&err);
  std::string s(static_cast<size_t>(size > 0 ? size : 0), '\0');
  s.resize(f.readAt(0, s.data(), s.size(), &err));
  return s;
}

TEST_F(WindowsFileSystemTest, SystemCodesForMissingFilesDirectoriesAndFolders) {
  struct Case {
    const char* name;
    int code;
  } cases[] = {
      {"missing.dbf", ERROR_FILE_NOT_FOUND},        // 2
      {"nodir/missing.dbf", ERROR_PATH_NOT_FOUND},  // 3
      {"sub", ERROR_ACCESS_DENIED},                 // 5: a folder
  };
  CreateDirectoryW(test::wide(path("sub")).c_str(), nullptr);
  for (const Case& c : cases) {
    int err = 0;
    EXPECT_EQ(fs_.open(path(c.name), Access::ReadWrite, Sharing::Exclusive, true, err), nullptr)
        << c.name;
    EXPECT_EQ(err, c.code) << c.name;
  }
  int err = 0;
  EXPECT_EQ(fs_.create(path("nodir/isi.txt"), err), nullptr);
  EXPECT_EQ(err, ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(fs_.create(path("sub"), err), nullptr);
  EXPECT_EQ(err, ERROR_ACCESS_DENIED);
}

// Two opens in the same process meet the same share rules as two programs;
// the case of a second program is below.
TEST_F(WindowsFileSystemTest, ShareModesDecideWhoElseMayOpen) {
  struct Case {
    Access firstAccess;
    Sharing first;
    Access secondAccess;
    Sharing second;
    bool secondOpens;
  } cases[] = {
      {Access::ReadWrite, Sharing::Exclusive, Access::ReadOnly, Sharing::Shared, false},
      {Access::ReadOnly, Sharing::Exclusive, Access::ReadOnly, Sharing::Shared, false},
      {Access::ReadWrite, Sharing::DenyWrite, Access::ReadOnly, Sharing::Shared, true},
      {Access::ReadWrite, Sharing::DenyWrite, Access::ReadOnly, Sharing::DenyWrite, false},
      {Access::ReadOnly, Sharing::DenyWrite, Access::ReadOnly, Sharing::DenyWrite, true},
      {Access::ReadOnly, Sharing::DenyWrite, Access::ReadWrite, Sharing::Shared, false},
      {Access::ReadWrite, Sharing::Shared, Access::ReadWrite, Sharing::Shared, true},
      {Access::ReadOnly, Sharing::Shared, Access::ReadWrite, Sharing::Exclusive, false},
  };
  test::writeFile(path("t.dbf"), "table");
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(i++);
    int err = 0;
    auto first = fs_.open(path("t.dbf"), c.firstAccess, c.first, false, err);
    ASSERT_NE(first, nullptr);
    auto second = fs_.open(path("t.dbf"), c.secondAccess, c.second, false, err);
    EXPECT_EQ(second != nullptr, c.secondOpens);
    EXPECT_EQ(err, c.secondOpens ? 0 : ERROR_SHARING_VIOLATION);
  }
}

TEST_F(WindowsFileSystemTest, TableHeldByAnotherProcessIsInUse) {
  test::writeFile(path("core.dbf"), "held");
  HeldFile holder(path("core.dbf"), 0);
  ASSERT_TRUE(holder.holding());
  int err = 0;
  EXPECT_EQ(fs_.open(path("core.dbf"), Access::ReadWrite, Sharing::Exclusive, true, err), nullptr);
  EXPECT_EQ(err, ERROR_SHARING_VIOLATION);
  EXPECT_EQ(fs_.open(path("core.dbf"), Access::ReadOnly, Sharing::Shared, true, err), nullptr);
  EXPECT_EQ(err, ERROR_SHARING_VIOLATION);
  EXPECT_TRUE(fs_.exists(path("core.dbf")));  // there, only held
  holder.release();
  EXPECT_NE(fs_.open(path("core.dbf"), Access::ReadWrite, Sharing::Exclusive, true, err), nullptr);
}

TEST_F(WindowsFileSystemTest, ReadOnlyFileOpensForReadingOnlyAndKeepsWritersOut) {
  test::writeFile(path("au.dbf"), "authors");
  test::setReadOnly(path("au.dbf"), true);
  int err = 0;
  EXPECT_EQ(fs_.open(path("au.dbf"), Access::ReadWrite, Sharing::Exclusive, false, err), nullptr);
  EXPECT_EQ(err, ERROR_ACCESS_DENIED);

  auto f = fs_.open(path("au.dbf"), Access::ReadWrite, Sharing::Exclusive, true, err);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(err, 0);
  EXPECT_TRUE(f->readOnlyFallback());
  EXPECT_EQ(readBack(*f), "authors");
  EXPECT_FALSE(f->write("x", 1));
  // Other readers may come in (a second vorlix on the same read-only table).
  EXPECT_NE(fs_.open(path("au.dbf"), Access::ReadOnly, Sharing::DenyWrite, false, err), nullptr);
  EXPECT_NE(fs_.open(path("au.dbf"), Access::ReadOnly, Sharing::Shared, false, err), nullptr);
  f.reset();
  test::setReadOnly(path("au.dbf"), false);
  EXPECT_EQ(test::readFile(path("au.dbf")), "authors");
}

TEST_F(WindowsFileSystemTest, CreateNeverEmptiesAFileAnotherProgramHolds) {
  // Whatever the holder lets others do, the file keeps its contents.
  for (DWORD share : {DWORD{0}, DWORD{FILE_SHARE_READ}, DWORD{FILE_SHARE_READ | FILE_SHARE_WRITE},
                      DWORD{FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE}}) {
    SCOPED_TRACE(share);
    test::writeFile(path("isi.txt"), "earlier output");
    HeldFile holder(path("isi.txt"), share);
    ASSERT_TRUE(holder.holding());
    int err = 0;
    EXPECT_EQ(fs_.create(path("isi.txt"), err), nullptr);
    EXPECT_EQ(err, ERROR_SHARING_VIOLATION);
    holder.release();
    EXPECT_EQ(test::readFile(path("isi.txt")), "earlier output");
  }
}

TEST_F(WindowsFileSystemTest, CreateEmptiesAnOldFileMakesANewOneRefusesAReadOnlyOne) {
  int err = 0;
  auto fresh = fs_.create(path("new.txt"), err);
  ASSERT_NE(fresh, nullptr);
  EXPECT_TRUE(fresh->write("abc", 3));
  fresh.reset();
  EXPECT_EQ(test::readFile(path("new.txt")), "abc");

  test::writeFile(path("old.txt"), "a much longer earlier text");
  auto old = fs_.create(path("old.txt"), err);
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(old->size(&err), 0);
  EXPECT_TRUE(old->write("\x1a", 1));
  // Created with no sharing: nobody else may even read it meanwhile.
  EXPECT_EQ(fs_.open(path("old.txt"), Access::ReadOnly, Sharing::Shared, false, err), nullptr);
  EXPECT_EQ(err, ERROR_SHARING_VIOLATION);
  old.reset();
  EXPECT_EQ(test::readFile(path("old.txt")), "\x1a");

  test::writeFile(path("ro.txt"), "keep");
  test::setReadOnly(path("ro.txt"), true);
  EXPECT_EQ(fs_.create(path("ro.txt"), err), nullptr);
  EXPECT_EQ(err, ERROR_ACCESS_DENIED);
  test::setReadOnly(path("ro.txt"), false);
  EXPECT_EQ(test::readFile(path("ro.txt")), "keep");
}

TEST_F(WindowsFileSystemTest, EraseRefusesReadOnlyAndHeldFiles) {
  test::writeFile(path("ro.txt"), "keep");
  test::setReadOnly(path("ro.txt"), true);
  EXPECT_FALSE(fs_.erase(path("ro.txt")));
  test::setReadOnly(path("ro.txt"), false);
  EXPECT_EQ(test::readFile(path("ro.txt")), "keep");

  // Held by another program, even one that allows deleting.
  for (DWORD share : {DWORD{0}, DWORD{FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE}}) {
    test::writeFile(path("held.txt"), "keep");
    HeldFile holder(path("held.txt"), share);
    ASSERT_TRUE(holder.holding());
    EXPECT_FALSE(fs_.erase(path("held.txt"))) << share;
    holder.release();
    EXPECT_EQ(test::readFile(path("held.txt")), "keep");
  }

  EXPECT_TRUE(fs_.erase(path("held.txt")));
  EXPECT_FALSE(fs_.exists(path("held.txt")));
  EXPECT_FALSE(fs_.erase(path("held.txt")));  // no longer there
  CreateDirectoryW(test::wide(path("sub")).c_str(), nullptr);
  EXPECT_FALSE(fs_.erase(path("sub")));
}

TEST_F(WindowsFileSystemTest, ExistsMeansAFileNotAFolderNorADevice) {
  test::writeFile(path("x.dbf"), "x");
  CreateDirectoryW(test::wide(path("sub")).c_str(), nullptr);
  EXPECT_TRUE(fs_.exists(path("x.dbf")));
  EXPECT_FALSE(fs_.exists(path("sub")));
  EXPECT_FALSE(fs_.exists(path("missing.dbf")));
  EXPECT_FALSE(fs_.exists("NUL"));
  EXPECT_FALSE(fs_.exists("CON"));
}

// Reads name their offset and never move the write position; offsets past
// 4 GiB work (the file is sparse where the system allows it).
TEST_F(WindowsFileSystemTest, SixtyFourBitOffsetsAndAWritePositionOfItsOwn) {
  int err = 0;
  auto f = fs_.create(path("big.dbf"), err);
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(f->write("abc", 3));
  char buf[8] = {};
  EXPECT_EQ(f->readAt(0, buf, 2, &err), 2u);
  ASSERT_TRUE(f->write("def", 3));
  EXPECT_EQ(readBack(*f), "abcdef");

  test::makeSparse(path("big.dbf"));
  const uint64_t fourGiB = uint64_t{1} << 32;
  ASSERT_TRUE(f->seek(fourGiB - 2));
  ASSERT_TRUE(f->write("WXYZ", 4));  // across the 4 GiB boundary
  ASSERT_TRUE(f->seek(5 * (uint64_t{1} << 30)));
  ASSERT_TRUE(f->write("END", 3));
  EXPECT_EQ(f->size(&err), static_cast<int64_t>(5 * (uint64_t{1} << 30) + 3));
  std::memset(buf, 0, sizeof buf);
  EXPECT_EQ(f->readAt(fourGiB - 2, buf, 4, &err), 4u);
  EXPECT_EQ(std::string(buf, 4), "WXYZ");
  EXPECT_EQ(f->readAt(5 * (uint64_t{1} << 30), buf, 8, &err), 3u);  // short at the end
  EXPECT_EQ(std::string(buf, 3), "END");
  err = 0;
  EXPECT_EQ(f->readAt(6 * (uint64_t{1} << 30), buf, 8, &err), 0u);  // past the end
  EXPECT_EQ(err, 0);
  f.reset();
  EXPECT_TRUE(fs_.erase(path("big.dbf")));
}

TEST_F(WindowsFileSystemTest, NamesAreUtf8OrElseTheAnsiCodePage) {
  // "tëst ü.dbf" in UTF-8 is the UTF-16 name the system shows.
  const std::string utf8 = "t\xC3\xABst \xC3\xBC.dbf";
  int err = 0;
  auto f = fs_.create(path(utf8), err);
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(f->write("u", 1));
  f.reset();
  EXPECT_EQ(test::namesIn(dir_.path()), std::vector<std::wstring>{L"t\u00EBst \u00FC.dbf"});
  EXPECT_TRUE(fs_.exists(path(utf8)));
  EXPECT_NE(fs_.open(path(utf8), Access::ReadOnly, Sharing::Shared, false, err), nullptr);

  // Not UTF-8: the bytes are read in the ANSI code page, as CreateFileA would.
  const std::string ansi = "t\xEBst \xFC.dbf";
  std::wstring wide;
  ASSERT_TRUE(widePath(ansi, wide));
  wchar_t expected[32] = {};
  MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), expected, 31);
  EXPECT_EQ(wide, expected);
  if (GetACP() == 1252) {
    EXPECT_TRUE(fs_.exists(path(ansi)));  // the same file as above
  }

  // Both separators; a NUL inside a name is refused, not cut short.
  EXPECT_TRUE(widePath("a/b\\c", wide));
  EXPECT_EQ(wide, L"a\\b\\c");
  EXPECT_FALSE(
      fs_.open(path(std::string("t\0x.dbf", 7)), Access::ReadOnly, Sharing::Shared, false, err));
  EXPECT_EQ(err, ERROR_INVALID_NAME);
}

}  // namespace
}  // namespace vorlix

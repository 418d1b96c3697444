// Hostile tables and memo files: inputs made to exhaust the readers, each
// of which once made them misbehave. Every one must end in the readers' own
// error, with a bounded amount of memory and time.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "dbf/dbf_table.h"
#include "dbf/memo_file.h"
#include "support/dbf_writer.h"
#include "support/fake_file_system.h"
#include "support/fake_launcher.h"
#include "support/memo_writer.h"
#include "support/program_run.h"
#include "support/sanitizers.h"

namespace vorlix {
namespace {

using testing::DbfWriter;
using testing::FakeLauncher;
using testing::le16;
using testing::le32;
using testing::MemoWriter;

// The tables and memo files of these tests are held in memory.
class HostileInput : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return "/tables/" + name; }

  // A table t.dbf of one 4-byte memo field whose single record refers to
  // `block`, beside the FPT file `memo`.
  std::unique_ptr<DbfTable> fptTable(const MemoWriter& memo, uint32_t block) {
    DbfWriter t;
    t.version = 0x30;
    t.tableFlags = 2;
    t.field("AB", 'M', 4);
    t.record(" " + le32(block));
    fs_.put(path("t.dbf"), t.bytes());
    fs_.put(path("t.fpt"), memo.bytes());
    int os = 0;
    auto file = fs_.open(path("t.dbf"), Access::ReadWrite, Sharing::Exclusive, true, os);
    if (!file) return nullptr;
    auto table =
        DbfTable::load(std::move(file), path("t.dbf"), false, false, {fs_, launcher_, options_});
    if (table) table->finishOpen();
    return table;
  }

  testing::FakeFileSystem fs_;
  FixedTableOptions options_;
  FakeLauncher launcher_;
};

// A value count in the array form: 16 bits.
std::string taggedArray(uint16_t n, const std::string& items) { return le16(n) + items; }

// Typed contents whose values each take a byte or less of the file: a few
// hundred kilobytes of nested arrays of empty items decode to hundreds of
// thousands of values, each far larger than its byte. Decoding stops at the
// limit on values a memo may hold and reports the contents as corrupt, as
// for memory that cannot be had.
TEST_F(HostileInput, TypedContentsBeyondTheValueLimitAreCorrupt) {
  // Five arrays of 65,535 empty items: 327,681 values from 327,693 bytes.
  std::string inner = "\x0c" + taggedArray(65535, std::string(65535, '\0'));
  std::string outer = taggedArray(5, inner + inner + inner + inner + inner);
  MemoWriter memo = MemoWriter::fpt(64);
  uint32_t block = memo.addFptBlock(1002, outer);
  auto t = fptTable(memo, block);
  ASSERT_NE(t, nullptr);
  t->position(1);
  Value v;
  EXPECT_TRUE(t->getValue(1, v));
  EXPECT_TRUE(v.isNone());
  ASSERT_EQ(launcher_.launched.size(), 1u);
  EXPECT_EQ(launcher_.launched[0].genCode, 32);
  EXPECT_EQ(launcher_.launched[0].subCode, 1012);
  EXPECT_EQ(launcher_.launched[0].filename, path("t.fpt"));
  EXPECT_FALSE(launcher_.launched[0].canRetry);
  EXPECT_FALSE(launcher_.launched[0].canDefault);
}

// Just below the limit the same form decodes in full.
TEST_F(HostileInput, TypedContentsUpToTheLimitDecode) {
  std::string inner = "\x0c" + taggedArray(65535, std::string(65535, '\0'));
  std::string outer = taggedArray(3, inner + inner + inner);
  MemoWriter memo = MemoWriter::fpt(64);
  uint32_t block = memo.addFptBlock(1002, outer);
  auto t = fptTable(memo, block);
  ASSERT_NE(t, nullptr);
  t->position(1);
  Value v;
  ASSERT_TRUE(t->getValue(1, v));
  ASSERT_EQ(v.kind, Value::Kind::Array);
  ASSERT_EQ(v.array->size(), 3u);
  EXPECT_EQ((*v.array)[2].array->size(), 65535u);
  EXPECT_TRUE(launcher_.launched.empty());
}

// A memo larger than the memory the program may take: its text is read, and
// the copy that becomes the value cannot be made. That is the memo error for
// data that could not be had, not the end of the process.
TEST(HostileRun, AMemoLargerThanMemoryIsReportedNotFatal) {
#if defined(_WIN32)
  GTEST_SKIP() << "the limit on the address space is set with the POSIX shell's ulimit";
#endif
  if (testing::kAddressSanitizer || testing::kThreadSanitizer)
    GTEST_SKIP() << "a limit on the address space does not work under a sanitizer's allocator";
  std::string dir = testing::makeScratchDir("hostile-run");
  DbfWriter core, au, cs, cr;
  core.field("NR", 'C', 2);
  for (const char* f :
       {"TI", "SO", "LA", "DT", "PU", "SN", "J9", "PD", "PY", "VL", "IS", "BP", "EP", "PG"})
    core.field(f, 'C', 4);
  core.field("TC", 'N', 4);
  core.row({"A1"});
  au.version = 0x83;
  au.field("NR", 'C', 2).field("AU", 'M', 10);
  au.row({"A1", testing::asciiReference(1)});
  cs.field("NR", 'C', 2).field("CSNR", 'N', 4).field("CS", 'C', 4);
  cr.field("NR", 'C', 2).field("CR", 'C', 4);
  core.write(dir + "/core.dbf");
  au.write(dir + "/au.dbf");
  cs.write(dir + "/cs.dbf");
  cr.write(dir + "/cr.dbf");
  // Block 1 holds 300 MB of zero bytes without an end mark (a sparse file).
  MemoWriter::dbt().write(dir + "/au.dbt");
  std::filesystem::resize_file(dir + "/au.dbt", 512 + (300 << 20));

  // 450 MB of address space: room for the text once, not twice.
  testing::RunResult r = testing::runProgram(
      dir, "", {"-c", "ulimit -v 460800 && exec '" + testing::programPath() + "'"}, {}, "/bin/sh");
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "\r\nError DBFNTX/1012  Corruption detected: au.dbt\r\nCalled from VORLIX(22)  ");
  EXPECT_EQ(testing::readFile(dir + "/isi.txt"), "\r\n\r\nPT J\x1a");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vorlix

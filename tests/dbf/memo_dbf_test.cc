// Memo files through DbfTable: tables written by python3-dbf and by the
// tests' own writers, and the memo variant of the sample database converted
// by the built program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "dbf/dbf_table.h"
#include "dbf/memo_file.h"
#include "support/dbf_writer.h"
#include "support/fake_launcher.h"
#include "support/fd_check.h"
#include "support/memo_writer.h"
#include "support/program_run.h"

namespace vorlix {
namespace {

using testing::DbfWriter;
using testing::FakeLauncher;
using testing::MemoWriter;

const char* const kPython = "/usr/bin/python3";

// The import is tried in a child process with its output discarded, and exit status 0 means the
// module is there. The static local keeps the answer, so the interpreter starts once per test
// process however many tests ask.
bool havePythonDbf() {
  static const bool have =
      std::system((std::string(kPython) + " -c 'import dbf' >/dev/null 2>&1").c_str()) == 0;
  return have;
}

// Runs the table script of the tests with these arguments.
bool runTableScript(const std::string& args) {
  std::string cmd = std::string(kPython) + " '" +
                    testing::sourcePath("tests/support/memo_tables.py") + "' " + args;
  // The line goes through the shell, which is why callers put their own single quotes round each
  // path in `args`.
  return std::system(cmd.c_str()) == 0;
}

// These tests work on real files in a scratch directory, since the table script is another process
// and the tables are opened through the POSIX file system. Errors collect in launcher_, which a
// test clears itself when it looks at several cases.
class MemoDbfTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing::makeScratchDir("memo-dbf"); }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  // Opens a table as the work-area layer does; nullptr when the open fails.
  std::unique_ptr<DbfTable> open(const std::string& name) {
    int os = 0;
    auto file = posixFileSystem().open(path(name), Access::ReadWrite, Sharing::Exclusive, true, os);
    EXPECT_NE(file, nullptr) << name << ": os error " << os;
    if (!file) return nullptr;
    auto t = DbfTable::load(std::move(file), path(name), false, false,
                            {posixFileSystem(), launcher_, options_});
    // A failed load has already given null here; finishOpen is the second step of an open and
    // needs a table.
    if (t) t->finishOpen();
    return t;
  }

  // getValue reads from the current record, so the table is positioned first. Records and fields
  // both count from 1. A failed read marks the test as failed but still returns v, so the caller's
  // comparison runs too.
  Value get(DbfTable& t, uint32_t record, int field) {
    t.position(record);
    Value v;
    EXPECT_TRUE(t.getValue(field, v)) << "record " << record << " field " << field;
    return v;
  }

  std::string dir_;
  FixedTableOptions options_;
  FakeLauncher launcher_;
};

TEST_F(MemoDbfTest, TablesWrittenByPythonDbf) {
  if (!havePythonDbf()) GTEST_SKIP() << "python3-dbf is not installed";
  ASSERT_TRUE(runTableScript("fixtures '" + dir_ + "'"));
  struct Case {
    const char* table;
    MemoType type;
    // The length is that of the reference held in the record: 10 for a block number in ASCII
    // digits, 4 for a binary one. It does not follow from the memo type, as the two FPT tables
    // differ in it.
    uint32_t referenceLength;
  } cases[] = {
      {"db3.dbf", MemoType::Dbt, 10},
      {"clp.dbf", MemoType::Dbt, 10},
      {"fp.dbf", MemoType::Fpt, 10},
      {"vfpm.dbf", MemoType::Fpt, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    auto t = open(c.table);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->memoType(), c.type);
    ASSERT_EQ(t->fieldCount(), 2);
    EXPECT_EQ(t->fieldInfo(2).length, c.referenceLength);
    ASSERT_EQ(t->recordCount(), 4u);
    EXPECT_EQ(get(*t, 1, 2), Value::string("hello memo", true));
    EXPECT_EQ(get(*t, 2, 2), Value::string("", true));
    // 600 bytes do not fit in one 512-byte DBT block, so this text has to be read across a block
    // boundary.
    EXPECT_EQ(get(*t, 3, 2), Value::string(std::string(600, 'x'), true));
    EXPECT_EQ(get(*t, 4, 2), Value::string("caf\x82", true));
    // Past the last record the blank reference reads as the empty memo.
    t->setBlankRecord(5);
    Value v;
    EXPECT_TRUE(t->getValue(2, v));
    EXPECT_EQ(v, Value::string("", true));
  }
  // The launcher is not cleared between the tables, so this covers all four of them.
  EXPECT_TRUE(launcher_.launched.empty());
}

// python3-dbf leaves the memo flag of its extended-layout tables clear, so the
// table declares no memo file although it has a memo field.
TEST_F(MemoDbfTest, ExtendedLayoutWithoutMemoFlagIsRefused) {
  if (!havePythonDbf()) GTEST_SKIP() << "python3-dbf is not installed";
  ASSERT_TRUE(runTableScript("fixtures '" + dir_ + "'"));
  // The table file itself exists and opens, which open() checks, so the null comes from loading
  // the table.
  EXPECT_EQ(open("vfp.dbf"), nullptr);
  ASSERT_EQ(launcher_.launched.size(), 1u);
  const ErrorRecord& r = launcher_.launched[0];
  EXPECT_EQ(r.genCode, 21);
  EXPECT_EQ(r.subCode, 1056);
  // Without a memo type there is no memo extension to add, so the error carries the table's path
  // with its extension removed.
  EXPECT_EQ(r.filename, path("vfp"));
  EXPECT_FALSE(r.canRetry);
  EXPECT_FALSE(r.canDefault);
}

TEST_F(MemoDbfTest, OpenFailures) {
  struct Case {
    const char* what;
    uint8_t version;
    uint8_t type;
    uint8_t length;
    int subCode;
    std::string filename;
  } cases[] = {
      {"memo field, no memo type", 0x03, 'M', 10, 1056, "t"},
      {"long variant field, no memo type", 0x03, 'V', 6, 1056, "t"},
      {"DBT memo file missing", 0x83, 'M', 10, 1002, "t.dbt"},
      {"SMT memo file missing", 0xE5, 'M', 10, 1002, "t.smt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    launcher_.launched.clear();
    DbfWriter w;
    w.version = c.version;
    // No record is written: the open must fail on the field descriptors and the memo file alone,
    // before any value is read.
    w.field("NR", 'C', 4).field("AB", c.type, c.length);
    w.write(path("t.dbf"));
    EXPECT_EQ(open("t.dbf"), nullptr);
    ASSERT_EQ(launcher_.launched.size(), 1u);
    EXPECT_EQ(launcher_.launched[0].subCode, c.subCode);
    EXPECT_EQ(launcher_.launched[0].filename, path(c.filename));
    // Only the missing file (1002) can be answered with a default; a table that declares no memo
    // file (1056) cannot.
    EXPECT_EQ(launcher_.launched[0].canDefault, c.subCode == 1002);
  }
}

// SMT tables: memo fields take 10 bytes whatever their descriptor says; the
// same table also holds variant fields reaching into the memo file.
TEST_F(MemoDbfTest, SmtTableWithVariantFields) {
  MemoWriter memo = MemoWriter::smt(32);
  uint32_t text = memo.addRaw("smt memo text");
  uint32_t rest = memo.addRaw("-continued");
  ASSERT_TRUE(memo.write(path("t.smt")));

  DbfWriter w;
  w.version = 0xE5;
  w.field("AB", 'M', 4).field("VA", 'V', 10).field("VB", 'V', 4);
  // A long variant keeps its first 4 bytes in the field, then the block of the rest and the total
  // length: 4 for "head" plus 10 for "-continued" gives 14.
  std::string vLong = "head" + testing::le32(rest) + testing::le16(14);
  w.record(" " + testing::smtReference(1, 13, text) + vLong + testing::le32(77));
  // Ten blanks are a reference to no memo. The variant's marker 2 is a length that fits in the
  // field, so "ab" is read from the record and the memo file is not used.
  w.record(" " + std::string(10, ' ') + "ab" + std::string(6, '\0') + testing::le16(2) +
           testing::le32(static_cast<uint32_t>(-5)));
  w.write(path("t.dbf"));

  auto t = open("t.dbf");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->fieldInfo(1).length, 10u);
  EXPECT_EQ(get(*t, 1, 1), Value::string("smt memo text", true));
  EXPECT_EQ(get(*t, 1, 2), Value::string("head-continued"));
  EXPECT_EQ(get(*t, 1, 3), Value::number(int64_t{77}, 10));
  EXPECT_EQ(get(*t, 2, 1), Value::string("", true));
  EXPECT_EQ(get(*t, 2, 2), Value::string("ab"));
  EXPECT_EQ(get(*t, 2, 3), Value::number(int64_t{-5}, 10));
  EXPECT_TRUE(launcher_.launched.empty());
}

TEST_F(MemoDbfTest, FptTableWithTypedBlocks) {
  MemoWriter memo = MemoWriter::fpt(64);
  uint32_t text = memo.addFptBlock(1, "fox text");
  // The explicit length is needed because the data starts with a NUL, at which a plain literal
  // would end.
  uint32_t picture = memo.addFptBlock(0, std::string("\x00\xFF", 2));
  uint32_t bad = memo.addFptBlock(2, testing::item14::raw(99, ""));
  ASSERT_TRUE(memo.write(path("t.fpt")));

  DbfWriter w;
  w.version = 0x30;
  w.tableFlags = 2;
  w.field("AB", 'M', 4).field("PI", 'P', 4).field("WI", 0x1C, 4);
  w.record(" " + testing::le32(text) + testing::le32(picture) + testing::le32(0));
  w.record(" " + testing::le32(bad) + testing::le32(0) + testing::le32(0));
  w.write(path("t.dbf"));

  auto t = open("t.dbf");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(get(*t, 1, 1), Value::string("fox text", true));
  EXPECT_EQ(get(*t, 1, 2), Value::string(std::string("\x00\xFF", 2)));
  EXPECT_EQ(get(*t, 1, 3), Value::string("", true));
  // Checked before record 2 is read, so that the count of one below belongs to the corrupt block
  // alone.
  EXPECT_TRUE(launcher_.launched.empty());
  // Corrupt contents: raised once, naming the memo file; the value is none.
  EXPECT_EQ(get(*t, 2, 1), Value::none());
  ASSERT_EQ(launcher_.launched.size(), 1u);
  EXPECT_EQ(launcher_.launched[0].subCode, 1012);
  EXPECT_EQ(launcher_.launched[0].filename, path("t.fpt"));
}

// The sample database with its long texts in memo files converts to the same
// isi.txt as the plain one, for every writer style.
TEST(MemoSampleRun, MemoTablesConvertLikeThePlainSample) {
  if (!havePythonDbf()) GTEST_SKIP() << "python3-dbf is not installed";
  std::string expected = testing::readFile(testing::sourcePath("examples/sample/expected_isi.txt"));
  for (const char* kind : {"db3", "clp", "fp", "vfp"}) {
    SCOPED_TRACE(kind);
    std::string dir = testing::makeScratchDir(std::string("memo-sample-") + kind);
    ASSERT_TRUE(runTableScript("sample '" + testing::sourcePath("examples/sample") + "' '" + dir +
                               "' " + kind));
    // Taken after the script has written the tables and before the program runs, so that
    // inputProblems can tell whether the conversion changed its inputs.
    testing::FileSnapshot before = testing::snapshotInputs(dir);
    testing::RunResult r = testing::runProgram(dir);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(testing::readFile(dir + "/isi.txt"), expected);
    EXPECT_EQ(testing::inputProblems(dir, before), "");
    std::filesystem::remove_all(dir);
  }
}

}  // namespace
}  // namespace vorlix

// Failing files: the test file system, over the test's directory, injects
// faults through the file layer's interface (short reads, read errors, a file cut short after it
// was opened, an unknown size, a full disk, write errors, a failed create), driven under the table
// reader, the memo reader, the output channel and whole conversions. The reports must be the
// readers' own errors with the right codes and flags; a failed write to isi.txt is not reported at
// all; and nothing is left open, locked or changed afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "conversion/vorlix.h"
#include "runtime/console/console.h"
#include "runtime/console/stream_driver.h"
#include "runtime/data/work_areas.h"
#include "runtime/output.h"
#include "runtime/runtime.h"
#include "support/dbf_writer.h"
#include "support/fake_file_system.h"
#include "support/fake_launcher.h"
#include "support/fd_check.h"
#include "support/memo_writer.h"
#include "support/program_run.h"

namespace vorlix {
namespace {

using testing::DbfWriter;
using testing::FakeFileSystem;
using testing::FakeLauncher;
using testing::Fault;
using testing::MemoWriter;

// The parts of an error record a fault decides.
struct Expected {
  int genCode, subCode;
  std::string filename;
  int osCode;
  bool canRetry, canDefault;
};

std::string describeRecord(const ErrorRecord& r) {
  return std::to_string(r.genCode) + "/" + std::to_string(r.subCode) + " " + r.filename + " os " +
         std::to_string(r.osCode) + (r.canRetry ? " retry" : "") + (r.canDefault ? " default" : "");
}
std::string describeRecord(const Expected& e) {
  ErrorRecord r;
  r.genCode = e.genCode;
  r.subCode = e.subCode;
  r.filename = e.filename;
  r.osCode = e.osCode;
  r.canRetry = e.canRetry;
  r.canDefault = e.canDefault;
  return describeRecord(r);
}

// Table and memo reads ---------------------------------------------------------

enum class Memo { Dbt, Fpt };

// t.dbf: NR C(4) and AB M(10), three records whose memos are "one", 600 x's
// (longer than a DBT piece) and "three". The header is 97 bytes and a record
// 15, so record n starts at 97 + 15 (n - 1): 97, 112, 127.
constexpr uint64_t kRecord2 = 112;
// The FPT file has 64-byte blocks after its 512-byte header: the first
// memo's block header is at 512 and its data at 520.
constexpr uint64_t kFirstFptBlock = 512;

void writeTable(const std::string& dir, Memo memo, std::optional<uint32_t> headerCount) {
  DbfWriter t;
  t.version = memo == Memo::Dbt ? 0x83 : 0xF5;
  t.headerCount = headerCount;
  t.field("NR", 'C', 4).field("AB", 'M', 10);
  const std::vector<std::string> texts = {"one", std::string(600, 'x'), "three"};
  if (memo == Memo::Dbt) {
    MemoWriter m = MemoWriter::dbt();
    for (size_t i = 0; i < texts.size(); ++i)
      t.row({std::to_string(i + 1), testing::asciiReference(m.addDbtText(texts[i]))});
    ASSERT_TRUE(m.write(dir + "/t.dbt"));
  } else {
    MemoWriter m = MemoWriter::fpt(64);
    for (size_t i = 0; i < texts.size(); ++i)
      t.row({std::to_string(i + 1), testing::asciiReference(m.addFptBlock(1, texts[i]))});
    ASSERT_TRUE(m.write(dir + "/t.fpt"));
  }
  t.write(dir + "/t.dbf");
}

struct ReadCase {
  const char* name;
  Memo memo;
  std::vector<Fault> faults;
  std::deque<Answer> answers;
  std::vector<Expected> errors;
  // Each record as read: "NR|memo text", "none" for a memo that reads as no
  // value, "fail" when the record cannot be read; empty when the table
  // does not open.
  std::vector<std::string> records;
  std::optional<uint32_t> headerCount = std::nullopt;
};

// Test names show the case's name.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

const std::string kLong(600, 'x');
const std::vector<std::string> kAllRecords = {"1|one", "2|" + kLong, "3|three"};

std::string show(DbfTable& t, int field) {
  Value v;
  if (!t.getValue(field, v)) return "fail";
  if (v.isNone()) return "none";
  if (!v.isText()) return describe(v);
  std::string s = v.text;
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

class TableReadFault : public ::testing::TestWithParam<ReadCase> {
 protected:
  void SetUp() override { dir = testing::makeScratchDir("fault-read"); }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string dir;
};

// The table and memo readers straight on the faulty files, without the
// work areas' read-ahead, so every read of the readers meets the faults as
// they issue it.
TEST_P(TableReadFault, ReportsTheReadersOwnErrors) {
  const ReadCase& c = GetParam();
  writeTable(dir, c.memo, c.headerCount);
  testing::FileSnapshot before = testing::snapshotInputs(dir);
  int descriptors = testing::openDescriptorCount();

  FakeFileSystem fs(dir, c.faults);
  FakeLauncher launcher;
  launcher.answers = c.answers;
  launcher.onRetry = [&fs] { fs.recover(); };
  FixedTableOptions options;
  std::vector<std::string> records;
  {
    int os = 0;
    std::unique_ptr<File> file = fs.open("t.dbf", Access::ReadWrite, Sharing::Exclusive, true, os);
    ASSERT_TRUE(file);
    std::unique_ptr<DbfTable> t =
        DbfTable::load(std::move(file), "t.dbf", false, false, {fs, launcher, options});
    if (t) {
      t->finishOpen();
      fs.armLate();
      // (At most a few: a count taken from a hostile header must not make
      // the test read billions of records.)
      uint32_t count = std::min<uint32_t>(t->recordCount(), 10);
      for (uint32_t n = 1; n <= count; ++n) {
        t->position(n);
        std::string nr = show(*t, 1);
        records.push_back(nr == "fail" ? nr : nr + "|" + show(*t, 2));
      }
      // Past the end there is nothing to read, whatever the faults.
      t->setBlankRecord(t->recordCount() + 1);
      EXPECT_EQ(show(*t, 1), "");
    }
  }
  EXPECT_EQ(records, c.records);

  std::vector<std::string> got, want;
  for (const ErrorRecord& r : launcher.launched) {
    EXPECT_EQ(r.subSystem, "DBFNTX");
    got.push_back(describeRecord(r));
  }
  for (const Expected& e : c.errors) want.push_back(describeRecord(e));
  EXPECT_EQ(got, want);

  EXPECT_EQ(fs.openFiles(), 0);
  EXPECT_EQ(testing::openDescriptorCount(), descriptors);
  EXPECT_EQ(testing::inputProblems(dir, before), "");
}

Fault fault(Fault::Kind kind, const char* file, uint64_t at, uint64_t end = UINT64_MAX) {
  return Fault{kind, file, at, end};
}
Fault transient(Fault f) {
  f.transient = true;
  return f;
}
Fault late(Fault f) {
  f.late = true;
  return f;
}
// Passes the first `skip` reads it would harm, then harms `times` of them.
Fault skipping(Fault f, int skip, int times) {
  f.skip = skip;
  f.times = times;
  return f;
}

const Fault::Kind kShort = Fault::ShortRead, kError = Fault::ReadError;
constexpr uint64_t kRecord3 = kRecord2 + 15;
const Expected kTableReadError{23, 1010, "t.dbf", kOsReadFault, false, false};
const Expected kTableShort{23, 1010, "t.dbf", 0, false, false};

INSTANTIATE_TEST_SUITE_P(
    Faults, TableReadFault,
    ::testing::Values(
        // The header: Read error with Retry and Default; Retry reads again.
        ReadCase{"header_short_until_retried",
                 Memo::Dbt,
                 {transient(fault(kShort, "t.dbf", 16))},
                 {Answer::Retry},
                 {{23, 1010, "t.dbf", 0, true, true}},
                 kAllRecords},
        ReadCase{"header_read_error_default",
                 Memo::Dbt,
                 {fault(kError, "t.dbf", 0)},
                 {},
                 {{23, 1010, "t.dbf", kOsReadFault, true, true}},
                 {}},
        ReadCase{"header_read_error_retried_then_default",
                 Memo::Dbt,
                 {fault(kError, "t.dbf", 0)},
                 {Answer::Retry},
                 {{23, 1010, "t.dbf", kOsReadFault, true, true},
                  {23, 1010, "t.dbf", kOsReadFault, true, true}},
                 {}},
        // The descriptors: corruption when the file merely ends, a read
        // error when the system reports one.
        ReadCase{"descriptors_short_default",
                 Memo::Dbt,
                 {fault(kShort, "t.dbf", 40)},
                 {},
                 {{32, 1012, "t.dbf", 0, true, true}},
                 {}},
        ReadCase{"descriptors_read_error_default",
                 Memo::Dbt,
                 {fault(kError, "t.dbf", 40)},
                 {},
                 {{23, 1010, "t.dbf", kOsReadFault, true, true}},
                 {}},
        ReadCase{"descriptors_short_until_retried",
                 Memo::Dbt,
                 {transient(fault(kShort, "t.dbf", 40))},
                 {Answer::Retry},
                 {{32, 1012, "t.dbf", 0, true, true}},
                 kAllRecords},
        // A record: Read error without Retry or Default; the next record reads.
        ReadCase{"record_read_error",
                 Memo::Dbt,
                 {fault(kError, "t.dbf", kRecord2, kRecord3)},
                 {},
                 {kTableReadError},
                 {"1|one", "fail", "3|three"}},
        ReadCase{"record_short_read",
                 Memo::Dbt,
                 {fault(kShort, "t.dbf", kRecord2, kRecord3)},
                 {},
                 {kTableShort},
                 {"1|one", "fail", "3|three"}},
        // Cut short after the open: the count is fixed, the lost records fail.
        ReadCase{"table_truncated_after_open",
                 Memo::Dbt,
                 {late(fault(Fault::Truncate, "t.dbf", kRecord2))},
                 {},
                 {kTableShort, kTableShort},
                 {"1|one", "fail", "fail"}},
        // An unknown size counts no records: the header's count is never used.
        ReadCase{"size_unknown",
                 Memo::Dbt,
                 {fault(Fault::SizeError, "t.dbf", 0)},
                 {},
                 {},
                 {},
                 4000000000u},
        // DBT memo blocks: a failed read is a Read error naming the memo file,
        // and the value is none; the scan for the end and the read of the
        // text fail alike.
        ReadCase{"dbt_read_error",
                 Memo::Dbt,
                 {fault(kError, "t.dbt", 512, 1024)},
                 {},
                 {{23, 1010, "t.dbt", kOsReadFault, false, false}},
                 {"1|none", "2|" + kLong, "3|three"}},
        ReadCase{"dbt_read_error_in_the_second_piece",
                 Memo::Dbt,
                 {fault(kError, "t.dbt", 1536, 2048)},
                 {},
                 {{23, 1010, "t.dbt", kOsReadFault, false, false}},
                 {"1|one", "2|none", "3|three"}},
        ReadCase{"dbt_text_read_short",
                 Memo::Dbt,
                 {skipping(fault(kShort, "t.dbt", 512, 1024), 1, 1)},
                 {},
                 {{23, 1010, "t.dbt", 0, false, false}},
                 {"1|none", "2|" + kLong, "3|three"}},
        // A DBT text ends where its file ends: a scan that meets the end is
        // not an error.
        ReadCase{"dbt_cut_inside_a_text",
                 Memo::Dbt,
                 {late(fault(Fault::Truncate, "t.dbt", 1100))},
                 {},
                 {},
                 {"1|one", "2|" + kLong.substr(0, 76), "3|"}},
        // FPT header: an unreadable header leaves no block size, which is
        // corruption of the memo file; the table does not open.
        ReadCase{"fpt_header_read_error",
                 Memo::Fpt,
                 {fault(kError, "t.fpt", 0)},
                 {},
                 {{32, 1012, "t.fpt", kOsReadFault, false, false}},
                 {}},
        ReadCase{"fpt_header_short",
                 Memo::Fpt,
                 {fault(kShort, "t.fpt", 100)},
                 {},
                 {{32, 1012, "t.fpt", 0, false, false}},
                 {}},
        // FPT blocks: the block header and the data.
        ReadCase{"fpt_block_header_read_error",
                 Memo::Fpt,
                 {late(fault(kError, "t.fpt", kFirstFptBlock, kFirstFptBlock + 8))},
                 {},
                 {{23, 1010, "t.fpt", kOsReadFault, false, false}},
                 {"1|none", "2|" + kLong, "3|three"}},
        ReadCase{"fpt_data_short",
                 Memo::Fpt,
                 {late(fault(kShort, "t.fpt", kFirstFptBlock + 9, kFirstFptBlock + 10))},
                 {},
                 {{23, 1010, "t.fpt", 0, false, false}},
                 {"1|none", "2|" + kLong, "3|three"}},
        ReadCase{"fpt_truncated_after_open",
                 Memo::Fpt,
                 {late(fault(Fault::Truncate, "t.fpt", 600))},
                 {},
                 {{23, 1010, "t.fpt", 0, false, false}, {23, 1010, "t.fpt", 0, false, false}},
                 {"1|one", "2|none", "3|none"}}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

// The output channel ------------------------------------------------------------

struct WriteCase {
  const char* name;
  Fault fault;
  std::deque<Answer> answers;
  std::vector<Expected> errors;
  std::optional<std::string> file;  // isi.txt afterwards; nothing when it must not exist
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class OutputWriteFault : public ::testing::TestWithParam<WriteCase> {};

TEST_P(OutputWriteFault, FailedWritesAreReported) {
  const WriteCase& c = GetParam();
  std::string dir = testing::makeScratchDir("fault-write");
  FakeFileSystem fs(dir, {c.fault});
  FakeLauncher launcher;
  launcher.answers = c.answers;
  launcher.onRetry = [&fs] { fs.recover(); };
  Settings settings;
  Console console(makeNulDriver());
  {
    OutputChannel out(settings, console, fs, launcher);
    out.setAltFile("isi.txt", false);
    settings.setLogical(kAlternate, true);
    for (int i = 0; i < 3; ++i) out.QOUT({Value::string("hello")});
    out.closeAll();
  }
  std::vector<std::string> got, want;
  for (const ErrorRecord& r : launcher.launched) got.push_back(describeRecord(r));
  for (const Expected& e : c.errors) want.push_back(describeRecord(e));
  EXPECT_EQ(got, want);
  if (c.file) {
    EXPECT_EQ(testing::readFile(dir + "/isi.txt"), *c.file);
  } else {
    EXPECT_FALSE(testing::fileExists(dir + "/isi.txt"));
  }
  EXPECT_EQ(fs.openFiles(), 0);
  std::filesystem::remove_all(dir);
}

const std::string kThreeLines = "\r\nhello\r\nhello\r\nhello\x1a";
const Expected kWriteError{24, 2016, "isi.txt", kOsWriteFault, true, true};
const Expected kDiskFull{24, 2016, "isi.txt", kOsDiskFull, true, true};

// The answer Default (the launcher's when it has no other) goes on and
// ignores the file's later failures: one error, and the file as far as the
// writes got. Retry writes the rest of the line again.
INSTANTIATE_TEST_SUITE_P(
    Faults, OutputWriteFault,
    ::testing::Values(
        WriteCase{"no_fault", {Fault::WriteError, "other.txt"}, {}, {}, kThreeLines},
        WriteCase{"write_errors", {Fault::WriteError, "isi.txt"}, {}, {kWriteError}, ""},
        WriteCase{"disk_full",
                  {Fault::DiskFull, "isi.txt", 10},
                  {},
                  {kDiskFull},
                  kThreeLines.substr(0, 10)},
        WriteCase{"disk_full_at_once", {Fault::DiskFull, "isi.txt", 0}, {}, {kDiskFull}, ""},
        WriteCase{"disk_full_then_retry",
                  transient({Fault::DiskFull, "isi.txt", 10}),
                  {Answer::Retry},
                  {kDiskFull},
                  kThreeLines},
        WriteCase{"write_error_retried_twice",
                  {Fault::WriteError, "isi.txt", 0, UINT64_MAX, kOsReadFault, 0, 2},
                  {Answer::Retry},
                  {kWriteError, kWriteError},
                  kThreeLines.substr(7)},
        // Creating is another matter: that failure is the create error.
        WriteCase{"create_fails_disk_full",
                  {Fault::CreateError, "isi.txt", 0, UINT64_MAX, kOsDiskFull},
                  {},
                  {{20, 2013, "isi.txt", kOsDiskFull, true, true}},
                  std::nullopt}),
    [](const ::testing::TestParamInfo<WriteCase>& info) { return info.param.name; });

// Whole conversions ---------------------------------------------------------------

// A descriptor that reads back what was written to it, with no file in any
// directory.
class MemoryFd {
 public:
  explicit MemoryFd(const std::string& content = "")
      : fd_(memfd_create("vorlix-test", MFD_CLOEXEC)) {
    if (!content.empty()) {
      EXPECT_EQ(::write(fd_, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    }
    lseek(fd_, 0, SEEK_SET);
  }
  ~MemoryFd() { close(fd_); }
  int fd() const { return fd_; }
  std::string contents() const {
    std::string s;
    char buf[4096];
    for (off_t at = 0;;) {
      ssize_t got = pread(fd_, buf, sizeof buf, at);
      if (got <= 0) break;
      s.append(buf, static_cast<size_t>(got));
      at += got;
    }
    return s;
  }

 private:
  int fd_;
};

struct RunResult {
  int exitCode;
  std::string console, err;
};

// A console whose keyboard wait marks the moment an error is on the screen:
// the transient faults end there, before the answer is read.
class RecoveringDriver : public TerminalDriver {
 public:
  RecoveringDriver(std::unique_ptr<TerminalDriver> inner, FakeFileSystem& fs)
      : inner_(std::move(inner)), fs_(fs) {}
  const char* name() const override { return inner_->name(); }
  bool hasKeyboard() const override { return inner_->hasKeyboard(); }
  void write(const char* p, size_t n) override { inner_->write(p, n); }
  void flush() override { inner_->flush(); }
  void errorWrite(int fd, const char* p, size_t n) override { inner_->errorWrite(fd, p, n); }
  int readKey(int timeoutMs) override {
    fs_.recover();
    return inner_->readKey(timeoutMs);
  }
  int pollKey() override { return inner_->pollKey(); }
  void release() override { inner_->release(); }

 private:
  std::unique_ptr<TerminalDriver> inner_;
  FakeFileSystem& fs_;
};

// Runs the conversion in this process on the database that `fs` holds, with
// `keys` as the keyboard (then its end, which answers Quit).
RunResult convert(FakeFileSystem& fs, const std::string& keys) {
  MemoryFd in(keys), out, err;
  RuntimeEnvironment env;
  env.args = {"vorlix"};
  env.getenv = [](const char*) -> const char* { return nullptr; };
  env.fs = &fs;
  env.inFd = in.fd();
  env.outFd = out.fd();
  env.errFd = err.fd();
  env.programPath = "/opt/vorlix/vorlix";
  int inFd = in.fd(), outFd = out.fd();
  env.driverFactory = [inFd, outFd, &fs](const std::string&) -> std::unique_ptr<TerminalDriver> {
    return std::make_unique<RecoveringDriver>(makeStreamDriver(inFd, outFd), fs);
  };
  int code = vorlix::runProgram(std::move(env), registerVorlix);
  return {code, out.contents(), err.contents()};
}

std::string expectedSample() {
  return testing::readFile(testing::sourcePath("examples/sample/expected_isi.txt"));
}
std::string withoutEof(const std::string& s) { return s.substr(0, s.size() - 1); }
struct RunCase {
  const char* name;
  std::vector<Fault> faults;
  std::string keys;
  int exitCode;
  std::string dialog;  // the dialog on the console, with the key that answered it
  std::string err;     // the error channel, exactly
  // isi.txt without its final 0x1A, which the console shows before the
  // dialog; nothing when the conversion ran on after the dialog.
  std::function<std::string()> before;
  bool isiExists = true;
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

// The sample's output up to where publication n (from 1) begins.
std::string beforePublication(int n) {
  std::string all = expectedSample();
  size_t at = 0;
  for (int i = 0; i < n; ++i) at = all.find("\r\n\r\nPT J", i == 0 ? 0 : at + 1);
  return all.substr(0, at);
}
uint16_t le16At(const std::string& table, size_t offset) {
  std::string b = testing::readFile(testing::sourcePath("examples/sample/" + table));
  return static_cast<uint16_t>(static_cast<uint8_t>(b[offset]) |
                               (static_cast<uint8_t>(b[offset + 1]) << 8));
}
uint64_t recordOffset(const std::string& table, int n) {
  return le16At(table, 8) + uint64_t{le16At(table, 10)} * static_cast<uint64_t>(n - 1);
}

class ConversionFault : public ::testing::TestWithParam<RunCase> {
 protected:
  void SetUp() override {
    dir = testing::makeScratchDir("fault-run");
    testing::copySample(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string dir;
};

TEST_P(ConversionFault, EndsAsTheErrorsSayAndLeavesNothingBehind) {
  const RunCase& c = GetParam();
  testing::FileSnapshot before = testing::snapshotInputs(dir);
  int descriptors = testing::openDescriptorCount();
  FakeFileSystem fs(dir, c.faults);
  RunResult r = convert(fs, c.keys);

  EXPECT_EQ(r.exitCode, c.exitCode);
  EXPECT_EQ(r.err, c.err);
  // Either the run ended at the dialog, and isi.txt holds what the console
  // showed before it, or the run went on to convert everything.
  std::string shown = c.before ? c.before() : std::string();
  std::string isi = c.before ? shown : withoutEof(expectedSample());
  EXPECT_EQ(r.console, c.before ? shown + c.dialog : c.dialog + isi);
  if (c.isiExists) {
    EXPECT_EQ(testing::readFile(dir + "/isi.txt"), isi + "\x1a");
  } else {
    EXPECT_FALSE(testing::fileExists(dir + "/isi.txt"));
  }
  EXPECT_EQ(fs.openFiles(), 0);
  EXPECT_EQ(testing::openDescriptorCount(), descriptors);
  EXPECT_EQ(testing::inputProblems(dir, before), "");
}

// A whole conversion whose writes of isi.txt fail: the write error right
// after the console has shown the line that did not reach the file, then
// Default (the run goes on, isi.txt as far as its writes got), Retry (the
// disk has room again: the file is whole) or Quit (exit code 1, the trace).
TEST(ConversionWriteFault, AFailedWriteOfIsiTxtIsTheWriteError) {
  std::string dir = testing::makeScratchDir("fault-full");
  testing::copySample(dir);
  const std::string all = expectedSample();
  const std::string dialog112 =
      "Error TERM/2016  Write error: isi.txt\r\n(DOS Error 112) (Quit, Retry, Default) ";
  struct Case {
    Fault fault;
    std::string keys;
    int exitCode;
    std::string dialog;
    std::string isi;
  };
  const Case cases[] = {
      {{Fault::DiskFull, "isi.txt", 1000}, "d", 0, dialog112 + "d", all.substr(0, 1000)},
      {{Fault::DiskFull, "isi.txt", 0}, "d", 0, dialog112 + "d", ""},
      {{Fault::WriteError, "isi.txt"},
       "d",
       0,
       "Error TERM/2016  Write error: isi.txt\r\n(DOS Error 29) (Quit, Retry, Default) d",
       ""},
      {transient({Fault::DiskFull, "isi.txt", 1000}), "r", 0, dialog112 + "r", all},
      // Quit: what was written so far, and no room for the final 0x1A.
      {{Fault::DiskFull, "isi.txt", 1000}, "q", 1, dialog112 + "q", all.substr(0, 1000)},
      // Quit after a write that failed once: the final 0x1A fits.
      {{Fault::WriteError, "isi.txt", 0, UINT64_MAX, kOsReadFault, 0, 1},
       "q",
       1,
       "Error TERM/2016  Write error: isi.txt\r\n(DOS Error 29) (Quit, Retry, Default) q",
       "\x1a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.fault.at) + " " + c.keys);
    testing::FileSnapshot before = testing::snapshotInputs(dir);
    int descriptors = testing::openDescriptorCount();
    FakeFileSystem fs(dir, {c.fault});
    RunResult r = convert(fs, c.keys);
    EXPECT_EQ(r.exitCode, c.exitCode);
    // The console has shown the whole line whose write failed.
    const size_t shown = all.find("\r\n", c.fault.at + 1);
    if (c.exitCode == 0) {
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.console, all.substr(0, shown) + c.dialog + withoutEof(all).substr(shown));
    } else {
      EXPECT_EQ(r.console, all.substr(0, shown) + c.dialog);
      EXPECT_EQ(r.err.rfind("\r\nError TERM/2016  Write error: isi.txt (DOS Error " +
                                std::to_string(c.fault.kind == Fault::DiskFull ? 112 : 29) +
                                ")\r\nCalled from QOUT(0)  \r\nCalled from VORLIX(",
                            0),
                0u)
          << r.err;
    }
    EXPECT_EQ(testing::readFile(dir + "/isi.txt"), c.isi);
    EXPECT_EQ(fs.openFiles(), 0);
    EXPECT_EQ(testing::openDescriptorCount(), descriptors);
    EXPECT_EQ(testing::inputProblems(dir, before), "");
  }
  std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ConversionFault,
    ::testing::Values(
        // Creating isi.txt on a full disk is the create error; Default goes
        // on with the console alone.
        RunCase{
            "isi_cannot_be_created_default",
            {{Fault::CreateError, "isi.txt", 0, UINT64_MAX, kOsDiskFull}},
            "d",
            0,
            "Error TERM/2013  Create error: isi.txt\r\n(DOS Error 112) (Quit, Retry, Default) d",
            "",
            nullptr,
            false},
        // A header that reads short once: Retry, and the run is as without the fault.
        RunCase{"au_header_short_until_retried",
                {transient(fault(kShort, "au.dbf", 10))},
                "r",
                0,
                "Error DBFNTX/1010  Read error: au.dbf (Quit, Retry, Default) r",
                "",
                nullptr},
        RunCase{"cs_descriptors_short_until_retried",
                {transient(fault(kShort, "cs.dbf", 40))},
                "r",
                0,
                "Error DBFNTX/1012  Corruption detected: cs.dbf (Quit, Retry, Default) r",
                "",
                nullptr},
        // The memo file's header cannot be read: no block size, corruption.
        RunCase{"cr_memo_header_read_error",
                {fault(kError, "cr.fpt", 0)},
                "q",
                1,
                "Error DBFNTX/1012  Corruption detected: cr.fpt\r\n(DOS Error 30) (Quit) q",
                "\r\nError DBFNTX/1012  Corruption detected: cr.fpt (DOS Error 30)"
                "\r\nCalled from DBUSEAREA(0)  \r\nCalled from VORLIX(8)  ",
                [] { return std::string(); },
                false},
        // The header of core cannot be read: Default leaves core closed and
        // the file holds only its final byte.
        RunCase{
            "core_header_read_error_default",
            {fault(kError, "core.dbf", 0)},
            "d",
            0,
            "Error DBFNTX/1010  Read error: core.dbf\r\n(DOS Error 30) (Quit, Retry, Default) d",
            "",
            [] { return std::string(); }},
        // A record of core cannot be read: only Quit is offered.
        RunCase{
            "core_record_read_error",
            {fault(kError, "core.dbf", recordOffset("core.dbf", 3), recordOffset("core.dbf", 4))},
            "q",
            1,
            "Error DBFNTX/1010  Read error: core.dbf\r\n(DOS Error 30) (Quit) q",
            "\r\nError DBFNTX/1010  Read error: core.dbf (DOS Error 30)\r\nCalled from VORLIX(16) "
            " ",
            [] { return beforePublication(3); }},
        // cr cut to its header after the open: the first search cannot read
        // its first record.
        RunCase{"cr_truncated_after_open",
                {late(fault(Fault::Truncate, "cr.dbf", recordOffset("cr.dbf", 1)))},
                "q",
                1,
                "Error DBFNTX/1010  Read error: cr.dbf (Quit) q",
                "\r\nError DBFNTX/1010  Read error: cr.dbf\r\nCalled from (b)VORLIX(53)  "
                "\r\nCalled from __DBLOCATE(0)  \r\nCalled from VORLIX(53)  ",
                [] {
                  std::string first = beforePublication(2);
                  return first.substr(0, first.find("\r\nTC "));
                }},
        // The author names are memo texts: a failing memo file is a Read
        // error naming it, raised once without choices.
        RunCase{
            "au_memo_read_error",
            {fault(kError, "au.dbt", 0)},
            "q",
            1,
            "Error DBFNTX/1010  Read error: au.dbt\r\n(DOS Error 30) (Quit) q",
            "\r\nError DBFNTX/1010  Read error: au.dbt (DOS Error 30)\r\nCalled from VORLIX(22)  ",
            [] { return std::string("\r\n\r\nPT J"); }}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return info.param.name; });

// Nothing left behind -----------------------------------------------------------
//
// Runs that end every way a run can end, in this process on the real files:
// afterwards no descriptor is open that was not open before, no input is
// locked and no input has changed.

struct EndCase {
  const char* name;
  std::function<void(const std::string& dir)> prepare;
  std::string keys;
  bool cancelled;  // the break key is waiting at the first keyboard poll
  int exitCode;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class RunEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(RunEnd, LeavesNoDescriptorNoLockAndNoChange) {
  const EndCase& c = GetParam();
  std::string dir = testing::makeScratchDir("run-end");
  testing::copySample(dir);
  if (c.prepare) c.prepare(dir);
  testing::FileSnapshot before = testing::snapshotInputs(dir);
  int descriptors = testing::openDescriptorCount();
  FakeFileSystem fs(dir, {});
  if (c.cancelled) gBreakPending = 1;
  RunResult r = convert(fs, c.keys);
  gBreakPending = 0;
  EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
  EXPECT_EQ(r.err.rfind("\r\nCancelled at: ", 0) == 0, c.cancelled) << r.err;
  EXPECT_EQ(testing::openDescriptorCount(), descriptors);
  EXPECT_EQ(testing::inputProblems(dir, before), "");
  EXPECT_FALSE(testing::fileLocked(dir + "/isi.txt"));
  std::filesystem::remove_all(dir);
}

void removeFile(const std::string& path) { std::filesystem::remove(path); }

// The checks themselves: a table held open by this process counts as
// locked and as one more descriptor, and neither once it is closed.
TEST(LeftBehindChecks, SeeATableHeldInThisProcess) {
  std::string dir = testing::makeScratchDir("checks");
  testing::copySample(dir);
  int descriptors = testing::openDescriptorCount();
  {
    int os = 0;
    auto held =
        posixFileSystem().open(dir + "/core.dbf", Access::ReadWrite, Sharing::Exclusive, true, os);
    ASSERT_TRUE(held);
    EXPECT_TRUE(testing::fileLocked(dir + "/core.dbf"));
    EXPECT_EQ(testing::openDescriptorCount(), descriptors + 1);
    EXPECT_EQ(testing::inputProblems(dir, testing::snapshotInputs(dir)),
              "core.dbf is still locked\n");
  }
  EXPECT_FALSE(testing::fileLocked(dir + "/core.dbf"));
  EXPECT_EQ(testing::openDescriptorCount(), descriptors);
  std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, RunEnd,
    ::testing::Values(
        EndCase{"converted", nullptr, "", false, 0}, EndCase{"cancelled", nullptr, "", true, 0},
        EndCase{"quit_at_a_missing_table", [](const std::string& d) { removeFile(d + "/cr.dbf"); },
                "q", false, 1},
        EndCase{"default_at_a_missing_table",
                [](const std::string& d) { removeFile(d + "/cs.dbf"); }, "dq", false, 1},
        EndCase{"quit_at_a_missing_memo_file",
                [](const std::string& d) { removeFile(d + "/cr.fpt"); }, "q", false, 1},
        EndCase{"quit_at_a_corrupt_table",
                [](const std::string& d) {
                  std::string b = testing::readFile(d + "/au.dbf");
                  b[0] = 0x02;
                  testing::writeFile(d + "/au.dbf", b);
                },
                "q", false, 1},
        EndCase{"retry_then_default_at_a_held_isi_txt",
                [](const std::string& d) {
                  testing::writeFile(d + "/isi.txt", "");
                  chmod((d + "/isi.txt").c_str(), 0444);
                },
                "rd", false, 0}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return info.param.name; });

// On a terminal the full-screen console takes over its modes; the run gives
// them back, and its descriptors, whether it converts or quits at a dialog.
TEST(TerminalRunEnd, GivesTheTerminalItsModesBack) {
  for (const std::string keys : {"", "q"}) {
    SCOPED_TRACE(keys.empty() ? "converted" : "quit");
    std::string dir = testing::makeScratchDir("run-end-tty");
    testing::copySample(dir);
    if (!keys.empty()) std::filesystem::remove(dir + "/core.dbf");
    int master = -1, slave = -1;
    struct winsize size = {25, 80, 0, 0};
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
    struct termios before;
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    int descriptors = testing::openDescriptorCount();

    // The terminal's side: whatever the program shows is read away, so that
    // it never waits for room; the key answers the dialog once it shows.
    std::thread screen([master, keys] {
      std::string shown;
      bool answered = keys.empty();
      char buf[4096];
      for (;;) {
        ssize_t got = read(master, buf, sizeof buf);
        if (got <= 0) break;
        shown.append(buf, static_cast<size_t>(got));
        if (!answered && shown.find("Quit") != std::string::npos) {
          answered = write(master, keys.data(), keys.size()) == 1;
        }
      }
    });

    {
      FakeFileSystem fs(dir, {});
      MemoryFd err;
      RuntimeEnvironment env;
      env.args = {"vorlix"};
      env.getenv = [](const char* name) -> const char* {
        return std::string(name) == "TERM" ? "xterm" : nullptr;
      };
      env.fs = &fs;
      env.inFd = slave;
      env.outFd = slave;
      env.errFd = err.fd();
      env.programPath = "/opt/vorlix/vorlix";
      int code = vorlix::runProgram(std::move(env), registerVorlix);
      EXPECT_EQ(code, keys.empty() ? 0 : 1) << err.contents();
    }

    struct termios after;
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof after.c_cc), 0);
    EXPECT_EQ(testing::openDescriptorCount(), descriptors);
    close(slave);
    screen.join();  // the read fails once the last slave descriptor is closed
    close(master);
    std::filesystem::remove_all(dir);
  }
}

}  // namespace
}  // namespace vorlix

/*
 * Exercises the DBF table reader from the header through the descriptors down to single field
 * values, memo texts and blank records. A test describes a table with a DbfWriter or raw bytes,
 * puts it into an in-memory file system, and gets back an opened table, or null after a failed
 * open. Reading then follows a fixed order: position on a record or set a blank one, then ask for
 * the deletion flag or a field value. Raised errors collect in the fake launcher, which also
 * supplies the answers that steer retries. One test runs on the real disk instead, to compare the
 * file before and after.
 */
#include "dbf/dbf_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/value.h"
#include "support/dbf_writer.h"
#include "support/fake_file_system.h"
#include "support/fake_launcher.h"
#include "support/files.h"
#include "support/program_run.h"

namespace vorlix {
namespace {

using testing::DbfWriter;
using testing::FakeLauncher;
using testing::readFile;

// Each test gets a fresh fixture, so queued answers, faults and raised errors do not pass from one
// test to the next. Within a test they do pile up, which is why loops that expect errors clear the
// launched list for each case.
class DbfTableTest : public ::testing::Test {
 protected:
  // The scratch directory exists on the real disk, but most tests use path merely as the key of an
  // in-memory file. Both kinds share the name, so expectRecord can compare against path.
  void SetUp() override {
    dir = testing::makeScratchDir("dbf_table_test");
    path = dir + "/t.dbf";
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // The table file, in memory.
  std::unique_ptr<File> openFile(bool shared = false) {
    int os = 0;
    auto f =
        fs.open(path, Access::ReadWrite, shared ? Sharing::Shared : Sharing::Exclusive, true, os);
    // EXPECT instead of ASSERT, because ASSERT macros return without a value and do not compile in
    // a function that returns one. The system error code goes into the message.
    EXPECT_NE(f, nullptr) << "os error " << os;
    return f;
  }

  // Loads and finishes the open of the file at `path`; nullptr when the open fails.
  std::unique_ptr<DbfTable> load(std::unique_ptr<File> file, bool shared = false) {
    // The open has two steps: load builds the table from the file it now owns, and finishOpen
    // completes it. A failed load gives null, so the second step has to be guarded.
    auto t = DbfTable::load(std::move(file), path, shared, false, {fs, errors, options});
    if (t) t->finishOpen();
    return t;
  }
  // Stores the table, optionally cut to its first size bytes to imitate a truncated file. A size
  // beyond the real length is ignored, since resize would otherwise pad the file with zero bytes.
  void put(const DbfWriter& w, std::optional<size_t> size = std::nullopt) {
    std::string b = w.bytes();
    if (size && *size < b.size()) b.resize(*size);
    fs.put(path, b);
  }
  // Replaces whatever path held before, so a loop can open one table after another under the same
  // name.
  std::unique_ptr<DbfTable> open(const DbfWriter& w, bool shared = false) {
    put(w);
    return load(openFile(shared), shared);
  }
  // For contents that DbfWriter would not produce, such as damaged or cut files. The open is
  // exclusive.
  std::unique_ptr<DbfTable> openBytes(const std::string& bytes) {
    fs.put(path, bytes);
    return load(openFile());
  }

  // Compares the fields that the table's read and corruption errors have in common. The number of
  // tries is left to the caller, because it depends on how often the error came up and on whether
  // retry is offered. Errors with an empty file name, such as the data type error, have to be
  // compared by hand.
  void expectRecord(const ErrorRecord& r, int genCode, int subCode, int osCode, bool canRetry,
                    bool canDefault) const {
    EXPECT_EQ(r.subSystem, "DBFNTX");
    EXPECT_EQ(r.genCode, genCode);
    EXPECT_EQ(r.subCode, subCode);
    EXPECT_EQ(r.description, genericDescription(genCode));
    EXPECT_EQ(r.filename, path);
    EXPECT_EQ(r.osCode, osCode);
    EXPECT_EQ(r.severity, 2);
    EXPECT_EQ(r.canRetry, canRetry);
    EXPECT_EQ(r.canDefault, canDefault);
    EXPECT_FALSE(r.canSubstitute);
  }

  std::string dir, path;
  testing::FakeFileSystem fs;
  // Raised errors are appended to launched. The answers queue replies to them in order, and
  // onRetry lets a test change the file between two attempts. With no answer queued, a failing
  // open ends in null.
  FakeLauncher errors;
  FixedTableOptions options;
};

// UTF-16 text as stored bytes, low byte first: U+00E9 becomes E9 00. Shifting instead of copying
// memory gives the same bytes on any host.
std::string u16(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  return out;
}

// The lowest n bytes of v, least significant first; higher bytes are dropped. For example, le(300,
// 2) gives 2C 01. n must not exceed 8, as shifting a 64-bit value by 64 or more is undefined.
std::string le(uint64_t v, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

// memcpy takes the bit pattern without breaking the aliasing rules. 1.25 has the bits
// 0x3FF4000000000000, so its last two stored bytes are F4 3F.
std::string leDouble(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return le(bits, 8);
}

// Header ------------------------------------------------------------------------

TEST_F(DbfTableTest, AcceptedVersionBytesSetLayoutAndCipher) {
  // In these cases table flag 1 goes with a production index and 0 with none, in either layout. A
  // value is read back as well, so that a wrongly chosen cipher or layout would show in the text.
  struct Case {
    uint8_t version;
    uint8_t tableFlags;
    Layout layout;
    bool productionIndex;
  };
  // Version bytes that declare no memo file (the memo side has its own tests).
  const Case cases[] = {
      {0x03, 0, Layout::Standard, false}, {0x07, 1, Layout::Standard, true},
      {0x06, 0, Layout::Standard, false}, {0x30, 0, Layout::Extended, false},
      {0x31, 1, Layout::Extended, true},  {0x32, 0, Layout::Extended, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    DbfWriter w;
    w.version = c.version;
    w.tableFlags = c.tableFlags;
    w.field("NR", 'C', 4).row({"ab"});
    auto t = open(w);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->layout(), c.layout);
    EXPECT_EQ(t->memoType(), MemoType::None);
    EXPECT_FALSE(t->hasMemo());
    EXPECT_EQ(t->productionIndex(), c.productionIndex);
    // Opening does not select a record, so a field is read after an explicit position. Record and
    // field numbers both start at 1.
    t->position(1);
    Value v;
    ASSERT_TRUE(t->getValue(1, v));
    // The field is 4 bytes wide, so the blanks that fill up the two letters belong to the value.
    EXPECT_EQ(v, Value::string("ab  ")) << describe(v);
  }
  // The list is not cleared between cases, so this covers all of them at once.
  EXPECT_TRUE(errors.launched.empty());
}

// No answer is queued, so each refused version byte raises exactly one corruption error and the
// open gives up. Retry is offered, since the file may have changed by the next attempt.
TEST_F(DbfTableTest, RefusedVersionBytesAreCorruption) {
  for (uint8_t version : {0x00, 0x02, 0x04, 0x8B, 0xFB, 0x33, 0xFF}) {
    SCOPED_TRACE(version);
    errors.launched.clear();
    DbfWriter w;
    w.version = version;
    w.field("NR", 'C', 4).row({"ab"});
    EXPECT_EQ(open(w), nullptr);
    ASSERT_EQ(errors.launched.size(), 1u);
    expectRecord(errors.launched[0], 32, 1012, 0, true, true);
    // A retryable error counts its first raise as try 1, unlike the descriptor errors without
    // retry, which report 0.
    EXPECT_EQ(errors.launched[0].tries, 1);
  }
}

// Walks one open through three attempts: 20 of the 32 header bytes, then a whole header with a
// refused version, then a good table. This shows that a retry starts from the file again and not
// from bytes kept in memory.
TEST_F(DbfTableTest, ShortHeaderIsReadErrorAndRetryReadsAgain) {
  DbfWriter good;
  good.field("NR", 'C', 3).row({"x"});
  fs.put(path, good.bytes().substr(0, 20));
  // Opened before the load, so the later changes to the file have to be seen by a load that
  // already holds it.
  auto file = openFile();
  errors.answers = {Answer::Retry, Answer::Retry};
  int retries = 0;
  // The first retry finds a full header with a bad version byte, the second a good table.
  errors.onRetry = [&] {
    // Works on a copy, so good keeps its valid version byte and the second retry stores an intact
    // table.
    DbfWriter w = good;
    if (++retries == 1) w.version = 0x02;
    put(w);
  };
  auto t = load(std::move(file));
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(errors.launched.size(), 2u);
  expectRecord(errors.launched[0], 23, 1010, 0, true, true);
  EXPECT_EQ(errors.launched[0].tries, 1);
  // The same record, raised again with its fields set afresh.
  expectRecord(errors.launched[1], 32, 1012, 0, true, true);
  // The count of tries runs on although the error changed from a read error to corruption between
  // the attempts.
  EXPECT_EQ(errors.launched[1].tries, 2);
  EXPECT_EQ(t->fieldCount(), 1);
}

TEST_F(DbfTableTest, DefaultAfterShortHeaderFailsTheOpen) {
  // One byte less than a full header. The first byte is an accepted version, so the length alone
  // causes the failure.
  fs.put(path, std::string(31, '\x03'));
  EXPECT_EQ(load(openFile()), nullptr);
  ASSERT_EQ(errors.launched.size(), 1u);
  expectRecord(errors.launched[0], 23, 1010, 0, true, true);
}

// Goes through three ways an open can fail: the version byte, a descriptor and the header read.
// While the run time is ending, each must still return null but raise nothing, so null does not
// imply a raised error in that state.
TEST_F(DbfTableTest, NoErrorIsRaisedWhileTheRunTimeIsEnding) {
  errors.isEnding = true;
  DbfWriter w;
  w.version = 0x02;
  w.field("NR", 'C', 3);
  EXPECT_EQ(open(w), nullptr);
  // Back to an accepted version, so that the open gets as far as the descriptor with the refused
  // type.
  w.version = 0x03;
  w.fields[0].type = 'c';
  EXPECT_EQ(open(w), nullptr);
  fs.put(path, "short");
  EXPECT_EQ(load(openFile()), nullptr);
  EXPECT_TRUE(errors.launched.empty());
}

// Descriptor area -----------------------------------------------------------------

TEST_F(DbfTableTest, HeaderLengthAndTerminatorDecideTheFields) {
  // The number of fields follows from two limits, whichever comes first: the whole 32-byte
  // descriptors that fit below the header length, and a descriptor starting with 0x0D. A table
  // without fields still opens.
  struct Case {
    const char* what;
    uint16_t headerLength;
    std::vector<std::string> names;  // C fields of 3 bytes
    int fields;
  };
  // Room for descriptors is (header length - 32) / 32, rounded down. 63 leaves 31 bytes and so no
  // field, 64 leaves one, and 96 leaves two with no byte for a terminator. 160 leaves room for
  // four, but the terminator after the second ends the list.
  const Case cases[] = {
      {"header length 32", 32, {"AA", "BB"}, 0},
      {"header length 63", 63, {"AA", "BB"}, 0},
      {"first descriptor starts with 0x0D",
       97,
       {"\x0D"
        "A",
        "BB"},
       0},
      {"room for one descriptor", 64, {"AA", "BB"}, 1},
      {"room for two, no terminator", 96, {"AA", "BB"}, 2},
      // Without the stop at 0x0D the zero bytes after it would be refused.
      {"terminator before the header length", 160, {"AA", "BB"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DbfWriter w;
    w.headerLength = c.headerLength;
    for (const std::string& name : c.names) w.field(name, 'C', 3);
    auto t = open(w);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->fieldCount(), c.fields);
    // One deletion byte plus 3 bytes per field, so two fields give 7 and a table without fields
    // still has records of 1 byte.
    EXPECT_EQ(t->recordLength(), 1u + 3u * static_cast<uint32_t>(c.fields));
    EXPECT_EQ(t->headerLength(), c.headerLength);
  }
  EXPECT_TRUE(errors.launched.empty());
}

// Tells two failures of the descriptor area apart: a file that is too short or declares an
// impossible header length is corrupt, while a read refused by the system is a read error that
// carries the system's code.
TEST_F(DbfTableTest, ShortDescriptorAreaIsCorruptionOrReadError) {
  struct Case {
    const char* what;
    uint16_t headerLength;
    size_t fileSize;  // 0: the whole file
    int failingOsCode;
    int genCode, subCode, osCode;
  };
  // In the third case the header length promises 129 - 32 = 97 bytes after the header, but a file
  // of 80 bytes holds 48. The single descriptor is complete, yet the table is refused.
  const Case cases[] = {
      {"header length below 32", 31, 0, 0, 32, 1012, 0},
      {"header length 0", 0, 0, 0, 32, 1012, 0},
      {"file ends inside the descriptors", 129, 80, 0, 32, 1012, 0},
      {"read fails with a system error", 65, 0, kOsReadFault, 23, 1010, kOsReadFault},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    errors.launched.clear();
    DbfWriter w;
    w.headerLength = c.headerLength;
    w.field("NR", 'C', 3);
    if (c.fileSize)
      put(w, c.fileSize);
    else
      put(w);
    auto file = openFile();
    // The fault begins at byte 32, so the header itself reads well and the error comes from the
    // descriptors. Nothing here removes a fault again, so a case added after this one would still
    // meet it.
    if (c.failingOsCode)
      fs.addFault({testing::Fault::ReadError, path, /*at=*/32, UINT64_MAX, c.failingOsCode});
    // One retry, then no further answer: the second error ends the open.
    errors.answers = {Answer::Retry};
    EXPECT_EQ(load(std::move(file)), nullptr);
    // Retry reads the area again, which fails the same way.
    ASSERT_EQ(errors.launched.size(), 2u);
    for (const ErrorRecord& r : errors.launched)
      expectRecord(r, c.genCode, c.subCode, c.osCode, true, true);
    EXPECT_EQ(errors.launched[1].tries, 2);
  }
}

// A descriptor that was read in full but makes no sense would be the same on a second look, so
// these errors offer default without retry.
TEST_F(DbfTableTest, RefusedDescriptorsAreCorruptionWithDefaultOnly) {
  struct Case {
    const char* what;
    uint8_t version;
    std::vector<testing::DbfField> fields;
  };
  // For C fields the decimals byte is the high byte of the length. In the last case A takes 255 +
  // 254 * 256 = 65,279 bytes, B 255 and C 1; with the deletion byte that makes 65,536, one more
  // than a record may have. The two cases with version 0x30 show that the null-flag area needs
  // flag 1 and that a C field may not carry it.
  const Case cases[] = {
      {"lower-case type", 0x03, {{"NR", 'c', 5}}},
      {"unknown type", 0x03, {{"NR", 'X', 5}}},
      {"double of length 4", 0x03, {{"NR", 'B', 4}}},
      {"8 of length 10", 0x03, {{"NR", '8', 10}}},
      {"auto-increment of length 8", 0x03, {{"NR", '+', 8}}},
      {"row version of length 4", 0x03, {{"NR", '^', 4}}},
      {"time of length 6", 0x03, {{"NR", 'T', 6}}},
      {"timestamp 0x40 of length 4", 0x03, {{"NR", 0x40, 4}}},
      {"modification time of length 4", 0x03, {{"NR", '=', 4}}},
      {"null-flag area without system flag", 0x30, {{"_NullFlags", '0', 1}}},
      {"blank name", 0x03, {{"   ", 'C', 5}}},
      {"empty name", 0x03, {{"", 'C', 5}}},
      {"hidden C field", 0x30, {{"NR", 'C', 5, 0, 1}}},
      {"record length 65,536", 0x03, {{"A", 'C', 255, 254}, {"B", 'C', 255}, {"C", 'C', 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    errors.launched.clear();
    DbfWriter w;
    w.version = c.version;
    w.fields = c.fields;
    errors.answers = {Answer::Retry};  // not offered; fails all the same
    EXPECT_EQ(open(w), nullptr);
    ASSERT_EQ(errors.launched.size(), 1u);
    expectRecord(errors.launched[0], 32, 1012, 0, false, true);
    // Without an offer to retry there are no tries to count.
    EXPECT_EQ(errors.launched[0].tries, 0);
  }
}

TEST_F(DbfTableTest, FieldsGetEffectiveLengthsOffsetsAndNames) {
  DbfWriter w;
  // The declarations are deliberately odd. Names lose their leading and trailing white space, are
  // put in upper case and end after ten characters. The first field takes 44 + 1 * 256 = 300
  // bytes.
  w.field(" nr", 'C', 44, 1)           // 300 bytes
      .field("\t\r\n ab c  ", 'L', 7)  // logicals are 1 byte whatever is declared
      .field("d3", 'D', 3)
      .field("d4", 'D', 4)
      .field("d9", 'D', 9)
      .field("i2", 'I', 2)
      .field("i5", 'I', 5, 2)
      .field("y5", 'Y', 5, 4)
      .field("two", '2', 9)
      .field("four", '4', 1)
      .field("wide", 0x1A, 10)
      .field("widevar", 0x1B, 10)
      .field("n", 'N', 12, 3)
      .field("abcdefghijk", 'C', 1);  // byte 10 counts as NUL
  auto t = open(w);
  ASSERT_NE(t, nullptr);
  struct Want {
    const char* name;
    uint32_t length;
    int decimals;
  };
  const Want want[] = {{"NR", 300, 0}, {"AB C", 1, 0},      {"D3", 3, 0},    {"D4", 4, 0},
                       {"D9", 8, 0},   {"I2", 2, 0},        {"I5", 4, 2},    {"Y5", 8, 4},
                       {"TWO", 2, 0},  {"FOUR", 4, 0},      {"WIDE", 10, 0}, {"WIDEVAR", 10, 0},
                       {"N", 12, 3},   {"ABCDEFGHIJ", 1, 0}};
  // Must stop the test on a mismatch, since the loop below indexes want by field number.
  ASSERT_EQ(t->fieldCount(), static_cast<int>(std::size(want)));
  // Byte 0 of a record is the deletion byte, so the first field starts at 1. Adding up the lengths
  // shows that the fields follow each other without gaps; the 369 bytes of fields end in a record
  // length of 370.
  uint32_t offset = 1;
  for (int i = 1; i <= t->fieldCount(); ++i) {
    const FieldInfo& f = t->fieldInfo(i);
    SCOPED_TRACE(f.name);
    EXPECT_EQ(f.name, want[i - 1].name);
    EXPECT_EQ(f.length, want[i - 1].length);
    EXPECT_EQ(f.decimals, want[i - 1].decimals);
    EXPECT_EQ(f.offset, offset);
    offset += f.length;
  }
  EXPECT_EQ(t->recordLength(), offset);
  // The lookup uses the cleaned name, not the one stored in the descriptor.
  EXPECT_EQ(t->fieldIndex("AB C"), 2);
}

// The second name differs in case alone and becomes equal to the first once names are put in upper
// case. The table must still open, and the lookup must settle on the lower field number.
TEST_F(DbfTableTest, DuplicateNamesResolveToTheFirst) {
  DbfWriter w;
  w.field("NR", 'C', 2).field("nr", 'C', 3).row({"ab", "cde"});
  auto t = open(w);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->fieldIndex("NR"), 1);
}

// The hidden area is left out of the field count and numbering, but its byte still shifts what
// follows: B starts at 1 + 2 + 1 = 4, and the record ends at 4 + 3 = 7.
TEST_F(DbfTableTest, HiddenNullFlagAreaTakesBytesButIsNoField) {
  DbfWriter w;
  w.version = 0x30;
  w.field("A", 'C', 2).field("_NullFlags", '0', 1, 0, 1).field("B", 'C', 3);
  auto t = open(w);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->fieldCount(), 2);
  EXPECT_EQ(t->fieldInfo(2).name, "B");
  EXPECT_EQ(t->fieldInfo(2).offset, 4u);
  EXPECT_EQ(t->recordLength(), 7u);
}

// Field values ----------------------------------------------------------------------

struct DecodeCase {
  const char* what;
  uint8_t type;
  uint8_t length;
  // For C and wide text this byte is the high byte of the length instead.
  uint8_t decimals;
  std::string bytes;  // the field's bytes in the record
  Value want;
};

// Two helpers, so that each expectation says whether the field decodes to a 64-bit integer or to a
// double. The text 12 in an N field without decimals is the former, 12.5 the latter.
Value integer(int64_t n, int width) { return Value::number(n, width); }
Value floating(double d, int width, int decimals) { return Value::number(d, width, decimals); }

// Each case stores one record with a single field and compares the decoded value. Malformed
// contents are part of the table: text that is no number gives 0 and an impossible day gives the
// empty date, with no error raised.
TEST_F(DbfTableTest, FieldsDecodeIntoValues) {
  // The number is 0x258AD2 and fits into three bytes, so it serves the 3-byte dates, the 4-byte
  // dates and the date half of the timestamps.
  const int64_t feb29 = 2460370;  // Julian day of 29 February 2024
  // An N field without decimals has the width of its length. N with decimals and F subtract the
  // decimals and one place for the point: length 6 with 2 decimals gives 3. A result of 0 becomes
  // 10, as for length 3 with 2 decimals. An F exponent counts when it reaches the end of the
  // field: 1.5E+02 gives 150 there, but 1.5 when blanks follow.
  const DecodeCase cases[] = {
      {"C keeps trailing blanks", 'C', 5, 0, "ab   ", Value::string("ab   ")},
      {"C keeps NUL bytes", 'C', 3, 0, std::string("a\0b", 3),
       Value::string(std::string("a\0b", 3))},
      {"N right-aligned", 'N', 5, 0, "   12", integer(12, 5)},
      {"N negative", 'N', 5, 0, "  -3 ", integer(-3, 5)},
      {"N blank", 'N', 5, 0, "     ", integer(0, 5)},
      {"N overflow mark", 'N', 5, 0, "*****", integer(0, 5)},
      {"N sign only", 'N', 5, 0, "   - ", integer(0, 5)},
      {"N point after a gap", 'N', 5, 0, "1 .5 ", floating(1, 5, 0)},
      {"N decimal without declared decimals", 'N', 5, 0, "12.5 ", floating(12.5, 5, 0)},
      {"N second point ends", 'N', 6, 0, "1.2.3 ", floating(1.2, 6, 0)},
      {"N leading tab and plus", 'N', 5, 0, "\t+42 ", integer(42, 5)},
      {"N with decimals", 'N', 6, 2, " 12.5 ", floating(12.5, 3, 2)},
      {"N with decimals blank", 'N', 6, 2, "      ", floating(0, 3, 2)},
      {"N width 0 becomes 10", 'N', 3, 2, ".25", floating(0.25, 10, 2)},
      {"N width 0 integer", 'N', 0, 0, "", integer(0, 10)},
      {"N beyond 64 bits goes floating", 'N', 20, 0, "92233720368547758080",
       floating(92233720368547758080.0, 20, 0)},
      {"N largest 64-bit integer", 'N', 19, 0, "9223372036854775807",
       integer(9223372036854775807LL, 19)},
      {"F exponent not at the end", 'F', 10, 0, "1.5E+02   ", floating(1.5, 9, 0)},
      {"F exponent at the end", 'F', 10, 0, "   1.5E+02", floating(150, 9, 0)},
      {"F negative exponent", 'F', 10, 2, "  2.5e-1  ", floating(2.5, 7, 2)},
      {"F negative exponent at end", 'F', 10, 2, "   25.0e-1", floating(2.5, 7, 2)},
      {"F integer text", 'F', 6, 1, "    12", floating(12, 4, 1)},
      {"F sign as first byte", 'F', 3, 0, "+12", floating(12, 2, 0)},
      {"L y", 'L', 1, 0, "y", Value::boolean(true)},
      {"L T", 'L', 1, 0, "T", Value::boolean(true)},
      {"L t", 'L', 1, 0, "t", Value::boolean(true)},
      {"L Y", 'L', 1, 0, "Y", Value::boolean(true)},
      {"L N", 'L', 1, 0, "N", Value::boolean(false)},
      {"L F", 'L', 1, 0, "F", Value::boolean(false)},
      {"L blank", 'L', 1, 0, " ", Value::boolean(false)},
      {"L ?", 'L', 1, 0, "?", Value::boolean(false)},
      {"D leap day", 'D', 8, 0, "20240229", Value::date(feb29)},
      {"D no leap day in 2023", 'D', 8, 0, "20230229", Value::date(0)},
      {"D no leap day in 1900", 'D', 8, 0, "19000229", Value::date(0)},
      {"D leap day in 2000", 'D', 8, 0, "20000229", Value::date(2451604)},
      {"D first day of 2000", 'D', 8, 0, "20000101", Value::date(2451545)},
      {"D blank", 'D', 8, 0, "        ", Value::date(0)},
      {"D month 13", 'D', 8, 0, "20241301", Value::date(0)},
      {"D day 0", 'D', 8, 0, "20240100", Value::date(0)},
      {"D 3 bytes unsigned", 'D', 3, 0, le(feb29, 3), Value::date(feb29)},
      {"D 4 bytes", 'D', 4, 0, le(feb29, 4), Value::date(feb29)},
      {"I 1 byte", 'I', 1, 0, "\xFE", integer(-2, 4)},
      {"I 2 bytes", 'I', 2, 0, le(0xFFFE, 2), integer(-2, 6)},
      {"I 3 bytes sign-extended", 'I', 3, 0, "\xFF\xFF\xFF", integer(-1, 10)},
      {"I 4 bytes", 'I', 4, 0, le(123456, 4), integer(123456, 10)},
      {"I 8 bytes", 'I', 8, 0, le(0x8000000000000000ULL, 8), integer(INT64_MIN, 20)},
      {"I with decimals", 'I', 4, 2, le(12345, 4), floating(123.45, 10, 2)},
      {"I with decimals negative", 'I', 4, 1, le(static_cast<uint32_t>(-5), 4),
       floating(-0.5, 10, 1)},
      {"2", '2', 2, 0, le(300, 2), integer(300, 6)},
      {"4", '4', 4, 0, le(70000, 4), integer(70000, 10)},
      {"Y currency", 'Y', 8, 4, le(1234567, 8), floating(123.4567, 20, 4)},
      {"+ auto-increment", '+', 4, 0, le(7, 4), integer(7, 10)},
      {"^ row version", '^', 8, 0, le(9, 8), integer(9, 20)},
      {"B double", 'B', 8, 2, leDouble(1.25), floating(1.25, 10, 2)},
      {"8 large double", '8', 8, 0, leDouble(1e12), floating(1e12, 20, 0)},
      {"T time", 'T', 4, 0, le(3600000, 4), Value::timestamp(0, 3600000)},
      {"T timestamp", 'T', 8, 0, le(feb29, 4) + le(1000, 4), Value::timestamp(feb29, 1000)},
      {"0x40 timestamp", 0x40, 8, 0, le(feb29, 4) + le(5, 4), Value::timestamp(feb29, 5)},
      {"= timestamp", '=', 8, 0, le(feb29, 4) + le(6, 4), Value::timestamp(feb29, 6)},
      {"Q without length bit", 'Q', 4, 0, std::string("ab\0\x02", 4),
       Value::string(std::string("ab\0\x02", 4))},
      {"wide text", 0x1A, 6, 0, u16(u"H\u00e9!"), Value::string("H\x82!")},
      {"wide text with decimals as high byte", 0x1A, 0, 1, u16(std::u16string(128, u'x')),
       Value::string(std::string(128, 'x'))},
      {"wide text outside the code page", 0x1A, 2, 0, u16(u"\u4e2d"), Value::string("?")},
      {"wide variable text", 0x1B, 8, 0, u16(u"abc") + le(2, 2), Value::string("ab")},
      {"wide variable text count capped", 0x1B, 8, 0, u16(u"abc") + le(9, 2), Value::string("abc")},
      {"wide variable text count 0xFFFF", 0x1B, 8, 0, u16(u"abc") + le(0xFFFF, 2),
       Value::string("")},
  };
  // Wide text takes two bytes per character; length 0 with 1 as high byte is 256 bytes, so 128
  // characters. Variable wide text keeps its count in the last two bytes: a field of 8 has room
  // for three characters, a count of 9 is cut to three, and 0xFFFF gives an empty text.
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.what);
    DbfWriter w;
    w.field("F", c.type, c.length, c.decimals);
    w.eofMark = false;  // with 1-byte records the mark would be a record
    // The writer knows C widths only; wide fields give their width here.
    w.recordLength = static_cast<uint16_t>(1 + c.bytes.size());
    // The leading blank is the deletion byte. record takes the raw bytes of a whole record, which
    // lets a case store contents that are no plain text.
    w.record(" " + c.bytes);
    auto t = open(w);
    ASSERT_NE(t, nullptr);
    // Also guards the cases themselves: if the bytes given do not match the length the reader
    // works out for the field, the test stops here and not with a puzzling value.
    ASSERT_EQ(t->recordLength(), 1 + c.bytes.size());
    ASSERT_EQ(t->recordCount(), 1u);
    t->position(1);
    Value v;
    ASSERT_TRUE(t->getValue(1, v));
    EXPECT_EQ(v, c.want) << describe(v) << " instead of " << describe(c.want);
  }
  EXPECT_TRUE(errors.launched.empty());
}

// The last byte of such a field may hold a count, and a bit outside the field says whether it
// does. With the bit set, a count of 2 shortens the six bytes to ab. With the bit clear, or with a
// count above the length, all six bytes are the text, count byte included.
TEST_F(DbfTableTest, VariableLengthTextHonoursItsLengthBit) {
  struct Case {
    const char* what;
    uint8_t version;
    bool nullFlags;  // with a _NullFlags area after the field
    std::string record;
    std::string want;
  };
  // The explicit size is needed because the text contains a NUL, where a plain C string would end.
  const std::string q = std::string("abcd\0\x02", 6);
  // Without a null-flag area the bits are taken from the start of the record, which is the
  // deletion byte. The character ! is 0x21 and has bit 0 set; a blank is 0x20 and has it clear.
  const Case cases[] = {
      {"extended, bit set", 0x30, true, " " + q + "\x01", "ab"},
      {"extended, bit clear", 0x30, true, " " + q + "\x00", q},
      {"extended, count above the length", 0x30, true, " abcde\x09\x01", "abcde\x09"},
      {"standard, bits from the record start", 0x03, false, "!" + q, "ab"},
      {"standard, bit clear in the deletion byte", 0x03, false, " " + q, q},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DbfWriter w;
    w.version = c.version;
    // V means variable-length text in the extended layout alone. In the standard layout it is a
    // variant field, so Q has to be used there.
    w.field("Q", c.version == 0x30 ? 'V' : 'Q', 6);
    if (c.nullFlags) w.field("_NullFlags", '0', 1, 0, 1);
    w.record(c.record);
    auto t = open(w);
    ASSERT_NE(t, nullptr);
    t->position(1);
    Value v;
    ASSERT_TRUE(t->getValue(1, v));
    EXPECT_EQ(v, Value::string(c.want));
  }
}

TEST_F(DbfTableTest, NullableBitsFollowLengthBits) {
  // Q gets bit 0 (length) and bit 1 (nullable); N gets bit 2; R gets bit 3 (length).
  DbfWriter w;
  w.version = 0x30;
  w.field("Q", 'Q', 3, 0, 2)
      .field("N", 'N', 2, 0, 2)
      .field("R", 'V', 3)
      .field("_NullFlags", '0', 1, 0, 1);
  auto t = open(w);
  ASSERT_NE(t, nullptr);
  // Bits are handed out in field order, and within a field the length bit comes before the
  // nullable bit. A value of -1 means that the field has no such bit. Field flag 2 makes a field
  // nullable.
  EXPECT_EQ(t->fieldInfo(1).lengthBit, 0);
  EXPECT_EQ(t->fieldInfo(1).nullableBit, 1);
  EXPECT_EQ(t->fieldInfo(2).lengthBit, -1);
  EXPECT_EQ(t->fieldInfo(2).nullableBit, 2);
  EXPECT_EQ(t->fieldInfo(3).lengthBit, 3);
  EXPECT_EQ(t->fieldInfo(3).nullableBit, -1);
  EXPECT_TRUE(t->fieldInfo(1).binary());
}

TEST_F(DbfTableTest, BinaryFlagFollowsTheLayout) {
  struct Case {
    uint8_t version, type, flags;
    bool binary;
  };
  // Field flag 4 asks for binary. The standard layout honours it for Q but not for C, while in the
  // extended layout Q is binary even without the flag.
  const Case cases[] = {
      {0x03, 'C', 4, false}, {0x30, 'C', 4, true}, {0x03, 'Q', 4, true},
      {0x03, 'Q', 0, false}, {0x30, 'Q', 0, true}, {0x30, 'N', 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.type) + " " + std::to_string(c.version));
    DbfWriter w;
    w.version = c.version;
    w.field("F", c.type, 4, 0, c.flags);
    auto t = open(w);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->fieldInfo(1).binary(), c.binary);
  }
}

// The table has one field, so 0 and 2 are the nearest numbers outside the range. getValue returns
// false without raising anything, so a caller cannot count on an error record after every false.
TEST_F(DbfTableTest, FieldNumberOutOfRangeFailsWithoutError) {
  DbfWriter w;
  w.field("A", 'C', 1).row({"x"});
  auto t = open(w);
  ASSERT_NE(t, nullptr);
  t->position(1);
  Value v;
  EXPECT_FALSE(t->getValue(0, v));
  EXPECT_FALSE(t->getValue(2, v));
  EXPECT_TRUE(errors.launched.empty());
}

// A variant of length 0 does not stop the open; the failure waits until the value is read. This
// error names the field as the operation and leaves the file name empty.
TEST_F(DbfTableTest, EmptyVariantFieldWithoutMemoFileIsDataTypeError) {
  DbfWriter w;
  w.field("VAR", 'V', 0).row({});
  auto t = open(w);
  ASSERT_NE(t, nullptr);
  EXPECT_FALSE(t->hasMemo());
  t->position(1);
  Value v;
  EXPECT_FALSE(t->getValue(1, v));
  ASSERT_EQ(errors.launched.size(), 1u);
  const ErrorRecord& r = errors.launched[0];
  EXPECT_EQ(r.subSystem, "DBFNTX");
  EXPECT_EQ(r.genCode, 33);
  EXPECT_EQ(r.subCode, 1020);
  EXPECT_EQ(r.description, "Data type error");
  EXPECT_EQ(r.operation, "VAR");
  EXPECT_EQ(r.filename, "");
  EXPECT_FALSE(r.canRetry || r.canDefault);
}

// A variant of 4 bytes holds a signed 32-bit integer in the record itself: -7 is stored as F9 FF
// FF FF. No memo file is needed to read it.
TEST_F(DbfTableTest, ShortVariantFieldNeedsNoMemoFile) {
  DbfWriter w;
  w.field("VAR", 'V', 4);
  w.record(" " + le(static_cast<uint32_t>(-7), 4));
  auto t = open(w);
  ASSERT_NE(t, nullptr);
  EXPECT_FALSE(t->hasMemo());
  t->position(1);
  Value v;
  ASSERT_TRUE(t->getValue(1, v));
  EXPECT_EQ(v, integer(-7, 10)) << describe(v);
}

// Memo tables -----------------------------------------------------------------------

// The text "hello" in block 8 of 64-byte blocks (offset 512) of each memo type.
std::string memoFileHolding(MemoType type) {
  std::string f(512, '\0');
  // The DBT text carries no length and ends at the 0x1A bytes. Its blocks are 512 bytes, so block
  // 1 starts at the same offset as block 8 in the other two types.
  if (type == MemoType::Dbt) return f + "hello\x1A\x1A";
  if (type == MemoType::Fpt) {
    // An FPT block starts with eight bytes of its own, a type of 1 and a length of 5, both
    // big-endian, before the text.
    f[7] = 64;  // block size, big-endian
    return f + std::string("\0\0\0\x01\0\0\0\x05", 8) + "hello";
  }
  // An SMT block is bare text; its length stands in the reference held by the table.
  f[4] = 64;  // block size, little-endian
  return f + "hello";
}

// Each version is paired with the memo file it calls for, and the text must come back through the
// reference in the record. With version 0x30 the declaration is made by table flag 2 instead of
// the version byte.
TEST_F(DbfTableTest, DeclaredMemoTypesOpenTheirMemoFile) {
  struct Case {
    uint8_t version;
    uint8_t tableFlags;
    MemoType memo;
    const char* extension;
    std::string reference;  // the M field's bytes
  };
  const std::string ascii1 = "         1", ascii8 = "         8";
  // An SMT reference is binary: type in 2 bytes, length 5 in 4 bytes, block 8 in 4 bytes, which
  // makes 10.
  const std::string smt = le(1, 2) + le(5, 4) + le(8, 4);
  const Case cases[] = {
      {0x83, 0, MemoType::Dbt, ".dbt", ascii1}, {0x86, 0, MemoType::Dbt, ".dbt", ascii1},
      {0x87, 0, MemoType::Dbt, ".dbt", ascii1}, {0xF5, 0, MemoType::Fpt, ".fpt", ascii8},
      {0xF6, 0, MemoType::Fpt, ".fpt", ascii8}, {0x30, 2, MemoType::Fpt, ".fpt", ascii8},
      {0xE5, 0, MemoType::Smt, ".smt", smt},    {0xE6, 0, MemoType::Smt, ".smt", smt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    // Removes the memo files of earlier cases, so that a table opening the wrong kind finds
    // nothing and fails.
    for (const char* ext : {".dbt", ".fpt", ".smt"}) fs.erase(dir + "/t" + ext);
    fs.put(dir + "/t" + c.extension, memoFileHolding(c.memo));
    DbfWriter w;
    w.version = c.version;
    w.tableFlags = c.tableFlags;
    // Declared 4 bytes long: under SMT a memo field is 10 bytes whatever it declares.
    w.field("NOTE", 'M', c.memo == MemoType::Smt ? 4 : 10).field("NR", 'C', 2);
    // Deletion byte, 10 bytes of reference and 2 of text. It is set by hand because the SMT case
    // declares 4 bytes for the memo field and still occupies 10.
    w.recordLength = 13;
    w.record(" " + c.reference + "ab");
    auto t = open(w);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->memoType(), c.memo);
    EXPECT_TRUE(t->hasMemo());
    EXPECT_EQ(t->fieldInfo(1).length, 10u);
    EXPECT_EQ(t->fieldInfo(2).offset, 11u);
    t->position(1);
    Value v;
    ASSERT_TRUE(t->getValue(1, v));
    EXPECT_EQ(v, Value::string("hello", true)) << describe(v);
    ASSERT_TRUE(t->getValue(2, v));
    EXPECT_EQ(v, Value::string("ab"));
  }
  EXPECT_TRUE(errors.launched.empty());
}

TEST_F(DbfTableTest, MemoFieldsMakeAMemoTableWhateverTheVersionSays) {
  struct Case {
    const char* what;
    uint8_t version;
    uint8_t type;
    uint8_t length;
    bool hasMemo;
  };
  // In the standard layout a variant of 6 bytes requires a memo file while one of 5 bytes does
  // not, so the limit lies between them. In the extended layout the same letter means text and
  // needs none, even at 10 bytes.
  const Case cases[] = {
      {"M", 0x03, 'M', 10, true},
      {"P", 0x03, 'P', 10, true},
      {"W", 0x03, 'W', 10, true},
      {"G", 0x03, 'G', 10, true},
      {"wide memo", 0x03, 0x1C, 4, true},
      {"variant of 6 bytes", 0x03, 'V', 6, true},
      {"variant of 5 bytes", 0x03, 'V', 5, false},
      {"extended V is text", 0x30, 'V', 10, false},
      {"no FPT flag", 0x30, 'C', 10, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    errors.launched.clear();
    DbfWriter w;
    w.version = c.version;
    w.field("F", c.type, c.length);
    auto t = open(w);
    // Memo fields with no declared memo type: the memo side refuses the open.
    EXPECT_EQ(t == nullptr, c.hasMemo);
    EXPECT_EQ(errors.launched.empty(), !c.hasMemo);
  }
}

// Version 0x83 calls for a DBT file and none is stored. The test asks for a failed open with some
// error, without fixing which one.
TEST_F(DbfTableTest, MissingMemoFileFailsTheOpen) {
  DbfWriter w;
  w.version = 0x83;
  w.field("NOTE", 'M', 10);
  errors.answers = {};
  EXPECT_EQ(open(w), nullptr);
  EXPECT_FALSE(errors.launched.empty());
}

// Records -------------------------------------------------------------------------

TEST_F(DbfTableTest, DeletionByte) {
  // D counts as deleted and E as not deleted, and both are replaced in the buffer by the plain
  // marks * and blank. Other bytes mean not deleted and stay as they are.
  struct Case {
    char stored;
    bool deleted;
    char inBuffer;
  };
  const Case cases[] = {{'*', true, '*'},  {'D', true, '*'},  {' ', false, ' '},
                        {'E', false, ' '}, {'X', false, 'X'}, {'\0', false, '\0'}};
  DbfWriter w;
  w.field("A", 'C', 2);
  for (const Case& c : cases) w.row({"ab"}, c.stored);
  auto t = open(w);
  ASSERT_NE(t, nullptr);
  for (uint32_t n = 1; n <= std::size(cases); ++n) {
    const Case& c = cases[n - 1];
    SCOPED_TRACE(c.stored);
    t->position(n);
    // Starts from the opposite of the expected answer, so a call that leaves the variable
    // untouched is noticed.
    bool deleted = !c.deleted;
    ASSERT_TRUE(t->isDeleted(deleted));
    EXPECT_EQ(deleted, c.deleted);
    EXPECT_EQ(t->recordBuffer()[0], static_cast<uint8_t>(c.inBuffer));
    Value v;
    ASSERT_TRUE(t->getValue(1, v));
    EXPECT_EQ(v, Value::string("ab"));  // enciphered bytes are read as stored
  }
}

// The count is (file size - header length) / record length, rounded down. Records here have 5
// bytes: three of them and a 3-byte rest make 18, which gives 3. A file that ends before its
// header length must count as 0, where an unsigned subtraction would wrap to a huge number.
TEST_F(DbfTableTest, RecordCountComesFromTheFileSize) {
  struct Case {
    const char* what;
    int records;
    std::string tail;  // bytes after the records
    uint32_t headerCount;
    bool cutHeader;  // the file ends one byte before the header length
    uint32_t want;
  };
  const Case cases[] = {
      {"no records", 0, "", 0, false, 0},
      {"end-of-file mark not counted", 3, "\x1A", 3, false, 3},
      {"incomplete last record not counted", 3, "*ab", 3, false, 3},
      {"header count ignored", 2, "", 99, false, 2},
      {"header count of zero ignored", 2, "", 0, false, 2},
      {"file shorter than the header length", 0, "", 5, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DbfWriter w;
    w.eofMark = false;
    w.headerCount = c.headerCount;
    w.field("A", 'C', 4);
    for (int i = 0; i < c.records; ++i) w.row({"x"});
    std::string bytes = w.bytes() + c.tail;
    if (c.cutHeader) bytes.pop_back();  // the terminator: descriptors still complete
    auto t = openBytes(bytes);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->recordCount(), c.want);
  }
}

// Another program may append to a shared table, so its count is taken from the file size again. An
// exclusive table keeps the count it found at open, even though the test grows the file behind its
// back.
TEST_F(DbfTableTest, SharedTablesRecountAndExclusiveOnesDoNot) {
  for (bool shared : {false, true}) {
    SCOPED_TRACE(shared);
    DbfWriter w;
    w.eofMark = false;
    w.field("A", 'C', 2).row({"a"});
    auto t = open(w, shared);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->recordCount(), 1u);
    w.row({"b"});
    put(w);
    EXPECT_EQ(t->recordCount(), shared ? 2u : 1u);
    if (shared) {
      // The added record must also be readable, not merely counted.
      t->position(2);
      Value v;
      ASSERT_TRUE(t->getValue(1, v));
      EXPECT_EQ(v, Value::string("b "));
    }
  }
}

// Keeps two of the five bytes of record 2. Errors while reading a record offer neither retry nor
// default, unlike those raised during the open, and the access simply returns false.
TEST_F(DbfTableTest, RecordCutShortIsReadErrorWithoutFlags) {
  DbfWriter w;
  w.field("A", 'C', 4).row({"one"}).row({"two"});
  auto t = open(w);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->recordCount(), 2u);
  // Exclusive: the count stays 2 while the file loses half of record 2.
  fs.put(path, w.bytes().substr(0, t->headerLength() + 5 + 2));
  t->position(2);
  Value v;
  EXPECT_FALSE(t->getValue(1, v));
  ASSERT_EQ(errors.launched.size(), 1u);
  expectRecord(errors.launched[0], 23, 1010, 0, false, false);
  // The buffer stays not valid: the next access reads (and fails) again.
  bool deleted;
  EXPECT_FALSE(t->isDeleted(deleted));
  EXPECT_EQ(errors.launched.size(), 2u);
  // Record 1 is still whole.
  t->position(1);
  // One failed record must not spoil the table: positioning elsewhere starts a clean read.
  ASSERT_TRUE(t->getValue(1, v));
  EXPECT_EQ(v, Value::string("one "));
}

TEST_F(DbfTableTest, RecordReadWithSystemErrorReportsIt) {
  DbfWriter w;
  w.field("A", 'C', 4).row({"one"});
  // Header and single descriptor take 32 + 32 = 64 bytes. The fault starts right there, so the
  // open has to succeed without reading any further.
  put(w);
  // Reads of the record (past the header and the descriptors) fail.
  fs.addFault({testing::Fault::ReadError, path, /*at=*/64, UINT64_MAX, kOsReadFault});
  auto t = load(openFile());
  ASSERT_NE(t, nullptr);
  t->position(1);
  bool deleted;
  EXPECT_FALSE(t->isDeleted(deleted));
  ASSERT_EQ(errors.launched.size(), 1u);
  // The system's code is passed on here; a record that is merely cut short reports 0.
  expectRecord(errors.launched[0], 23, 1010, kOsReadFault, false, false);
}

// The buffer belongs to a positioning, not to a record number. Callers that want fresh data have
// to position again, even on the record they are already on.
TEST_F(DbfTableTest, RecordIsReadOnceAfterPositioning) {
  DbfWriter w;
  w.field("A", 'C', 3).row({"old"});
  auto t = open(w);
  ASSERT_NE(t, nullptr);
  t->position(1);
  Value v;
  ASSERT_TRUE(t->getValue(1, v));
  // A whole raw record of the same size: the deletion byte and the new text.
  w.records[0] = " new";
  put(w);
  // Same positioning: decoded from the buffer.
  ASSERT_TRUE(t->getValue(1, v));
  EXPECT_EQ(v, Value::string("old"));
  // Positioning again, also on the same record, reads the file.
  t->position(1);
  ASSERT_TRUE(t->getValue(1, v));
  EXPECT_EQ(v, Value::string("new"));
}

// The record on file is filled with data, so leftovers would show up in the blank one. The blank
// record takes the number after the last record, needs no bytes in the file and leaves the table
// not positioned.
TEST_F(DbfTableTest, BlankRecordReadsAsEmptyValues) {
  DbfWriter w;
  w.version = 0x30;
  w.field("C", 'C', 3)
      .field("L", 'L', 1)
      .field("N", 'N', 5)
      .field("ND", 'N', 6, 2)
      .field("F", 'F', 6, 1)
      .field("D", 'D', 8)
      .field("D4", 'D', 4)
      .field("I", 'I', 4)
      .field("Y", 'Y', 8, 4)
      .field("B", 'B', 8, 3)
      .field("T", 'T', 8)
      .field("Q", 'Q', 4)
      .field("V", 'V', 5, 0, 2)
      .field("W", 0x1A, 4)
      .field("WV", 0x1B, 6)
      .field("_NullFlags", '0', 1, 0, 1)
      .row({"abc", "T", "12345"});
  auto t = open(w);
  ASSERT_NE(t, nullptr);
  t->setBlankRecord(t->recordCount() + 1);
  EXPECT_FALSE(t->positioned());
  EXPECT_EQ(t->recordNumber(), 2u);
  bool deleted = true;
  ASSERT_TRUE(t->isDeleted(deleted));
  EXPECT_FALSE(deleted);
  // Widths and decimals stay those of the fields even when the value is empty. Q and V must come
  // back as empty text, so their count byte has to be 0: filled with a blank, 0x20, the count
  // would exceed the length and the whole field would be returned.
  const Value want[] = {Value::string("   "), Value::boolean(false),  integer(0, 5),
                        floating(0, 3, 2),    floating(0, 4, 1),      Value::date(0),
                        Value::date(0),       integer(0, 10),         floating(0, 20, 4),
                        floating(0, 10, 3),   Value::timestamp(0, 0), Value::string(""),
                        Value::string(""),    Value::string("  "),    Value::string("")};
  ASSERT_EQ(t->fieldCount(), static_cast<int>(std::size(want)));
  for (int i = 1; i <= t->fieldCount(); ++i) {
    SCOPED_TRACE(t->fieldInfo(i).name);
    Value v;
    ASSERT_TRUE(t->getValue(i, v));
    EXPECT_EQ(v, want[i - 1]) << describe(v);
  }
  // Three null-flag bits assigned (Q length, V length, V nullable): 0b111.
  const uint8_t* b = t->recordBuffer();
  EXPECT_EQ(b[0], ' ');
  // The null-flag area was declared last, so it is the final byte of the record.
  EXPECT_EQ(b[t->recordLength() - 1], 0x07);
  EXPECT_TRUE(errors.launched.empty());
}

TEST_F(DbfTableTest, BlankRecordNullBitsFillWholeBytesFirst) {
  // Ten length bits: one byte 0xFF, then the two low bits of the next.
  DbfWriter w;
  w.version = 0x30;
  for (int i = 0; i < 10; ++i) w.field("Q" + std::to_string(i), 'Q', 1);
  w.field("_NullFlags", '0', 3, 0, 1);
  auto t = open(w);
  ASSERT_NE(t, nullptr);
  t->setBlankRecord(1);
  // Skips the deletion byte and ten fields of 1 byte each. The area is declared one byte longer
  // than the ten bits need, and that spare byte must remain 0.
  const uint8_t* area = t->recordBuffer() + 11;
  EXPECT_EQ(area[0], 0xFF);
  EXPECT_EQ(area[1], 0x03);
  EXPECT_EQ(area[2], 0x00);
}

TEST_F(DbfTableTest, OpenReadCloseLeavesTheFileUnchanged) {
  DbfWriter w;
  w.headerCount = 7;  // wrong on purpose: must not be corrected
  w.field("NR", 'C', 4).field("N", 'N', 3).field("D", 'D', 8);
  w.row({"1", "  5", "20240229"}).row({"2", "  6", "20240301"}, '*');
  // On the real disk, through the real file system: not even the time of
  // the last write may change.
  w.write(path);
  const std::string before = readFile(path);
  const auto stamp = std::filesystem::last_write_time(path);
  {
    // The inner block closes table and file before the comparison, so anything written on closing
    // would be caught too.
    int os = 0;
    auto file = posixFileSystem().open(path, Access::ReadWrite, Sharing::Exclusive, true, os);
    ASSERT_NE(file, nullptr) << os;
    auto t =
        DbfTable::load(std::move(file), path, false, false, {posixFileSystem(), errors, options});
    ASSERT_NE(t, nullptr);
    t->finishOpen();
    for (uint32_t n = 1; n <= t->recordCount(); ++n) {
      t->position(n);
      for (int i = 1; i <= t->fieldCount(); ++i) {
        Value v;
        ASSERT_TRUE(t->getValue(i, v));
      }
    }
    // Setting a blank record changes the buffer alone and must not append to the file.
    t->setBlankRecord(3);
  }
  EXPECT_EQ(readFile(path), before);
  EXPECT_EQ(std::filesystem::last_write_time(path), stamp);
}

// Hostile headers ------------------------------------------------------------------

TEST_F(DbfTableTest, HostileHeaderLengthsStayBounded) {
  // The largest header length a file can claim, over a file far shorter.
  DbfWriter w;
  // This length claims room for 2046 descriptors, while the file ends at byte 200. The open must
  // fail on the missing bytes instead of reading past them.
  w.headerLength = 0xFFFF;
  w.field("A", 'C', 255, 255);
  std::string bytes = w.bytes().substr(0, 200);
  EXPECT_EQ(openBytes(bytes), nullptr);
  ASSERT_EQ(errors.launched.size(), 1u);
  expectRecord(errors.launched[0], 32, 1012, 0, true, true);

  // Descriptors of maximal length all the way: the record length overflows.
  errors.launched.clear();
  DbfWriter many;
  // 2000 descriptors still fit a 16-bit header length. The record length passes the limit at field
  // 257: 257 * 255 + 1 = 65,536.
  for (int i = 0; i < 2000; ++i) many.field("F" + std::to_string(i), 'C', 255);
  EXPECT_EQ(open(many), nullptr);
  ASSERT_EQ(errors.launched.size(), 1u);
  expectRecord(errors.launched[0], 32, 1012, 0, false, true);
}

// What a field of this type decodes to when its bytes can be read at all.
bool kindFits(uint8_t type, const Value& v) {
  // Compares the kind and not the content, because damage may turn the content into anything.
  switch (type) {
    case 'C':
    case 'Q':
    case 'V':
    case 0x1A:
    case 0x1B:
      return v.isText();
    case 'L':
      return v.isLogical();
    case 'D':
      return v.kind == Value::Kind::Date;
    case 'T':
      return v.kind == Value::Kind::Timestamp;
    default:
      return v.isNumber();
  }
}

TEST_F(DbfTableTest, DamagedTablesNeverReadOutOfBounds) {
  // Every field kind of the extended layout, then single-byte damage
  // anywhere in the file and files cut short. Whatever the damage, the
  // readers keep their contract (and stay in bounds, which the sanitizers
  // see): an open that fails has raised its error; an open that succeeds
  // lays every field out inside records of at most 65,535 bytes and counts
  // the records the file holds; every field of every record, and of the
  // blank record, decodes to a value of its kind or fails with a table error
  // raised; and the file is never written.
  DbfWriter w;
  w.version = 0x30;
  w.field("C", 'C', 3)
      .field("L", 'L', 1)
      .field("N", 'N', 5, 1)
      .field("F", 'F', 6)
      .field("D", 'D', 8)
      .field("D3", 'D', 3)
      .field("I", 'I', 3, 1)
      .field("Y", 'Y', 8)
      .field("B", 'B', 8)
      .field("T", 'T', 8)
      .field("Q", 'Q', 4, 0, 2)
      .field("V", 'V', 3)
      .field("W", 0x1A, 4)
      .field("WV", 0x1B, 6)
      .field("_NullFlags", '0', 1, 0, 1);
  w.row({"abc", "T", "  1.5", "1E+1", "20240229", "\x01\x02\x03", "\xFF\xFF\xFF", "12345678",
         "abcdefgh", "\x01\0\0\0\x02\0\0\0", "ab\0\x05", "xy\x07", "a\0b\0",
         std::string("a\0b\0\x05\0", 6), "\xFF"});
  // The intact file from which every round starts, so damage does not add up over the rounds.
  const std::string good = w.bytes();
  auto tableError = [](const ErrorRecord& r) {
    return r.subSystem == "DBFNTX" && (r.genCode == gen::kRead || r.genCode == gen::kCorruption ||
                                       r.genCode == gen::kDataType);
  };
  // A fixed seed repeats the same damage on each run, so a failing round can be found again by its
  // number. Unsigned arithmetic makes the overflow in the generator well defined.
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  int opened = 0;
  for (int round = 0; round < 400; ++round) {
    std::string bytes = good;
    size_t at = next() % bytes.size();
    // Takes the higher bits, since the low bits of such a generator repeat after a short period.
    bytes[at] = static_cast<char>(next() >> 16);
    // Every seventh round also cuts the file, to anything from no bytes at all up to one less than
    // its length.
    if (round % 7 == 0) bytes.resize(next() % bytes.size());
    SCOPED_TRACE("round " + std::to_string(round));
    errors.launched.clear();
    auto t = openBytes(bytes);
    if (!t) {
      ASSERT_FALSE(errors.launched.empty()) << "an open failed without an error";
      for (const ErrorRecord& r : errors.launched) EXPECT_TRUE(tableError(r)) << r.description;
      continue;
    }
    ++opened;
    ASSERT_LE(t->recordLength(), 65535u);
    for (int i = 1; i <= t->fieldCount(); ++i) {
      const FieldInfo& f = t->fieldInfo(i);
      EXPECT_GE(f.offset, 1u);
      // Added up in 64 bits, so that a huge length could not wrap around and seem to fit.
      EXPECT_LE(uint64_t{f.offset} + f.length, t->recordLength()) << f.name;
    }
    // Damage can push the header length beyond the end of the file; the comparison keeps the
    // unsigned difference from wrapping.
    const uint64_t body = bytes.size() > t->headerLength() ? bytes.size() - t->headerLength() : 0;
    const uint32_t count = t->recordCount();
    EXPECT_EQ(count, body / t->recordLength());
    // Goes one past the last record, where the blank record takes its turn under the same demands.
    for (uint32_t n = 1; n <= count + 1; ++n) {
      if (n <= count)
        t->position(n);
      else
        t->setBlankRecord(n);
      for (int i = 1; i <= t->fieldCount(); ++i) {
        const FieldInfo& f = t->fieldInfo(i);
        // Earlier fields may already have raised errors, so a failing read has to make the list
        // longer than it was at this point.
        size_t raised = errors.launched.size();
        Value v;
        if (t->getValue(i, v)) {
          EXPECT_TRUE(kindFits(f.type, v)) << f.name << ": " << describe(v);
          if (v.isText()) {
            // Holds for wide text as well, which decodes to one byte for every two that it
            // occupies.
            EXPECT_LE(v.text.size(), f.length) << f.name;
          }
        } else {
          ASSERT_GT(errors.launched.size(), raised) << f.name << " failed without an error";
          EXPECT_TRUE(tableError(errors.launched.back()));
        }
      }
    }
    EXPECT_EQ(fs.bytes(path), bytes) << "a table that was only read changed";
  }
  // The damage leaves most tables open, so the reads above are exercised.
  EXPECT_GT(opened, 100);
}

TEST_F(DbfTableTest, RecordLengthOfExactly65535Opens) {
  DbfWriter w;
  // 254 + 255 * 256 = 65,534. This is the largest record that opens; one byte more is among the
  // refused descriptors above.
  w.field("A", 'C', 254, 255);  // 65,534 bytes plus the deletion byte
  w.row({"x"});
  auto t = open(w);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->recordLength(), 65535u);
  t->position(1);
  Value v;
  ASSERT_TRUE(t->getValue(1, v));
  EXPECT_EQ(v.text.size(), 65534u);
}

}  // namespace
}  // namespace vorlix

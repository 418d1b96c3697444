// MemoFile on its own: memo files made by the test writer and held in memory,
// fields handed over as raw bytes with hand-built FieldInfos.
#include "dbf/memo_file.h"

#include <gtest/gtest.h>

#include <string>

#include "dbf/memo_variant.h"
#include "support/fake_file_system.h"
#include "support/fake_launcher.h"
#include "support/memo_writer.h"

namespace vorlix {
namespace {

using testing::asciiReference;
using testing::be32;
using testing::f64le;
using testing::FakeLauncher;
using testing::le16;
using testing::le32;
using testing::MemoWriter;
using testing::smtReference;
namespace item14 = testing::item14;

// Builds the descriptor that a table would otherwise supply. The offset of 1 leaves room for the
// deletion flag of a record, but MemoFile::getValue is handed the field's own bytes, so the offset
// plays no part in these reads.
FieldInfo field(uint8_t type, uint32_t length) {
  FieldInfo f;
  f.name = "F";
  f.type = type;
  f.length = length;
  f.declaredLength = static_cast<uint16_t>(length);
  f.offset = 1;
  if (type == 'P' || type == 'W' || type == 'G') f.flags = 4;
  return f;
}

// The second argument marks the string as memo text. It takes part in the comparisons, so text
// from a memo and a plain string, such as a picture, are told apart.
Value memoText(const std::string& s) { return Value::string(s, true); }

// Each test builds a memo image, puts it into the in-memory file system and opens it through
// ctx(), which ties together the files, the launcher and the options. Options have to be set
// before the open. The launcher gathers errors over the whole test, so loops over failing cases
// clear it first.
class MemoFileTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  // The files are held in memory.
  TableContext ctx() { return TableContext{fs_, launcher_, options_}; }
  void put(const std::string& name, const MemoWriter& image) { fs_.put(path(name), image.bytes()); }

  // Puts `image` beside the table "t.dbf" and opens it as that table's memo file.
  std::unique_ptr<MemoFile> openWith(MemoType type, const MemoWriter& image) {
    // The image has to lie under the default extension of its type, as MemoFile::open derives the
    // name from "t.dbf" and finds nothing otherwise.
    const char* ext = type == MemoType::Dbt ? ".dbt" : type == MemoType::Fpt ? ".fpt" : ".smt";
    put(std::string("t") + ext, image);
    return MemoFile::open(type, path("t.dbf"), false, false, ctx());
  }

  // Resolves one field of `length` bytes; fails the test when getValue fails.
  Value value(MemoFile& memo, uint8_t type, const std::string& bytes) {
    Value v;
    // The field is as long as the bytes given, so the caller picks the form of reference by what
    // it passes: le32() makes a 4-byte binary one, asciiReference() a 10-byte one. "t.dbf" is the
    // name reported when the reference itself is malformed.
    EXPECT_TRUE(memo.getValue(field(type, static_cast<uint32_t>(bytes.size())),
                              reinterpret_cast<const uint8_t*>(bytes.data()), "t.dbf", v));
    return v;
  }

  void expectError(size_t index, int genCode, int subCode, const std::string& filename, int osCode,
                   bool canRetry, bool canDefault) {
    // A failed ASSERT leaves only this helper, not the test that called it. It keeps the index
    // below from running past the end of the list.
    ASSERT_LT(index, launcher_.launched.size());
    const ErrorRecord& r = launcher_.launched[index];
    EXPECT_EQ(r.subSystem, "DBFNTX");
    EXPECT_EQ(r.genCode, genCode);
    EXPECT_EQ(r.subCode, subCode);
    EXPECT_EQ(r.description, genericDescription(genCode));
    EXPECT_EQ(r.filename, filename);
    EXPECT_EQ(r.osCode, osCode);
    EXPECT_EQ(r.canRetry, canRetry);
    EXPECT_EQ(r.canDefault, canDefault);
    EXPECT_EQ(r.severity, 2);
  }

  const std::string dir_ = "/tables";
  testing::FakeFileSystem fs_;
  FixedTableOptions options_;
  FakeLauncher launcher_;
};

// --- Opening -------------------------------------------------------------

TEST_F(MemoFileTest, MemoFileNameReplacesTheTablesExtension) {
  // Only the last extension of the file name is replaced. A dot that starts the name does not
  // begin an extension, and neither does a dot in a directory, so "d.ir/core" becomes
  // "d.ir/core.dbt".
  struct Case {
    MemoType type;
    std::string table, mfileext, memo;
  } cases[] = {
      {MemoType::Dbt, "core.dbf", "", "core.dbt"},
      {MemoType::Dbt, "core", "", "core.dbt"},
      {MemoType::Dbt, "x.y.dbf", "", "x.y.dbt"},
      {MemoType::Dbt, ".hidden", "", ".hidden.dbt"},
      {MemoType::Dbt, "d.ir/core", "", "d.ir/core.dbt"},
      {MemoType::Fpt, "core.dbf", "", "core.fpt"},
      {MemoType::Fpt, "core.dbf", ".mem", "core.mem"},
      {MemoType::Smt, "core.tab", "", "core.smt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table + " -> " + c.memo);
    options_.extension = c.mfileext;
    // The DBT cases can use an FPT image because the header of a DBT file is not read on opening.
    MemoWriter image = c.type == MemoType::Smt ? MemoWriter::smt(32) : MemoWriter::fpt(64);
    put(c.memo, image);
    auto memo = MemoFile::open(c.type, path(c.table), false, false, ctx());
    ASSERT_NE(memo, nullptr);
    EXPECT_EQ(memo->fileName(), path(c.memo));
    // The first two cases share core.dbt; if it stayed, the second would pass on the file left by
    // the first.
    fs_.erase(path(c.memo));
  }
  EXPECT_TRUE(launcher_.launched.empty());
}

TEST_F(MemoFileTest, MemoTypeNoneIsRefusedNamingTheTableWithoutExtension) {
  EXPECT_EQ(MemoFile::open(MemoType::None, path("core.dbf"), false, false, ctx()), nullptr);
  ASSERT_EQ(launcher_.launched.size(), 1u);
  expectError(0, 21, 1056, path("core"), 0, false, false);
}

TEST_F(MemoFileTest, MissingMemoFileOffersRetryAndDefault) {
  // The first answer makes open try again, which raises the same error with tries at 2; the second
  // answer ends the attempts, and open returns null.
  launcher_.answers = {Answer::Retry, Answer::Default};
  EXPECT_EQ(MemoFile::open(MemoType::Dbt, path("core.dbf"), false, false, ctx()), nullptr);
  ASSERT_EQ(launcher_.launched.size(), 2u);
  expectError(0, 21, 1002, path("core.dbt"), kOsFileNotFound, true, true);
  expectError(1, 21, 1002, path("core.dbt"), kOsFileNotFound, true, true);
  EXPECT_EQ(launcher_.launched[1].tries, 2);
}

TEST_F(MemoFileTest, RetryOpensTheMemoFileOnceItIsThere) {
  launcher_.answers = {Answer::Retry};
  // The file appears between the two attempts, so the second one succeeds and no further error is
  // raised.
  launcher_.onRetry = [&] { put("core.dbt", MemoWriter::dbt()); };
  auto memo = MemoFile::open(MemoType::Dbt, path("core.dbf"), false, false, ctx());
  ASSERT_NE(memo, nullptr);
  EXPECT_EQ(launcher_.launched.size(), 1u);
  EXPECT_EQ(memo->blockSize(), 512u);
}

TEST_F(MemoFileTest, ReadOnlyMemoFileOpensForReading) {
  MemoWriter image = MemoWriter::fpt(64);
  uint32_t block = image.addFptBlock(1, "kept");
  put("t.fpt", image);
  // Set after put(), once the image is in place. The open below asks for write access as well, and
  // must still give a memo file that can be read.
  fs_.setReadOnly(true);  // as on a read-only medium
  auto memo = MemoFile::open(MemoType::Fpt, path("t.dbf"), false, /*readOnly=*/false, ctx());
  ASSERT_NE(memo, nullptr);
  EXPECT_EQ(value(*memo, 'M', le32(block)), memoText("kept"));
  EXPECT_TRUE(launcher_.launched.empty());
}

TEST_F(MemoFileTest, ErrorsAreNotRaisedWhileEnding) {
  // The three opens fail in different places: no memo type, a missing file, and a header with
  // block size 0. Each must return null without reaching the launcher.
  launcher_.isEnding = true;
  EXPECT_EQ(MemoFile::open(MemoType::None, path("t.dbf"), false, false, ctx()), nullptr);
  EXPECT_EQ(MemoFile::open(MemoType::Dbt, path("t.dbf"), false, false, ctx()), nullptr);
  EXPECT_EQ(openWith(MemoType::Fpt, MemoWriter::fpt(0)), nullptr);
  EXPECT_TRUE(launcher_.launched.empty());
}

TEST_F(MemoFileTest, HeaderGivesBlockSizeAndSubVariant) {
  struct Case {
    const char* what;
    MemoType type;
    // The block size is the low 16 bits of the stored number unless these are zero, in which case
    // the whole number counts: 0x12345 gives 0x2345, while 0x20000 stays as it is.
    uint32_t stored;
    std::string signature;  // at 8, or at 512 when it starts with "Flex"
    // Used only by the third writer and only when the stored size is 0: with 256 here, a stored 0
    // gives 256 but a stored 32 remains 32.
    uint16_t alternative;   // at 540
    uint32_t blockSize;
    int subVariant;
  } cases[] = {
      {"FPT big-endian", MemoType::Fpt, 64, "", 0, 64, 1},
      {"SMT little-endian", MemoType::Smt, 32, "", 0, 32, 1},
      {"high bits cut", MemoType::Fpt, 0x12345, "", 0, 0x2345, 1},
      {"65536 kept", MemoType::Fpt, 65536, "", 0, 65536, 1},
      {"multiple of 65536 kept", MemoType::Fpt, 0x20000, "", 0, 0x20000, 1},
      {"second writer", MemoType::Fpt, 64, "SIxMemo", 0, 64, 2},
      {"third writer, alternative size", MemoType::Fpt, 0, "FlexFile3\x03", 256, 256, 3},
      {"third writer keeps its own size", MemoType::Fpt, 32, "FlexFile3\x03", 256, 32, 3},
      {"signature needs its last byte", MemoType::Fpt, 32, std::string("FlexFile3\0", 10), 256, 32,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemoWriter image =
        c.type == MemoType::Fpt ? MemoWriter::fpt(c.stored) : MemoWriter::smt(c.stored);
    // The two signatures lie at different places. The 10-byte one counts only in full: with its
    // last byte 0 instead of 3 the file is of sub-variant 1, and the size at 540 is ignored.
    if (c.signature.rfind("Flex", 0) == 0) {
      image.put(512, c.signature).put(540, le16(c.alternative));
    } else if (!c.signature.empty()) {
      image.put(8, c.signature);
    }
    auto memo = openWith(c.type, image);
    ASSERT_NE(memo, nullptr);
    EXPECT_EQ(memo->blockSize(), c.blockSize);
    EXPECT_EQ(memo->subVariant(), c.subVariant);
  }
  EXPECT_TRUE(launcher_.launched.empty());
}

// An FPT header must be there in full, so 511 bytes are too few even though the size field is
// present. The third writer's file fails as well when both its stored size and its alternative are
// 0.
TEST_F(MemoFileTest, HeaderWithoutBlockSizeIsCorrupt) {
  struct Case {
    const char* what;
    MemoWriter image;
  } cases[] = {
      {"block size 0", MemoWriter::fpt(0)},
      {"shorter than 512 bytes", MemoWriter::fpt(64).resize(511)},
      {"empty file", MemoWriter::fpt(64).resize(0)},
      {"third writer without a size", MemoWriter::fpt(0).put(512, "FlexFile3\x03")},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    launcher_.launched.clear();
    EXPECT_EQ(openWith(MemoType::Fpt, c.image), nullptr);
    ASSERT_EQ(launcher_.launched.size(), 1u);
    expectError(0, 32, 1012, path("t.fpt"), 0, false, false);
  }
}

TEST_F(MemoFileTest, DbtHeaderIsNotRead) {
  // Even an empty file opens, because the DBT block size is fixed at 512 and nothing has to be
  // read to learn it.
  auto memo = openWith(MemoType::Dbt, MemoWriter::dbt().resize(0));
  ASSERT_NE(memo, nullptr);
  EXPECT_EQ(memo->blockSize(), 512u);
}

// --- References ----------------------------------------------------------

TEST_F(MemoFileTest, AsciiReferences) {
  MemoWriter image = MemoWriter::dbt();
  image.put(1234 * 512, "block 1234\x1A");
  image.put(7 * 512, "block 7\x1A");
  auto memo = openWith(MemoType::Dbt, image);
  ASSERT_NE(memo, nullptr);
  // Blanks and zeros may be mixed before the first significant digit, so "  00  1234" is block
  // 1234 and "000000000 " is block 0, the empty memo. A NUL in the first byte also means no memo,
  // whatever follows it.
  struct Case {
    std::string ref, text;
  } cases[] = {
      {"          ", ""},
      {"0000000000", ""},
      {std::string("\0XXXXXXXXX", 10), ""},
      {"      1234", "block 1234"},
      {"0000001234", "block 1234"},
      {"  00  1234", "block 1234"},
      {"000000000 ", ""},
      {"         7", "block 7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ref);
    EXPECT_EQ(value(*memo, 'M', c.ref), memoText(c.text));
  }
  EXPECT_TRUE(launcher_.launched.empty());
}

TEST_F(MemoFileTest, MalformedAsciiReferenceIsCorruptionOfTheTable) {
  auto memo = openWith(MemoType::Fpt, MemoWriter::fpt(64));
  ASSERT_NE(memo, nullptr);
  // After the first significant digit nothing but digits may follow, so a trailing or inner blank
  // is an error. A tab does not count as a blank, nor is a sign accepted.
  const std::string bad[] = {"1234      ", "  12 34   ", "123456789 ",
                             "      12a4", "     -1234", std::string("     1\0   ", 10),
                             "\t        1"};
  for (const auto& ref : bad) {
    SCOPED_TRACE(ref);
    launcher_.launched.clear();
    Value v;
    EXPECT_FALSE(
        memo->getValue(field('M', 10), reinterpret_cast<const uint8_t*>(ref.data()), "t.dbf", v));
    ASSERT_EQ(launcher_.launched.size(), 1u);
    // The fault lies in the record, so the error names the table and not the memo file, and it
    // allows a default. Here getValue returns false, unlike for corrupt memo contents, where it
    // succeeds with none.
    expectError(0, 32, 1012, "t.dbf", 0, false, true);
  }
}

TEST_F(MemoFileTest, ReferenceOfAnotherLengthFailsSilently) {
  auto memo = openWith(MemoType::Dbt, MemoWriter::dbt());
  ASSERT_NE(memo, nullptr);
  // References are 4 or 10 bytes long. Any other length makes getValue return false, and no error
  // is raised.
  for (uint32_t length : {1u, 3u, 5u, 8u, 9u, 11u}) {
    std::string bytes(length, ' ');
    Value v;
    EXPECT_FALSE(memo->getValue(field('M', length), reinterpret_cast<const uint8_t*>(bytes.data()),
                                "t.dbf", v));
  }
  EXPECT_TRUE(launcher_.launched.empty());
}

// --- DBT -----------------------------------------------------------------

TEST_F(MemoFileTest, DbtTextEndsAtTheFirstEndByte) {
  // Text is read in pieces of 512 bytes. A text of exactly that size puts its end byte at the
  // start of the next piece, or leaves the file with no next piece at all.
  std::string full(512, 'a');
  struct Case {
    const char* what;
    std::string stored;  // at block 1
    std::string text;
  } cases[] = {
      {"ends before 1A 1A", "hello\x1A\x1Aworld", "hello"},
      {"exactly one piece", full + "\x1A", full},
      {"crosses pieces", full + "bcd\x1Axyz", full + "bcd"},
      {"first byte ends", "\x1Ahello", ""},
      {"runs to end of file", "tail", "tail"},
      {"full piece to end of file", full, full},
      {"NUL is text", std::string("a\0b\x1A", 4), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Offset 512 is the start of block 1, the block that le32(1) refers to below.
    auto memo = openWith(MemoType::Dbt, MemoWriter::dbt().put(512, c.stored));
    ASSERT_NE(memo, nullptr);
    EXPECT_EQ(value(*memo, 'M', le32(1)), memoText(c.text));
  }
  EXPECT_TRUE(launcher_.launched.empty());
}

TEST_F(MemoFileTest, DbtReferenceBeyondTheEndIsEmptyText) {
  MemoWriter image = MemoWriter::dbt();
  image.addDbtText("only");
  auto memo = openWith(MemoType::Dbt, image);
  ASSERT_NE(memo, nullptr);
  EXPECT_EQ(value(*memo, 'M', le32(2)), memoText(""));
  // Block 4,000,000,000 lies at byte 2,048,000,000,000, so the offset needs more than 32 bits. In
  // the next line the block number itself exceeds 32 bits. A DBT has no stored length to
  // contradict, so running past the end is just empty text.
  EXPECT_EQ(value(*memo, 'M', asciiReference(4000000000u)), memoText(""));
  EXPECT_EQ(value(*memo, 'M', "9999999999"), memoText(""));
  EXPECT_TRUE(launcher_.launched.empty());
}

TEST_F(MemoFileTest, WideAndBinaryMemoText) {
  MemoWriter image = MemoWriter::dbt();
  // "Aé" in UTF-16LE; é is 0x82 in the host code page.
  uint32_t wide = image.addDbtText(std::string("A\0\xE9\0", 4));
  uint32_t bytes = image.addDbtText("\x82\xFF\x01");
  auto memo = openWith(MemoType::Dbt, image);
  ASSERT_NE(memo, nullptr);
  EXPECT_EQ(value(*memo, 0x1C, le32(wide)), memoText("A\x82"));
  // A DBT block carries no type, so a picture field also gives memo text here, byte for byte. Only
  // the wide field type 0x1C converts from UTF-16.
  EXPECT_EQ(value(*memo, 'P', le32(bytes)), memoText("\x82\xFF\x01"));
  EXPECT_EQ(value(*memo, 'M', le32(bytes)), memoText("\x82\xFF\x01"));
}

// --- FPT -----------------------------------------------------------------

TEST_F(MemoFileTest, FptBlockSizePlacesTheBlocks) {
  MemoWriter image = MemoWriter::fpt(64);
  // Block 3 of 64 bytes starts at 192. An FPT block opens with two big-endian numbers, its type
  // and the length of its data, and the data follow after these 8 bytes.
  image.put(192, be32(1) + be32(5) + "third");
  auto memo = openWith(MemoType::Fpt, image);
  ASSERT_NE(memo, nullptr);
  EXPECT_EQ(value(*memo, 'M', le32(3)), memoText("third"));
  EXPECT_EQ(value(*memo, 'M', asciiReference(3)), memoText("third"));
}

TEST_F(MemoFileTest, FptBlockTypes) {
  // The doubles carry no number of decimals in the file, so they take this setting; the expected
  // values show 3 for them and the integers are not affected.
  options_.decimals = 3;
  // Data shorter than the type calls for are filled up with zero bytes: the single byte 05 read as
  // a signed 32-bit number is 5, and no data at all make a double of 0.0. The same bits give -2 or
  // 65534 depending on whether the type is signed.
  struct Case {
    const char* what;
    uint32_t type;
    std::string data;
    Value expected;
  } cases[] = {
      {"text", 1, "abc", memoText("abc")},
      {"empty text", 1, "", memoText("")},
      {"picture", 0, std::string("\x89PNG\0", 5), Value::string(std::string("\x89PNG\0", 5))},
      {"unknown type", 5, "xyz", Value::none()},
      {"true", 1007, "", Value::boolean(true)},
      {"false", 1008, "", Value::boolean(false)},
      {"date", 1009, le32(2460000), Value::date(2460000)},
      {"signed byte", 1010, "\xFF", Value::number(int64_t{-1}, 0)},
      {"unsigned byte", 1011, "\xFF", Value::number(int64_t{255}, 0)},
      {"signed 16", 1012, le16(0xFFFE), Value::number(int64_t{-2}, 0)},
      {"unsigned 16", 1013, le16(0xFFFE), Value::number(int64_t{65534}, 0)},
      {"signed 32", 1014, le32(0xFFFFFFFD), Value::number(int64_t{-3}, 0)},
      {"unsigned 32", 1015, le32(0xFFFFFFFD), Value::number(int64_t{4294967293}, 0)},
      {"short data reads as zero", 1014, "\x05", Value::number(int64_t{5}, 0)},
      {"double", 1016, f64le(2.5), Value::number(2.5, 0, 3)},
      {"zero double", 1017, "", Value::number(0.0, 0, 3)},
      {"item none", 2, item14::none(), Value::none()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemoWriter image = MemoWriter::fpt(32);
    uint32_t block = image.addFptBlock(c.type, c.data);
    auto memo = openWith(MemoType::Fpt, image);
    ASSERT_NE(memo, nullptr);
    Value v = value(*memo, 'M', le32(block));
    EXPECT_EQ(v, c.expected) << describe(v);
  }
  EXPECT_TRUE(launcher_.launched.empty());
}

TEST_F(MemoFileTest, FptFourteenByteItems) {
  struct Case {
    const char* what;
    // An item brings its own type, and a floating item its own width and decimals, so 3.25 keeps 7
    // and 2 whatever the options say. Text held in an item is a plain string, without the memo
    // mark.
    uint32_t blockType;
    std::string data;
    Value expected;
  } cases[] = {
      {"integer", 2, item14::integer(-42), Value::number(int64_t{-42}, 0)},
      {"floating keeps width and decimals", 8, item14::floating(7, 2, 3.25),
       Value::number(3.25, 7, 2)},
      {"date", 32, item14::date(2451545), Value::date(2451545)},
      {"logical", 128, item14::logical(true), Value::boolean(true)},
      {"logical false", 128, item14::logical(false), Value::boolean(false)},
      {"text", 1024, item14::text("memo"), Value::string("memo")},
      {"array", 32768,
       item14::array({item14::integer(1), item14::text("two"), item14::array({item14::none()})}),
       Value::list(
           {Value::number(int64_t{1}, 0), Value::string("two"), Value::list({Value::none()})})},
      // The block type does not choose the item; the item's own type does.
      {"item type wins", 2, item14::logical(true), Value::boolean(true)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemoWriter image = MemoWriter::fpt(64);
    uint32_t block = image.addFptBlock(c.blockType, c.data);
    auto memo = openWith(MemoType::Fpt, image);
    ASSERT_NE(memo, nullptr);
    Value v = value(*memo, 'M', le32(block));
    EXPECT_EQ(v, c.expected) << describe(v);
  }
  EXPECT_TRUE(launcher_.launched.empty());
}

TEST_F(MemoFileTest, SecondWriterKeepsSixteenBitLengths) {
  // The low 16 bits of the length are 3, which matches "abc"; all 32 bits make 65,539, far past
  // the block. The list below does the same with its count: 1 in the low half, 131,073 as a whole.
  std::string text = item14::raw(1024, le32(0x00010003)) + "abc";
  std::string list = item14::raw(32768, le32(0x00020001)) + item14::integer(9);
  for (int sub : {1, 2}) {
    SCOPED_TRACE(sub);
    launcher_.launched.clear();
    MemoWriter image = MemoWriter::fpt(64);
    // The signature makes this sub-variant 2, the only difference between the two rounds.
    // Sub-variant 1 uses the lengths in full and finds both blocks corrupt.
    if (sub == 2) image.put(8, "SIxMemo");
    uint32_t t = image.addFptBlock(1024, text);
    uint32_t l = image.addFptBlock(32768, list);
    auto memo = openWith(MemoType::Fpt, image);
    ASSERT_NE(memo, nullptr);
    if (sub == 2) {
      EXPECT_EQ(value(*memo, 'M', le32(t)), Value::string("abc"));
      EXPECT_EQ(value(*memo, 'M', le32(l)), Value::list({Value::number(int64_t{9}, 0)}));
      EXPECT_TRUE(launcher_.launched.empty());
    } else {
      EXPECT_EQ(value(*memo, 'M', le32(t)), Value::none());
      EXPECT_EQ(value(*memo, 'M', le32(l)), Value::none());
      ASSERT_EQ(launcher_.launched.size(), 2u);
      expectError(0, 32, 1012, path("t.fpt"), 0, false, false);
    }
  }
}

TEST_F(MemoFileTest, FptTaggedArray) {
  std::string items;
  // Items stand one after the other with no separator, so each tag must use up exactly its own
  // data; a wrong size for one would shift all those behind it.
  auto add = [&](int tag, const std::string& data) { items += static_cast<char>(tag) + data; };
  add(0, "");
  // Tags 1 and 2 read the same byte as 255 and as -1, whereas in the 16-bit pair it is tag 3 that
  // is signed and tag 4 that is not.
  add(1, "\xFF");
  add(2, "\xFF");
  add(3, le16(0xFFFF));
  add(4, le16(0xFFFF));
  add(5, le32(0xFFFFFFFF));
  add(7, le16(3) + "abc");
  add(9, f64le(1.5));
  add(10, le32(2451545));
  add(14, le32(2451546));
  add(11, "\x02");
  add(12, le16(1) + "\x0B" + '\0');
  // The stored width covers the point and the decimals, and the value keeps only the digits before
  // the point: 6 - 2 - 1 = 3. Without decimals the width stays as stored, as for tag 28, where 8
  // remains 8.
  add(15, "\x06\x02" + f64le(12.5));
  add(17, "\xFF\x05");
  add(18, "\xFF\x05");
  add(19, le16(0xFFFF) + "\x05");
  add(20, le16(0xFFFF) + "\x05");
  add(21, le32(0xFFFFFFFF) + "\x05");
  add(24, "");
  add(25, "");
  add(26, "");
  // The ten bytes are passed over and the value is 0.0. The next item is found only if all ten are
  // skipped.
  add(27, std::string(10, 'x'));
  add(28, std::string("\x07\x08\0", 3));
  // An integer with decimals becomes a floating value: F9 is -7 as a signed byte, and width 8 with
  // 3 decimals leaves 8 - 3 - 1 = 4 before the point.
  add(29, "\xF9\x08\x03");
  add(30, le16(0xFFFF) + "\x08\x02");
  add(31, le16(0xFFFF) + std::string("\x08\0", 2));
  add(32, le32(0xFFFFFFFF) + "\x08\x02");
  add(33, le32(0xFFFFFFFF) + std::string("\x0C\0", 2));
  // The count must equal the number of add() calls above and of entries in `expected`.
  std::string data = le16(28) + items;

  auto i = [](int64_t n, int w = 0) { return Value::number(n, w); };
  ValueList expected = {Value::none(),
                        i(255),
                        i(-1),
                        i(-1),
                        i(65535),
                        i(-1),
                        Value::string("abc"),
                        Value::number(1.5, 0, 2),
                        Value::date(2451545),
                        Value::date(2451546),
                        Value::boolean(true),
                        Value::list({Value::boolean(false)}),
                        Value::number(12.5, 3, 2),
                        i(255, 5),
                        i(-1, 5),
                        i(-1, 5),
                        i(65535, 5),
                        i(-1, 5),
                        Value::string(""),
                        Value::boolean(true),
                        Value::boolean(false),
                        Value::number(0.0, 0, 2),
                        i(7, 8),
                        Value::number(-7.0, 4, 3),
                        Value::number(-1.0, 5, 2),
                        i(65535, 8),
                        Value::number(-1.0, 5, 2),
                        i(4294967295, 12)};

  MemoWriter image = MemoWriter::fpt(64);
  uint32_t block = image.addFptBlock(1002, data);
  auto memo = openWith(MemoType::Fpt, image);
  ASSERT_NE(memo, nullptr);
  Value v = value(*memo, 'M', le32(block));
  ASSERT_EQ(v.kind, Value::Kind::Array);
  // The sizes must agree before the loop, which indexes the decoded array by the length of the
  // expected one.
  ASSERT_EQ(v.array->size(), expected.size());
  for (size_t k = 0; k < expected.size(); ++k) {
    EXPECT_EQ((*v.array)[k], expected[k]) << "item " << k << ": " << describe((*v.array)[k]);
  }
  EXPECT_TRUE(launcher_.launched.empty());
}

// Typed contents that cannot be decoded: the corruption error naming the memo
// file, raised once; getValue goes on with none.
TEST_F(MemoFileTest, CorruptTypedContents) {
  std::string deep14;
  // Each array announces one item, which is the next array, and the innermost item is valid. The
  // data are thus complete, and only a bound on the depth can reject them; recursion without one
  // could exhaust the stack.
  for (int k = 0; k < 100000; ++k) deep14 += item14::raw(32768, le32(1));
  deep14 += item14::none();
  std::string deepTagged = le16(1);
  for (int k = 0; k < 100000; ++k) deepTagged += "\x0C" + le16(1);
  deepTagged += '\0';
  struct Case {
    const char* what;
    uint32_t type;
    // The counts and lengths are checked against what the block holds: tag 5 needs 4 bytes and
    // finds 2, a count of 3 finds only 2 items, and a single byte is too short for the 16-bit
    // count.
    std::string data;
  } cases[] = {
      {"unknown item type", 2, item14::raw(3, "")},
      {"item shorter than 14 bytes", 2, item14::integer(1).substr(0, 13)},
      {"item text past the block", 1024, item14::raw(1024, le32(10)) + "abc"},
      {"array count past the block", 32768, item14::raw(32768, le32(0xFFFFFFFF)) + item14::none()},
      {"item arrays nested without end", 32768, deep14},
      {"unknown tag", 1002, le16(1) + "\x06"},
      {"tag data past the block", 1002, le16(1) + "\x05\x01\x02"},
      {"count past the block", 1002, le16(3) + std::string(2, '\0')},
      {"no count", 1002, "\x01"},
      {"tagged arrays nested without end", 1002, deepTagged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    launcher_.launched.clear();
    MemoWriter image = MemoWriter::fpt(64);
    uint32_t block = image.addFptBlock(c.type, c.data);
    auto memo = openWith(MemoType::Fpt, image);
    ASSERT_NE(memo, nullptr);
    // value() also expects getValue to return true, so corrupt contents cost the reader this one
    // value and not the whole read.
    EXPECT_EQ(value(*memo, 'M', le32(block)), Value::none());
    ASSERT_EQ(launcher_.launched.size(), 1u);
    expectError(0, 32, 1012, path("t.fpt"), 0, false, false);
  }
}

TEST_F(MemoFileTest, NestingWithinTheBoundIsRead) {
  std::string data = le16(1);
  for (int k = 0; k < 40; ++k) data += "\x0C" + le16(1);
  // 0x19 is tag 25, true, and takes no data. It sits inside 41 arrays, the outermost from the
  // leading count and 40 from the loop, which is why the unwrapping below runs up to and including
  // 40.
  data += "\x19";
  MemoWriter image = MemoWriter::fpt(64);
  uint32_t block = image.addFptBlock(1002, data);
  auto memo = openWith(MemoType::Fpt, image);
  ASSERT_NE(memo, nullptr);
  Value v = value(*memo, 'M', le32(block));
  for (int k = 0; k <= 40; ++k) {
    ASSERT_EQ(v.kind, Value::Kind::Array);
    ASSERT_EQ(v.array->size(), 1u);
    // The element is copied out before v is assigned, because it lives in the array that v refers
    // to and that assignment may release.
    Value inner = (*v.array)[0];
    v = inner;
  }
  EXPECT_EQ(v, Value::boolean(true));
}

// Blocks that end before their header or data: the read error naming the memo
// file, without taking memory for what the header claims.
TEST_F(MemoFileTest, FptBlockPastTheEndIsReadError) {
  MemoWriter image = MemoWriter::fpt(64);
  image.put(10 * 64, be32(1) + be32(1000) + "short");
  image.put(11 * 64, be32(1) + be32(0xFFFFFFF0) + "x");
  // Block 12 begins at byte 768 and has to stay the last one written. Anything put behind it would
  // complete its header and could supply the bytes that block 10 lacks.
  image.put(12 * 64, be32(1) + "\0\0");  // the file ends inside this header
  struct Case {
    const char* what;
    uint32_t block;
  } cases[] = {
      {"header past the end", 100},
      {"header cut short", 12},
      {"data longer than the file", 10},
      {"huge length", 11},
  };
  auto memo = openWith(MemoType::Fpt, image);
  ASSERT_NE(memo, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    launcher_.launched.clear();
    EXPECT_EQ(value(*memo, 'M', le32(c.block)), Value::none());
    ASSERT_EQ(launcher_.launched.size(), 1u);
    expectError(0, 23, 1010, path("t.fpt"), 0, false, false);
  }
}

TEST_F(MemoFileTest, BlockOffsetBeyondSixtyFourBitsIsReadError) {
  // Low 16 bits zero: the block size keeps its high bits.
  auto memo = openWith(MemoType::Fpt, MemoWriter::fpt(0xFFFF0000));
  ASSERT_NE(memo, nullptr);
  // The block number times the block size is about 4.3e19, above the 64-bit limit of about 1.8e19.
  // A product that wrapped round could land inside the file and return unrelated bytes.
  EXPECT_EQ(value(*memo, 'M', "9999999999"), Value::none());
  ASSERT_EQ(launcher_.launched.size(), 1u);
  expectError(0, 23, 1010, path("t.fpt"), 0, false, false);
}

TEST_F(MemoFileTest, ValueErrorsFailAtOnceWhileEnding) {
  MemoWriter image = MemoWriter::fpt(64);
  uint32_t bad = image.addFptBlock(2, item14::raw(3, ""));
  auto memo = openWith(MemoType::Fpt, image);
  ASSERT_NE(memo, nullptr);
  // Set only after the open, which has to succeed first. The three references below then fail for
  // corrupt contents, a block past the end and malformed digits; while ending, each gives false
  // rather than an error and a none.
  launcher_.isEnding = true;
  for (const std::string& ref : {le32(bad), le32(1000), std::string("1         ")}) {
    Value v;
    EXPECT_FALSE(memo->getValue(field('M', static_cast<uint32_t>(ref.size())),
                                reinterpret_cast<const uint8_t*>(ref.data()), "t.dbf", v));
  }
  EXPECT_TRUE(launcher_.launched.empty());
}

TEST_F(MemoFileTest, FptWideMemo) {
  MemoWriter image = MemoWriter::fpt(64);
  uint32_t text = image.addFptBlock(1, std::string("O\0\xF6\0K\0", 6));
  // Picture blocks are not converted even through a wide field: the two bytes come back unchanged
  // and without the memo mark, while the text block above turns F6 into 94 of the host code page.
  uint32_t picture = image.addFptBlock(0, std::string("O\0", 2));
  auto memo = openWith(MemoType::Fpt, image);
  ASSERT_NE(memo, nullptr);
  EXPECT_EQ(value(*memo, 0x1C, le32(text)), memoText("O\x94K"));
  EXPECT_EQ(value(*memo, 0x1C, le32(picture)), Value::string(std::string("O\0", 2)));
}

// --- SMT -----------------------------------------------------------------

TEST_F(MemoFileTest, SmtItems) {
  MemoWriter image = MemoWriter::smt(32);
  uint32_t text = image.addRaw("smt text");
  // Reads as tag 6 with 3 items: tag 2 with the number -2, tag 1 with a 16-bit length and "hi",
  // and a nested tag 6 holding one logical. Text inside an array needs this tag and length,
  // whereas text that is the whole memo is stored bare.
  std::string array = "\x06" + le16(3) + "\x02" + le32(0xFFFFFFFE) + "\x01" + le16(2) + "hi" +
                      "\x06" + le16(1) + "\x05\x01";
  uint32_t list = image.addRaw(array);
  uint32_t number = image.addRaw("\x03\x08\x02" + f64le(4.75));
  uint32_t date = image.addRaw("\x04" + le32(2451545));
  uint32_t none = image.addRaw(std::string(1, '\0'));
  auto memo = openWith(MemoType::Smt, image);
  ASSERT_NE(memo, nullptr);
  struct Case {
    const char* what;
    // A reference gives the item type, the length in bytes and the block. For text the length
    // alone decides where it ends, so 3 cuts "smt text" to "smt". For other types it includes the
    // tag: the date takes 1 + 4 = 5 bytes, the floating value 1 + 2 + 8 = 11. Two leading blanks
    // mean no memo, whatever the other 8 bytes hold.
    std::string ref;
    Value expected;
  } cases[] = {
      {"text", smtReference(1, 8, text), memoText("smt text")},
      {"text cut by the length", smtReference(1, 3, text), memoText("smt")},
      {"no memo", "  " + std::string(8, 'x'), memoText("")},
      {"block 0", smtReference(1, 8, 0), memoText("")},
      {"array", smtReference(6, static_cast<uint32_t>(array.size()), list),
       Value::list({Value::number(int64_t{-2}, 0), Value::string("hi"),
                    Value::list({Value::boolean(true)})})},
      {"floating", smtReference(3, 11, number), Value::number(4.75, 5, 2)},
      {"date", smtReference(4, 5, date), Value::date(2451545)},
      {"none", smtReference(0, 1, none), Value::none()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Value v = value(*memo, 'M', c.ref);
    EXPECT_EQ(v, c.expected) << describe(v);
  }
  EXPECT_TRUE(launcher_.launched.empty());
}

TEST_F(MemoFileTest, SmtFailures) {
  MemoWriter image = MemoWriter::smt(32);
  // This block holds an integer item of 5 bytes, tag 2 and its value. The cases below spoil the
  // reference to it: a length of 0 or 3, or an item type other than the stored tag.
  uint32_t text = image.addRaw("\x02" + le32(7));
  std::string deep;
  for (int k = 0; k < 10000; ++k) deep += "\x06" + le16(1);
  deep += '\0';
  uint32_t nested = image.addRaw(deep);
  auto memo = openWith(MemoType::Smt, image);
  ASSERT_NE(memo, nullptr);
  struct Case {
    const char* what;
    std::string ref;
    int genCode;
  } cases[] = {
      {"length 0", smtReference(2, 0, text), 32},
      {"first byte differs from item type", smtReference(3, 5, text), 32},
      {"item past its length", smtReference(2, 3, text), 32},
      {"nested without end", smtReference(6, static_cast<uint32_t>(deep.size()), nested), 32},
      {"length past the file", smtReference(1, 0x7FFFFFFF, text), 23},
      {"block past the file", smtReference(1, 4, 5000), 23},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    launcher_.launched.clear();
    EXPECT_EQ(value(*memo, 'M', c.ref), Value::none());
    ASSERT_EQ(launcher_.launched.size(), 1u);
    // Contents that are there but make no sense are corruption (32, 1012); bytes that the file
    // does not have are a read error (23, 1010).
    expectError(0, c.genCode, c.genCode == 32 ? 1012 : 1010, path("t.smt"), 0, false, false);
  }
}

// --- Variant fields ------------------------------------------------------

TEST_F(MemoFileTest, VariantFields) {
  MemoWriter image = MemoWriter::smt(16);
  uint32_t tail = image.addRaw("-and-the-rest");
  uint32_t number = image.addRaw("\x03\x0A\x03" + f64le(-1.25));
  uint32_t item = image.addRaw("\x01" + le16(4) + "item");
  // The count of 5 covers "bytes" only; what follows in the block must not become part of the
  // value.
  uint32_t counted = image.addRaw(le32(5) + "bytes and more");
  auto memo = openWith(MemoType::Smt, image);
  ASSERT_NE(memo, nullptr);

  // A 10-byte field: 4 bytes of head, the block number, the marker.
  auto v10 = [](const std::string& head, uint32_t block, uint16_t marker) {
    std::string f = head;
    // The head always fills 4 bytes, so that the block number and the marker stay in their places
    // when the head is shorter.
    f.resize(4, '\0');
    return f + le32(block) + le16(marker);
  };
  // 2024-02-29 packed: year * 512 + month * 32 + day.
  uint32_t packed = 2024 * 512 + 2 * 32 + 29;
  // The three bytes are stored with the highest first: 2024 * 512 + 2 * 32 + 29 = 1,036,381, which
  // is 0F D0 5D.
  std::string date3 = {static_cast<char>(packed >> 16), static_cast<char>(packed >> 8),
                       static_cast<char>(packed)};
  // 29 February 2023 does not exist. Such a date reads as the empty date 0 and raises no error.
  uint32_t bad = 2023 * 512 + 2 * 32 + 29;
  std::string badDate3 = {static_cast<char>(bad >> 16), static_cast<char>(bad >> 8),
                          static_cast<char>(bad)};
  // The last two bytes of a longer field are its marker. Up to 8 it is the length of a text held
  // in the field; a larger text has 4 bytes here and the rest in the memo, so 17 is 4 + 13. The
  // markers from 64001 on stand for other types. A 14-byte field has room for the 10 bytes of a
  // floating value, while a 10-byte field must refer to the memo for it.
  struct Case {
    const char* what;
    std::string bytes;
    Value expected;
  } cases[] = {
      {"1 byte", "\xFE", Value::number(int64_t{-2}, 4)},
      {"2 bytes", le16(0x8000), Value::number(int64_t{-32768}, 10)},
      {"3 bytes", date3, Value::date(julianDay(2024, 2, 29))},
      {"3 bytes, invalid date", badDate3, Value::date(0)},
      {"4 bytes", le32(123456), Value::number(int64_t{123456}, 10)},
      {"5 bytes", "abcde", Value::none()},
      {"date", v10(date3, 0, 64001), Value::date(julianDay(2024, 2, 29))},
      {"integer", v10(le32(0xFFFFFFFF), 0, 64002), Value::number(int64_t{-1}, 10)},
      {"short text", v10("abc", 0, 3), Value::string("abc")},
      {"text of 8 fits", "abcdefgh" + le16(8), Value::string("abcdefgh")},
      {"empty text", v10("", 0, 0), Value::string("")},
      {"long text", v10("head", tail, 17), Value::string("head-and-the-rest")},
      {"logical", v10("\x01", 0, 64003), Value::boolean(true)},
      {"logical false", v10("", 0, 64003), Value::boolean(false)},
      {"floating in the memo", v10("", number, 64004), Value::number(-1.25, 6, 3)},
      {"floating in the field", "\x08\x02" + f64le(2.5) + "xx" + le16(64004),
       Value::number(2.5, 5, 2)},
      {"SMT item", v10("", item, 64005), Value::string("item")},
      {"counted text", v10("", counted, 64006), Value::string("bytes")},
      {"counted text 64008", v10("", counted, 64008), Value::string("bytes")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Value v = value(*memo, 'V', c.bytes);
    EXPECT_EQ(v, c.expected) << describe(v);
  }
  EXPECT_TRUE(launcher_.launched.empty());
}

TEST_F(MemoFileTest, VariantFieldFailures) {
  // Variants reach raw bytes at a block in an FPT file too, with no block header in front of them,
  // hence addRaw() and not addFptBlock().
  MemoWriter image = MemoWriter::fpt(16);
  uint32_t notFloat = image.addRaw("\x02\x0A\x03" + f64le(1.0));
  uint32_t badItem = image.addRaw("\x09");
  uint32_t hugeCount = image.addRaw(le32(0xFFFFFFF0) + "x");
  auto memo = openWith(MemoType::Fpt, image);
  ASSERT_NE(memo, nullptr);
  auto v10 = [](uint32_t block, uint16_t marker) {
    return std::string(4, '\0') + le32(block) + le16(marker);
  };
  struct Case {
    const char* what;
    std::string bytes;
    // An unknown marker has an error of its own, 33 with 1020. Block 0 is refused as corruption,
    // and data past the file are the read error; block 900 of 16 bytes would start at 14,400.
    int genCode, subCode;
  } cases[] = {
      {"unknown marker", v10(1, 64009), 33, 1020},
      {"long text in block 0", v10(0, 20), 32, 1012},
      {"floating in block 0", v10(0, 64004), 32, 1012},
      {"floating without its tag", v10(notFloat, 64004), 32, 1012},
      {"item in block 0", v10(0, 64005), 32, 1012},
      {"unknown item tag", v10(badItem, 64005), 32, 1012},
      {"counted text in block 0", v10(0, 64007), 32, 1012},
      {"long text past the file", v10(900, 20), 23, 1010},
      {"item past the file", v10(900, 64005), 23, 1010},
      {"count past the file", v10(hugeCount, 64006), 23, 1010},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    launcher_.launched.clear();
    EXPECT_EQ(value(*memo, 'V', c.bytes), Value::none());
    ASSERT_EQ(launcher_.launched.size(), 1u);
    expectError(0, c.genCode, c.subCode, path("t.fpt"), 0, false, false);
  }
}

TEST(MemoVariantTest, ShortVariantNeedsNoMemoFile) {
  FieldInfo f = field('V', 6);
  std::string bytes(6, '\0');
  Value v;
  // A field of 6 bytes may refer to a memo file, so it is left undecoded and the caller has to go
  // through MemoFile. With 2 bytes the value is complete in the field.
  EXPECT_FALSE(decodeShortVariant(f, reinterpret_cast<const uint8_t*>(bytes.data()), v));
  f.length = 2;
  EXPECT_TRUE(decodeShortVariant(f, reinterpret_cast<const uint8_t*>(le16(7).data()), v));
  EXPECT_EQ(v, Value::number(int64_t{7}, 10));
}

}  // namespace
}  // namespace vorlix

#include "conversion/check/check_findings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorlix {
namespace {

// Keys short enough to live in their entry (up to 8 bytes) and longer ones,
// NUL bytes and the empty key among them; more keys than room was made for.
TEST(PublicationKeys, FindsEveryKeyWithItsFirstRecordAndCount) {
  for (size_t reserved : {size_t{0}, size_t{10}, size_t{20000}}) {
    SCOPED_TRACE(reserved);
    PublicationKeys keys;
    keys.reserve(reserved);
    std::vector<std::string> all = {"",
                                    "A1",
                                    std::string("N\0L", 3),
                                    "1234567",
                                    "12345678",
                                    std::string("1234567\0", 8),
                                    "123456789",
                                    std::string(300, 'k')};
    for (int i = 0; i < 10000; ++i) all.push_back("P" + std::to_string(i * 1000));
    uint32_t record = 0;
    for (const std::string& k : all) keys.add(k, ++record);
    // Again, in another order: repeated publications.
    keys.add("P17000", ++record);
    keys.add("12345678", ++record);
    keys.add("P17000", ++record);
    keys.finish();

    EXPECT_EQ(keys.publications(), all.size() + 3);
    ASSERT_EQ(keys.distinct(), all.size());
    for (size_t i = 0; i < all.size(); ++i) {
      const uint32_t id = keys.find(all[i]);
      ASSERT_NE(id, 0u) << all[i];
      EXPECT_EQ(keys.key(id), all[i]);
      EXPECT_EQ(keys.firstRecord(id), i + 1);
    }
    EXPECT_EQ(keys.times(keys.find("P17000")), 3u);
    EXPECT_EQ(keys.times(keys.find("12345678")), 2u);
    EXPECT_EQ(keys.times(keys.find("A1")), 1u);
    for (const char* missing : {"a1", " A1", "A1 ", "P1", "1234567 ", "P", "12345679"})
      EXPECT_EQ(keys.find(missing), 0u) << missing;

    EXPECT_EQ(keys.repeatedKeys(), 2u);
    ASSERT_EQ(keys.repeatedExamples().size(), 2u);
    EXPECT_EQ(keys.key(keys.repeatedExamples()[0].id), "P17000");
    EXPECT_EQ(keys.repeatedExamples()[0].records,
              (std::vector<uint32_t>{8 + 17 + 1, record - 2, record}));
  }
}

// A near match ignores letter case and leading blanks, and names the first
// such key in core; letters are those of each table's code page.
TEST(PublicationKeys, NearMatchesNameTheFirstKeyInCore) {
  const TextEncoding latin = textEncoding(0, 1252), dos = textEncoding(0, 437);
  PublicationKeys keys;
  keys.setEncoding(latin);
  keys.reserve(5);
  keys.add("Ab1", 1);
  keys.add("aB1", 2);
  keys.add("  zz", 3);
  keys.add(std::string(20, 'Q') + "x", 4);
  keys.add("M\xdc-2012", 5);  // "MÜ-2012" in 1252
  keys.finish();
  EXPECT_EQ(keys.findFolded("ab1", dos), keys.find("Ab1"));
  EXPECT_EQ(keys.findFolded(" AB1", dos), keys.find("Ab1"));
  EXPECT_EQ(keys.findFolded("ZZ", dos), keys.find("  zz"));
  EXPECT_EQ(keys.findFolded(std::string(20, 'q') + "X", dos),
            keys.find(std::string(20, 'Q') + "x"));
  EXPECT_EQ(keys.findFolded("m\x81-2012", dos), keys.find("M\xdc-2012"));  // "mü" in 437
  EXPECT_EQ(keys.findFolded("m\xfc-2012", latin), keys.find("M\xdc-2012"));
  EXPECT_EQ(keys.findFolded("ab1 ", dos), 0u);  // trailing blanks are not ignored
  EXPECT_EQ(keys.findFolded("mu-2012", latin), 0u);
  EXPECT_EQ(PublicationKeys::folded("  AbC d", latin), "abc d");
}

TEST(DetailScan, SortsRecordsIntoWrittenLeftOutAndOrphans) {
  PublicationKeys keys;
  for (const char* k : {"A1", "A2"}) keys.add(k, keys.publications() + 1);
  keys.finish();
  DetailScan scan(keys, textEncoding(0, kDefaultCodePage));
  // A1's first run is records 1 and 2; record 4 lies outside it; "a2" has no
  // publication but nearly matches A2.
  const char* details[] = {"A1", "A1", "A2", "A1", "a2", "a2", "X"};
  uint32_t r = 0;
  for (const char* k : details) scan.add(k, ++r);
  scan.finish();
  EXPECT_EQ(scan.written(), 3u);
  EXPECT_EQ(scan.leftOut(), 1u);
  EXPECT_EQ(scan.orphans(), 3u);
  EXPECT_EQ(scan.nearMatches(), 2u);
  EXPECT_EQ(scan.firstWritten(), 1u);
  ASSERT_EQ(scan.leftOutExamples().size(), 1u);
  EXPECT_EQ(scan.leftOutExamples()[0].record, 4u);
  EXPECT_EQ(scan.leftOutExamples()[0].runFirst, 1u);
  EXPECT_EQ(scan.leftOutExamples()[0].runLast, 2u);
  ASSERT_EQ(scan.nearExamples().size(), 2u);
  EXPECT_EQ(scan.nearExamples()[0].publication, keys.find("A2"));
}

}  // namespace
}  // namespace vorlix

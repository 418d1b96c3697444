// Reading in place (the export form's fast pass): a field decoded from the
// record as it stands in the table's mapping, and a memo text found in the
// memo file's mapping, give what getValue gives, or decline; a key index
// built ahead from the mapping finds what the search's own build finds.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "dbf/dbf_table.h"
#include "dbf/read_ahead.h"
#include "runtime/data/key_index_build.h"
#include "runtime/data/keyed_search.h"
#include "runtime/data/work_areas.h"
#include "support/dbf_writer.h"
#include "support/fake_launcher.h"
#include "support/files.h"
#include "support/memo_writer.h"
#include "support/program_run.h"

namespace vorlix {
namespace {

using testing::DbfWriter;
using testing::FakeLauncher;
using testing::le32;
using testing::MemoWriter;

class InPlace : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::makeScratchDir("in-place");
    fs_.setMappedReads(true);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  std::unique_ptr<DbfTable> open(const std::string& name) {
    int os = 0;
    auto file = fs_.open(path(name), Access::ReadWrite, Sharing::Exclusive, true, os);
    EXPECT_NE(file, nullptr) << name;
    if (!file) return nullptr;
    auto t = DbfTable::load(std::move(file), path(name), false, false, {fs_, launcher_, options_});
    if (t) t->finishOpen();
    return t;
  }

  // Every field of every record: where the in-place reading answers, it is
  // what getValue gives, and `textual` records (1-based) must be answered.
  void compare(DbfTable& t, int field, const std::vector<uint32_t>& answered) {
    ASSERT_TRUE(t.prepareInPlace());
    for (uint32_t r = 1; r <= t.recordCount(); ++r) {
      SCOPED_TRACE("record " + std::to_string(r));
      const uint8_t* record = t.recordInPlace(r);
      ASSERT_NE(record, nullptr);
      std::string_view text;
      const bool inPlace = t.memoTextInPlace(field, record, text);
      t.position(r);
      Value v;
      const size_t errors = launcher_.launched.size();
      const bool got = t.getValue(field, v);
      if (inPlace) {
        EXPECT_TRUE(got);
        EXPECT_EQ(launcher_.launched.size(), errors);
        ASSERT_TRUE(v.isText());
        EXPECT_EQ(v.text, text);
      }
      if (std::find(answered.begin(), answered.end(), r) != answered.end()) {
        EXPECT_TRUE(inPlace);
      }
    }
  }

  std::string dir_;
  ReadAheadFileSystem fs_{posixFileSystem()};
  FixedTableOptions options_;
  FakeLauncher launcher_;
};

TEST_F(InPlace, DbtTextsAsGetValueReadsThem) {
  MemoWriter memo = MemoWriter::dbt();
  const uint32_t plain = memo.addDbtText("Smith, J");
  const uint32_t lines = memo.addDbtText("Smith, J\r\nDoe, R  ");
  const uint32_t empty = memo.addDbtText("");
  // A text that runs over several blocks, and one that runs to the file's end.
  const uint32_t longer = memo.addDbtText(std::string(1500, 'x') + "y");
  const uint32_t last = memo.addRaw("to the end, no end mark");
  ASSERT_TRUE(memo.write(path("t.dbt")));
  DbfWriter w;
  w.version = 0x83;  // dBase III with a memo file
  w.field("AU", 'M', 10);
  for (uint32_t block : {plain, lines, empty, longer, last, 0u, 9999u})
    w.row({testing::asciiReference(block)});
  w.row({"  12x     "});  // a reference that is no number: getValue reports it
  w.write(path("t.dbf"));
  auto t = open("t.dbf");
  ASSERT_NE(t, nullptr);
  compare(*t, 1, {1, 2, 3, 4, 5, 6, 7});
}

TEST_F(InPlace, FptTextsAsGetValueReadsThem) {
  MemoWriter memo = MemoWriter::fpt(64);
  const uint32_t text = memo.addFptBlock(1, "Doe R, 2001, J EXAMPLES\r\nROE K, ERRATUM");
  const uint32_t picture = memo.addFptBlock(0, std::string("\x00\xFF", 2));
  const uint32_t typed = memo.addFptBlock(2, testing::item14::text("typed"));
  const uint32_t number = memo.addFptBlock(1017, "");
  const uint32_t claims = memo.addFptBlock(1, 1000000, "short");
  ASSERT_TRUE(memo.write(path("t.fpt")));
  DbfWriter w;
  w.version = 0x30;
  w.tableFlags = 2;
  w.field("CR", 'M', 4);
  for (uint32_t block : {text, picture, typed, number, claims, 0u, 99999u})
    w.record(" " + le32(block));
  w.write(path("t.dbf"));
  auto t = open("t.dbf");
  ASSERT_NE(t, nullptr);
  compare(*t, 1, {1, 2, 6});
}

// The index built ahead, from the records in the mapping on several threads,
// answers every key as the index a search builds.
TEST_F(InPlace, KeyIndexBuiltAheadFindsWhatTheSearchBuildFinds) {
  DbfWriter w;
  w.field("NR", 'C', 6).field("AU", 'C', 10);
  // Runs of keys, a key that comes back later, blank keys, a key that is a
  // prefix of another, and enough records for several parts.
  std::vector<std::string> keys;
  for (uint32_t r = 0; r < 600000; ++r) {
    std::string key = "P" + std::to_string((r / 3) % 150000);
    if (r % 997 == 0) key = "";
    if (r % 1013 == 0) key = "P1";
    keys.push_back(key);
    w.row({key, "a"});
  }
  w.write(path("au.dbf"));
  auto t = open("au.dbf");
  ASSERT_NE(t, nullptr);
  ProcStack procs;
  std::unique_ptr<KeyIndex> built = buildKeyIndex(*t, 1, procs);
  ASSERT_NE(built, nullptr);
  t.reset();  // held exclusively

  // The same table in a work area, its index built ahead.
  Settings settings;
  MemoryVariables memvars;
  ProcStack areaProcs;
  WorkAreas areas(settings, posixFileSystem(), launcher_, memvars, areaProcs);
  areas.setMappedReads(true);
  areas.mapEveryTable();
  ValueList use{Value::boolean(false), Value(), Value::string(path("au")), Value(), Value(),
                Value::boolean(false)};
  ASSERT_TRUE(areas.DBUSEAREA(use));
  NameRef nr("NR");
  areas.prebuildKeyIndexes(nr, {1});
  WorkArea* wa = areas.area(1);
  ASSERT_NE(wa, nullptr);
  ASSERT_EQ(wa->prebuiltIndexes.count(1), 1u);
  const KeyIndex& ahead = *wa->prebuiltIndexes[1];
  EXPECT_EQ(ahead.size(), built->size());
  for (const std::string& key : keys) ASSERT_EQ(ahead.find(key), built->find(key)) << key;
  EXPECT_EQ(ahead.find("P150000"), 0u);
  EXPECT_EQ(ahead.find("P"), 0u);
}

}  // namespace
}  // namespace vorlix

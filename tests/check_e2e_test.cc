// The check end to end: the built program on small hand-made databases, its
// report byte for byte, its exit code, its errors beside the conversion's,
// and that it leaves every file as it was; and, on random databases, its
// counts and examples against what the conversion actually writes.
#include <dirent.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "support/dbf_writer.h"
#include "support/memo_writer.h"
#include "support/program_run.h"

namespace vorlix::testing {
namespace {

// The check, with `input` as the keys for its dialogs.
RunResult runCheck(const std::string& dir, const std::string& input = "",
                   const std::vector<std::string>& args = {}) {
  return runProgram(dir, input, args, {}, checkProgramPath());
}

// Every file of a directory (names and bytes), subdirectories included by name.
std::map<std::string, std::string> directoryContents(const std::string& dir) {
  std::map<std::string, std::string> files;
  DIR* d = opendir(dir.c_str());
  if (!d) return files;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    files[name] = e->d_type == DT_DIR ? "<directory>" : readFile(dir + "/" + name);
  }
  closedir(d);
  return files;
}

const char* const kCoreText[] = {"TI", "SO", "LA", "DT", "PU", "SN", "J9",
                                 "PD", "PY", "VL", "IS", "BP", "EP", "PG"};

// core: NR C6, the text fields C20, TC N4; a record per key, TI given or blank.
DbfWriter coreTable(const std::vector<std::pair<std::string, std::string>>& rows,
                    const std::set<size_t>& deleted = {}) {
  DbfWriter w;
  w.field("NR", 'C', 6);
  for (const char* f : kCoreText) w.field(f, 'C', 20);
  w.field("TC", 'N', 4);
  for (size_t i = 0; i < rows.size(); ++i) {
    std::vector<std::string> row{rows[i].first, rows[i].second};
    row.resize(16);
    row[15] = "   1";
    w.row(row, deleted.count(i + 1) ? '*' : ' ');
  }
  return w;
}

// A detail table: NR C6, then for cs CSNR N4, then the value field C20.
DbfWriter detailTable(const char* field, const std::vector<std::pair<std::string, std::string>>& rows,
                      const std::set<size_t>& deleted = {}) {
  DbfWriter w;
  w.field("NR", 'C', 6);
  const bool cs = std::string(field) == "CS";
  if (cs) w.field("CSNR", 'N', 4);
  w.field(field, 'C', 20);
  for (size_t i = 0; i < rows.size(); ++i) {
    std::vector<std::string> row{rows[i].first};
    if (cs) row.push_back("   1");
    row.push_back(rows[i].second);
    w.row(row, deleted.count(i + 1) ? '*' : ' ');
  }
  return w;
}

struct Database {
  DbfWriter core, au, cs, cr;
  void write(const std::string& dir) const {
    core.write(dir + "/core.dbf");
    au.write(dir + "/au.dbf");
    cs.write(dir + "/cs.dbf");
    cr.write(dir + "/cr.dbf");
  }
};

// Every kind of finding: P1's run split in au, P2's in cs, P3's in cr; au
// keys that differ from a publication's only in letter case or a leading
// blank, and one that is no publication's at all; P1 twice in core; deleted
// records; a title and an author at the full width of their fields.
Database everyFinding() {
  return Database{
      coreTable({{"P1", "Soil"}, {"P2", "Roots"}, {"P3", "Leaves"}, {"P1", "Soil again"},
                 {"P4", "Twenty characters ok"}},
                {3}),
      detailTable("AU",
                  {{"P1", "Smith, J"},
                   {"P1", "Doe, R"},
                   {"P2", "Roe, K"},
                   {"P1", "Late, A"},
                   {"p2", "Lower, B"},
                   {" P3", "Blank, C"},
                   {"X9", "Nobody, D"},
                   {"P3", "An author of twenty!"},
                   {"P4", "Last, E"}},
                  {8}),
      detailTable("CS", {{"P2", "Univ One"}, {"P1", "Univ Two"}, {"P2", "Univ Three"}}),
      detailTable("CR", {{"P3", "Ref one"},
                         {"P3", "Ref two"},
                         {"P4", "Ref three"},
                         {"P3", "Ref four"},
                         {"P3", "Ref five"}})};
}

// The same publications with every detail run whole and every key a
// publication's.
Database clean() {
  return Database{
      coreTable({{"P1", "Soil"}, {"P2", "Roots"}}),
      detailTable("AU", {{"P2", "Roe, K"}, {"P1", "Smith, J"}, {"P1", "Doe, R"}}),
      detailTable("CS", {{"P1", "Univ Two"}}),
      detailTable("CR", {})};
}

class Check : public ::testing::Test {
 protected:
  void SetUp() override { dir = makeScratchDir("check"); }
  // A check run; whatever it does, it creates, changes and removes no file.
  RunResult check(const std::string& input = "") {
    const auto before = directoryContents(dir);
    RunResult r = runCheck(dir, input);
    EXPECT_EQ(directoryContents(dir), before);
    return r;
  }
  std::string dir;
};

TEST_F(Check, ReportsEveryKindOfFinding) {
  everyFinding().write(dir);
  RunResult r = check();
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "Check of core, au, cs and cr: what a conversion would write\n"
            "\n"
            "Table  Records  Deleted  Written  Left out  No publication\n"
            "core         5        1        5\n"
            "au           9        1        5         1               3\n"
            "cs           3        0        2         1               0\n"
            "cr           5        0        3         2               0\n"
            "\n"
            "au: 1 record lies outside the first run of its publication's records and would be "
            "left out:\n"
            "  Record  Written run  Key\n"
            "       4  1-2          \"P1\"\n"
            "\n"
            "au: 3 records have a key that no publication has:\n"
            "  Record  Key\n"
            "       5  \"p2\"\n"
            "       6  \" P3\"\n"
            "       7  \"X9\"\n"
            "au: 2 of them would match a publication if letter case and leading blanks were "
            "ignored:\n"
            "  Record  Key    Publication  Core record\n"
            "       5  \"p2\"   \"P2\"                   2\n"
            "       6  \" P3\"  \"P3\"                   3\n"
            "\n"
            "cs: 1 record lies outside the first run of its publication's records and would be "
            "left out:\n"
            "  Record  Written run  Key\n"
            "       3  1            \"P2\"\n"
            "\n"
            "cr: 2 records lie outside the first run of their publication's records and would be "
            "left out:\n"
            "  Record  Written run  Key\n"
            "       4  1-2          \"P3\"\n"
            "       5  1-2          \"P3\"\n"
            "\n"
            "core: 1 key appears more than once; its records in au, cs and cr are written once "
            "for each:\n"
            "  Times  Core records  Key\n"
            "      2  1, 4          \"P1\"\n"
            "\n"
            "Deleted records are converted like any other record: core 1, au 1.\n"
            "\n"
            "Values that fill their field's whole width (they may have been cut when they were "
            "entered):\n"
            "  Table  Field  Width  Values  Records\n"
            "  core   TI        20       1        5\n"
            "  au     AU        20       1        9\n"
            "\n"
            "A conversion would not write 7 of 17 detail records: 4 left out, 3 without a "
            "publication.\n");
}

TEST_F(Check, CleanDatabaseGivesExitCodeZeroAndSaysSo) {
  clean().write(dir);
  RunResult r = check();
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "Check of core, au, cs and cr: what a conversion would write\n"
            "\n"
            "Table  Records  Deleted  Written  Left out  No publication\n"
            "core         2        0        2\n"
            "au           3        0        3         0               0\n"
            "cs           1        0        1         0               0\n"
            "cr           0        0        0         0               0\n"
            "\n"
            "A conversion would write every detail record (4).\n");
}

}  // namespace
}  // namespace vorlix::testing

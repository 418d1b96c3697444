// The check end to end: the built program on small hand-made databases, its
// report byte for byte, its exit code, its errors beside the conversion's,
// and that it leaves every file as it was; and, on random databases, its
// counts and examples against what the conversion actually writes.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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

// How the check is started: the program with --check, as a user starts it.
const std::string kCheckProgram = programPath();
const std::vector<std::string> kCheckArgs = {"--check"};

// The check, with `input` as the keys for its dialogs.
RunResult runCheck(const std::string& dir, const std::string& input = "") {
  return runProgram(dir, input, kCheckArgs, {}, kCheckProgram);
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

// core: NR C6 (or keyWidth), the text fields C20, TC N4; a record per key, TI given or blank.
DbfWriter coreTable(const std::vector<std::pair<std::string, std::string>>& rows,
                    const std::set<size_t>& deleted = {}, uint8_t keyWidth = 6) {
  DbfWriter w;
  w.field("NR", 'C', keyWidth);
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
DbfWriter detailTable(const char* field,
                      const std::vector<std::pair<std::string, std::string>>& rows,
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
  return Database{coreTable({{"P1", "Soil"},
                             {"P2", "Roots"},
                             {"P3", "Leaves"},
                             {"P1", "Soil again"},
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
  return Database{coreTable({{"P1", "Soil"}, {"P2", "Roots"}}),
                  detailTable("AU", {{"P2", "Roe, K"}, {"P1", "Smith, J"}, {"P1", "Doe, R"}}),
                  detailTable("CS", {{"P1", "Univ Two"}}), detailTable("CR", {})};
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
            "au: 1 record would be left out (outside the first run of its key):\n"
            "  Record  Written run  Key\n"
            "       4  1-2          \"P1\"\n"
            "\n"
            "au: 3 records have a key that no publication has:\n"
            "  Record  Key\n"
            "       5  \"p2\"\n"
            "       6  \" P3\"\n"
            "       7  \"X9\"\n"
            "au: 2 of them would match if letter case and leading blanks were ignored:\n"
            "  Record  Key    Publication  Core record\n"
            "       5  \"p2\"   \"P2\"                   2\n"
            "       6  \" P3\"  \"P3\"                   3\n"
            "\n"
            "cs: 1 record would be left out (outside the first run of its key):\n"
            "  Record  Written run  Key\n"
            "       3  1            \"P2\"\n"
            "\n"
            "cr: 2 records would be left out (outside the first run of their key):\n"
            "  Record  Written run  Key\n"
            "       4  1-2          \"P3\"\n"
            "       5  1-2          \"P3\"\n"
            "\n"
            "core: 1 key appears more than once; its details are written once for each:\n"
            "  Times  Core records  Key\n"
            "      2  1, 4          \"P1\"\n"
            "\n"
            "Deleted records are converted like any other record: core 1, au 1.\n"
            "\n"
            "Values that fill their field's whole width (perhaps cut when entered):\n"
            "  Table  Field  Width  Values  Records\n"
            "  core   TI        20       1        5\n"
            "  au     AU        20       1        9\n"
            "\n"
            "A conversion would not write 7 of 17 detail records.\n");
  // The README shows this report as its example.
  EXPECT_NE(readFile(sourcePath("README.md")).find("```\n" + r.out + "```\n"), std::string::npos);
}

// A table's code-page mark, set after the table is written.
void setMark(const std::string& path, uint8_t mark) {
  std::string bytes = readFile(path);
  bytes[29] = static_cast<char>(mark);
  writeFile(path, bytes);
}

// Tables as users bring them: core in code page 1252 with a year and an ISSN
// that fill their fields in every record, au in UTF-8 with a byte that is
// not, cs without a mark holding UTF-8 and 1252 values.
Database ofCodePages() {
  DbfWriter core;
  core.field("NR", 'C', 6);
  for (const char* f : kCoreText)
    core.field(f, 'C', std::string(f) == "PY" ? 4 : std::string(f) == "SN" ? 9 : 20);
  core.field("TC", 'N', 4);
  auto row = [&](const std::string& nr, const std::string& ti, const std::string& py,
                 const std::string& sn) {
    std::vector<std::string> r{nr, ti, "", "", "", "", sn, "", "", py};
    r.resize(16);
    r[15] = "   1";
    core.row(r);
  };
  row("P1", "Soil", "2015", "1234-5678");
  row("M\xDC-1", "Twenty characters ok", "2016", "8765-4321");
  row("P3", "Roots", "2017", "");
  return Database{
      core,
      detailTable("AU",
                  {{"P1", "M\xC3\xBCller, J"}, {"m\xC3\xBC-1", "Nobody"}, {"P3", "Bad \xC3 byte"}}),
      detailTable("CS", {{"P1", "Univ M\xC3\xBCnchen"}, {"P3", "\x93Quoted\x94"}}),
      detailTable("CR", {})};
}

TEST_F(Check, CodePagesAndTheirLetters) {
  ofCodePages().write(dir);
  setMark(dir + "/core.dbf", 0x03);
  setMark(dir + "/au.dbf", 0xF0);
  RunResult r = check();
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "Check of core, au, cs and cr: what a conversion would write\n"
            "\n"
            "Table  Records  Deleted  Written  Left out  No publication\n"
            "core         3        0        3\n"
            "au           3        0        2         0               1\n"
            "cs           2        0        2         0               0\n"
            "cr           0        0        0         0               0\n"
            "\n"
            "au: 1 record has a key that no publication has:\n"
            "  Record  Key\n"
            "       2  \"m\xC3\xBC-1\"\n"
            "au: 1 of them would match if letter case and leading blanks were ignored:\n"
            "  Record  Key     Publication  Core record\n"
            "       2  \"m\xC3\xBC-1\"  \"M\xC3\x9C-1\"                 2\n"
            "\n"
            "Values that fill their field's whole width (perhaps cut when entered):\n"
            "  Table  Field  Width  Values  Records\n"
            "  core   TI        20       1        3\n"
            "\n"
            "Code pages (of the texts of character fields; memo texts are not read):\n"
            "  Table  Mark  Read as    Values  UTF-8  437  Not decoded\n"
            "  core   0x03  1252            1                        0\n"
            "  au     0xF0  UTF-8           3                        1\n"
            "  cs     0x00  per value       2      1    1            0\n"
            "  cr     0x00  per value       0      0    0            0\n"
            "The 437 column: values of a table without a mark that are not UTF-8, read as\n"
            "code page 437; if their letters are wrong, give their code page, for example\n"
            "--codepage=1252 (Windows) or --codepage=850 (DOS).\n"
            "\n"
            "A conversion would not write 1 of 5 detail records.\n");

  // With --codepage every table is read so, and says so.
  RunResult given = runProgram(dir, "", {"--check", "--codepage=1252"});
  EXPECT_EQ(given.exitCode, 3);
  const std::string section = given.out.substr(given.out.find("Code pages"));
  EXPECT_EQ(section.substr(0, section.find("\n\n")),
            "Code pages (of the texts of character fields; memo texts are not read):\n"
            "  Table  Mark  Read as  Values  Not decoded\n"
            "  core   0x03  1252          1            0\n"
            "  au     0xF0  1252          3            0\n"
            "  cs     0x00  1252          2            0\n"
            "  cr     0x00  1252          0            0");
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
            "A conversion would write every detail record: all 4.\n");
}

// The check meets a failure where a conversion meets it, with the same
// message, dialog and answers; after Quit its trace names its own procedure
// at the conversion's line.
struct FailureCase {
  const char* name;
  std::function<void(Database&, const std::string& dir)> change;
  std::string keys;   // the answers, typed at the dialogs
  std::string trace;  // the check's error channel after Quit
};

class CheckFailure : public Check, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(CheckFailure, IsTheConversionsFailure) {
  Database db = everyFinding();
  const std::string converted = makeScratchDir("isi");
  for (const std::string& d : {dir, converted}) {
    Database copy = db;
    GetParam().change(copy, d);
    copy.write(d);
    GetParam().change(copy, d);  // the changes that remove a file come after the writes
  }
  RunResult conversion = runProgram(converted, GetParam().keys);
  RunResult r = check(GetParam().keys);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(conversion.exitCode, 1);
  EXPECT_EQ(r.err, GetParam().trace);
  // The same message, dialog and answers; the trace differs by the name.
  const std::string message = conversion.err.substr(0, conversion.err.find("\r\nCalled from"));
  EXPECT_EQ(r.err.substr(0, r.err.find("\r\nCalled from")), message);
  // The check shows the dialogs alone, one per key typed; the conversion
  // shows the same ones in the same order, between its lines.
  size_t from = 0, at = 0;
  for (char key : GetParam().keys) {
    const size_t end = r.out.find(std::string(") ") + key, from);
    ASSERT_NE(end, std::string::npos) << r.out;
    const std::string dialog = r.out.substr(from, end + 3 - from);
    at = conversion.out.find(dialog, at);
    EXPECT_NE(at, std::string::npos) << dialog << "\n" << conversion.out;
    from = end + 3;
  }
  EXPECT_EQ(from, r.out.size()) << r.out;
  EXPECT_EQ(r.out.find("Check of"), std::string::npos) << r.out;
}

void removeFile(const std::string& path) { std::remove(path.c_str()); }

INSTANTIATE_TEST_SUITE_P(
    Failures, CheckFailure,
    ::testing::Values(
        FailureCase{"core_missing",
                    [](Database&, const std::string& d) { removeFile(d + "/core.dbf"); }, "q",
                    "\r\nError DBFNTX/1001  Open error: core.dbf (DOS Error 2)\r\n"
                    "Called from DBUSEAREA(0)  \r\nCalled from VORLIX_CHECK(2)  "},
        FailureCase{"au_memo_file_missing",
                    [](Database& db, const std::string&) {
                      db.au.version = 0x83;
                      db.au.fields[1].type = 'M';
                      db.au.fields[1].length = 10;
                    },
                    "q",
                    "\r\nError DBFNTX/1002  Open error: au.dbt (DOS Error 2)\r\n"
                    "Called from DBUSEAREA(0)  \r\nCalled from VORLIX_CHECK(4)  "},
        FailureCase{"cr_missing_answered_with_default",
                    [](Database&, const std::string& d) { removeFile(d + "/cr.dbf"); }, "dq",
                    "\r\nError DBCMD/35  Workarea not in use: __DBLOCATE\r\n"
                    "Called from __DBLOCATE(0)  \r\nCalled from VORLIX_CHECK(53)  "},
        FailureCase{"core_without_NR",
                    [](Database& db, const std::string&) { db.core.fields[0].name = "KEY"; }, "q",
                    "\r\nError BASE/1003  Variable does not exist: NR\r\n"
                    "Called from VORLIX_CHECK(16)  "},
        FailureCase{"au_without_NR",
                    [](Database& db, const std::string&) { db.au.fields[0].name = "KEY"; }, "rq",
                    "\r\nError BASE/1003  Variable does not exist: NR\r\n"
                    "Called from VORLIX_CHECK(20)  "},
        FailureCase{"core_without_TI",
                    [](Database& db, const std::string&) { db.core.fields[1].name = "TX"; }, "q",
                    "\r\nError BASE/1003  Variable does not exist: TI\r\n"
                    "Called from VORLIX_CHECK(30)  "},
        FailureCase{"AU_of_numeric_type",
                    [](Database& db, const std::string&) { db.au.fields[1].type = 'N'; }, "q",
                    "\r\nError BASE/1100  Argument error: TRIM\r\nCalled from TRIM(0)  \r\n"
                    "Called from VORLIX_CHECK(22)  "},
        FailureCase{"CSNR_of_character_type",
                    [](Database& db, const std::string&) { db.cs.fields[1].type = 'C'; }, "q",
                    "\r\nError BASE/1073  Argument error: <\r\nCalled from VORLIX_CHECK(37)  "},
        FailureCase{"TC_of_character_type",
                    [](Database& db, const std::string&) { db.core.fields.back().type = 'C'; }, "q",
                    "\r\nError BASE/1099  Argument error: STR\r\nCalled from STR(0)  \r\n"
                    "Called from VORLIX_CHECK(63)  "}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// A Default answer lets the check go on as it lets the conversion go on.
TEST_F(Check, MissingCoreAnsweredWithDefaultWritesNoDetailRecord) {
  everyFinding().write(dir);
  removeFile(dir + "/core.dbf");
  RunResult r = check("d");
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.out,
            "Error DBFNTX/1001  Open error: core.dbf\r\n(DOS Error 2) (Quit, Retry, Default) d\n"
            "Check of core, au, cs and cr: what a conversion would write\n"
            "\n"
            "Table  Records  Deleted  Written  Left out  No publication\n"
            "core         -        -        -\n"
            "au           9        1        0         0               9\n"
            "cs           3        0        0         0               3\n"
            "cr           5        0        0         0               5\n"
            "\n"
            "core is not open: a conversion writes no publication and no detail record.\n"
            "\n"
            "Deleted records are converted like any other record: au 1.\n"
            "\n"
            "Values that fill their field's whole width (perhaps cut when entered):\n"
            "  Table  Field  Width  Values  Records\n"
            "  au     AU        20       1        9\n"
            "\n"
            "A conversion would not write 17 of 17 detail records.\n");
}

// A cancelled check has looked at nothing: it must not say "nothing lost"
// by exit code 0, which a cancelled conversion keeps.
TEST_F(Check, CancelEndsWithExitCodeOne) {
  const auto before = directoryContents(dir);
  ProgramRun run(dir, kCheckArgs, {}, kCheckProgram);  // no tables: the dialog for core waits
  ASSERT_TRUE(run.waitForOutput("(Quit, Retry, Default) "));
  run.kill(SIGINT);
  EXPECT_TRUE(run.waitForEnd());  // the signal alone ends it
  RunResult r = run.finish();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "\r\nCancelled at: DBUSEAREA (0)\r\nVORLIX_CHECK (2) in vorlix\r\n");
  EXPECT_EQ(r.out.find("Check of"), std::string::npos) << r.out;
  EXPECT_EQ(directoryContents(dir), before);
}

// Fields a conversion never reads raise nothing: an empty core reads no
// detail table. A detail table with a field VNR is compared with that field.
TEST_F(Check, NotesWhatMakesAConversionWriteOtherRecords) {
  Database db = everyFinding();
  db.core = coreTable({});
  db.au.fields[0].name = "KEY";
  db.write(dir);
  RunResult r = check();
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("\ncore has no records: a conversion writes no publication and no detail "
                       "record.\n"),
            std::string::npos)
      << r.out;

  db = everyFinding();
  // Only record 3 has NR equal to its VNR ("P4", the field's full width).
  db.cr.field("VNR", 'C', 2);
  for (std::string& record : db.cr.records) record += "XX";
  db.cr.records[2].replace(db.cr.records[2].size() - 2, 2, "P4");
  db.write(dir);
  r = check();
  EXPECT_NE(r.out.find("cr           5        0        1         4               0\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\ncr has a field VNR, which a conversion compares NR with instead of the "
                       "key:\n  it writes record 3 of cr for every publication.\n"),
            std::string::npos)
      << r.out;
}

// A random database whose detail records each carry a value naming their
// table and record ("a7" is record 7 of au), so that the conversion's
// isi.txt shows which records it wrote.
struct RandomDatabase {
  Database tables;
  std::vector<std::string> coreKeys;
  std::vector<std::string> detailKeys[3];
  bool comparesWithField[3] = {false, false, false};
};

RandomDatabase randomDatabase(uint32_t seed) {
  std::mt19937 rng(seed);
  auto below = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  // Keys that match, keys that match only without case or leading blanks,
  // the blank key, and keys longer than the short keys the index holds inline.
  const char* const pool[] = {"P1", "P2", "P3", "p1", " P2", "X", "", "LONGKEY1", "longkey1"};
  RandomDatabase db;
  const uint32_t publications = below(7);
  std::vector<std::pair<std::string, std::string>> core;
  for (uint32_t i = 0; i < publications; ++i) {
    db.coreKeys.push_back(pool[below(6) == 0 ? below(9) : below(3)]);
    core.push_back({db.coreKeys.back(), ""});
  }
  db.tables.core = coreTable(core, {}, 8);
  const char* fields[3] = {"AU", "CS", "CR"};
  const char prefixes[3] = {'a', 's', 'c'};
  DbfWriter* details[3] = {&db.tables.au, &db.tables.cs, &db.tables.cr};
  for (int t = 0; t < 3; ++t) {
    DbfWriter& w = *details[t];
    w.field("NR", 'C', 8);
    if (t == 1) w.field("CSNR", 'N', 4);
    w.field(fields[t], 'C', 10);
    // Now and then a field VNR, which the search compares NR with instead.
    db.comparesWithField[t] = below(8) == 0;
    if (db.comparesWithField[t]) w.field("VNR", 'C', 2);
    const uint32_t records = below(14);
    std::string key = pool[below(9)];
    for (uint32_t r = 1; r <= records; ++r) {
      // Runs of a key, broken now and then by another.
      if (below(3) == 0) key = pool[below(9)];
      db.detailKeys[t].push_back(key);
      std::vector<std::string> row{key};
      if (t == 1) row.push_back("   1");
      row.push_back(std::string(1, prefixes[t]) + std::to_string(r));
      if (db.comparesWithField[t]) row.push_back(pool[below(4)]);
      w.row(row, below(10) == 0 ? '*' : ' ');
    }
  }
  return db;
}

std::string folded(std::string key) {
  key.erase(
      0, key.find_first_not_of(' ') == std::string::npos ? key.size() : key.find_first_not_of(' '));
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

std::string trimmed(std::string key) {
  while (!key.empty() && key.back() == ' ') key.pop_back();
  return key;
}

// What the report says of one detail table.
struct Reported {
  uint64_t written = 0, leftOut = 0, orphans = 0;
  std::vector<uint32_t> leftOutShown, orphansShown, nearShown;
  uint64_t nearMatches = 0;
};

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The record numbers of the rows of the list that follows line `at`.
std::vector<uint32_t> listedRecords(const std::vector<std::string>& lines, size_t at) {
  std::vector<uint32_t> records;
  for (size_t i = at + 2; i < lines.size() && lines[i].starts_with("   "); ++i)
    records.push_back(static_cast<uint32_t>(std::stoul(lines[i])));
  return records;
}

Reported readReport(const std::string& report, const std::string& table) {
  Reported r;
  const std::vector<std::string> lines = splitLines(report);
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    if (l.starts_with(table + " ") && !l.starts_with(table + " is") &&
        !l.starts_with(table + " has")) {
      std::istringstream in(l.substr(table.size()));
      uint64_t records, deleted;
      in >> records >> deleted >> r.written >> r.leftOut >> r.orphans;
    }
    if (!l.starts_with(table + ": ")) continue;
    if (l.find("would be left out (") != std::string::npos)
      r.leftOutShown = listedRecords(lines, i);
    if (l.ends_with("no publication has:")) r.orphansShown = listedRecords(lines, i);
    if (l.find("of them would match") != std::string::npos) {
      r.nearMatches = std::stoul(l.substr(table.size() + 2));
      r.nearShown = listedRecords(lines, i);
    }
  }
  return r;
}

// The records of each detail table that isi.txt holds.
std::set<uint32_t> writtenRecords(const std::string& isi, char prefix) {
  std::set<uint32_t> written;
  for (const std::string& raw : splitLines(isi)) {
    std::string line = raw;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    for (const char* tag : {"AU ", "C1 ", "RP ,, ", "CR ", "   "}) {
      if (!line.starts_with(tag)) continue;
      std::string value = line.substr(std::string(tag).size());
      if (!value.empty() && value.back() == '.') value.pop_back();
      if (value.size() > 1 && value[0] == prefix)
        written.insert(static_cast<uint32_t>(std::stoul(value.substr(1))));
      break;
    }
  }
  return written;
}

TEST(CheckAgainstConversion, CountsAndExamplesAreWhatTheConversionWrites) {
  const char* names[3] = {"au", "cs", "cr"};
  const char prefixes[3] = {'a', 's', 'c'};
  // What the databases held, so that the comparison is known to have met
  // every kind of record.
  uint64_t leftOut = 0, orphans = 0, nearMatches = 0, fieldComparisons = 0, repeated = 0;
  const std::string checked = makeScratchDir("check-random"), converted = makeScratchDir("isi");
  for (uint32_t seed = 1; seed <= 120; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    RandomDatabase db = randomDatabase(seed);
    db.tables.write(checked);
    db.tables.write(converted);
    RunResult conversion = runProgram(converted);
    ASSERT_EQ(conversion.exitCode, 0) << conversion.err;
    const std::string isi = readFile(converted + "/isi.txt");
    const auto before = directoryContents(checked);
    RunResult check = runCheck(checked);
    EXPECT_EQ(directoryContents(checked), before);

    std::set<std::string> publicationKeys, foldedKeys;
    for (const std::string& k : db.coreKeys) {
      publicationKeys.insert(trimmed(k));
      foldedKeys.insert(folded(trimmed(k)));
    }
    uint64_t notWritten = 0;
    for (int t = 0; t < 3; ++t) {
      SCOPED_TRACE(names[t]);
      const std::set<uint32_t> written = writtenRecords(isi, prefixes[t]);
      Reported expected;
      expected.written = written.size();
      for (uint32_t r = 1; r <= db.detailKeys[t].size(); ++r) {
        if (written.count(r)) continue;
        const std::string key = trimmed(db.detailKeys[t][r - 1]);
        // Without publications nothing is searched: every record is
        // without one. With a field VNR the search does not look at the
        // publication's key at all.
        const bool orphan =
            publicationKeys.empty() || (!db.comparesWithField[t] && !publicationKeys.count(key));
        if (!orphan) {
          ++expected.leftOut;
          if (expected.leftOutShown.size() < 10 && !db.comparesWithField[t])
            expected.leftOutShown.push_back(r);
          continue;
        }
        ++expected.orphans;
        if (publicationKeys.empty()) continue;  // no key is read then
        if (expected.orphansShown.size() < 10) expected.orphansShown.push_back(r);
        if (foldedKeys.count(folded(key))) {
          ++expected.nearMatches;
          if (expected.nearShown.size() < 10) expected.nearShown.push_back(r);
        }
      }
      notWritten += expected.leftOut + expected.orphans;
      leftOut += expected.leftOut;
      orphans += expected.orphans;
      nearMatches += expected.nearMatches;
      if (db.comparesWithField[t] && !publicationKeys.empty()) ++fieldComparisons;
      const Reported got = readReport(check.out, names[t]);
      EXPECT_EQ(got.written, expected.written) << check.out << isi;
      EXPECT_EQ(got.leftOut, expected.leftOut) << check.out;
      EXPECT_EQ(got.orphans, expected.orphans) << check.out;
      EXPECT_EQ(got.leftOutShown, expected.leftOutShown) << check.out;
      EXPECT_EQ(got.orphansShown, expected.orphansShown) << check.out;
      EXPECT_EQ(got.nearMatches, expected.nearMatches) << check.out;
      EXPECT_EQ(got.nearShown, expected.nearShown) << check.out;
    }
    EXPECT_EQ(check.exitCode, notWritten == 0 ? 0 : 3) << check.out << check.err;
    if (publicationKeys.size() < db.coreKeys.size()) ++repeated;
    if (HasFailure()) return;
  }
  EXPECT_GT(leftOut, 0u);
  EXPECT_GT(orphans, 0u);
  EXPECT_GT(nearMatches, 0u);
  EXPECT_GT(fieldComparisons, 0u);
  EXPECT_GT(repeated, 0u);
  std::printf(
      "left out %llu, without a publication %llu, near matches %llu, tables with a VNR "
      "field %llu, databases with a repeated key %llu\n",
      static_cast<unsigned long long>(leftOut), static_cast<unsigned long long>(orphans),
      static_cast<unsigned long long>(nearMatches),
      static_cast<unsigned long long>(fieldComparisons), static_cast<unsigned long long>(repeated));
}

// The check on a terminal: a pane of a tmux server of its own, 80 x 25,
// whose shell fills the screen with numbered lines, runs the check, tells how
// it ended and whether the terminal's modes came back, and stays.
class Pane {
 public:
  Pane(const std::string& dir, const std::string& socketDir) : socket_(socketDir + "/tmux.sock") {
    const std::string shell =
        "cd '" + dir +
        "' && unset MORVANE TESSKIN QX_GT; for i in $(seq 1 30); do echo \"before "
        "$i\"; done; A=$(stty -g); " +
        kCheckProgram;
    std::string command = shell;
    for (const std::string& a : kCheckArgs) command += " " + a;
    command +=
        "; E=$?; B=$(stty -g); [ \"$A\" = \"$B\" ] && M=same || M=changed; "
        "echo \"EXIT=$E MODES=$M\"; exec sleep 600";
    tmux("-f /dev/null new-session -d -x 80 -y 25 -s main " + quoted(command));
  }
  ~Pane() { tmux("kill-server"); }

  static bool available() { return std::system("tmux -V > /dev/null 2>&1") == 0; }
  // The scrollback and the screen, trailing empty rows dropped.
  std::vector<std::string> rows() {
    std::vector<std::string> all = splitLines(tmux("capture-pane -p -t main -S - -E -"));
    while (!all.empty() && all.back().empty()) all.pop_back();
    return all;
  }
  // The rows after the last numbered line.
  std::vector<std::string> afterNumberedLines() {
    std::vector<std::string> all = rows();
    auto at = std::find(all.begin(), all.end(), "before 30");
    return at == all.end() ? all : std::vector<std::string>(at + 1, all.end());
  }
  bool waitFor(const std::string& text) {
    for (int i = 0; i < 500; ++i) {
      for (const std::string& row : rows())
        if (row.find(text) != std::string::npos) return true;
      usleep(20000);
    }
    return false;
  }
  void keys(const std::string& k) { tmux("send-keys -t main " + k); }

 private:
  // A word for the shell.
  static std::string quoted(const std::string& word) {
    std::string out = "'";
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
  }
  std::string tmux(const std::string& args) {
    std::string text;
    if (FILE* p =
            popen(("unset TMUX; tmux -S " + quoted(socket_) + " " + args + " 2>/dev/null").c_str(),
                  "r")) {
      char buf[4096];
      for (size_t got; (got = fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, got);
      pclose(p);
    }
    return text;
  }
  std::string socket_;
};

// One publication; au has a key in code page 437 that no publication has.
Database withAnAccentedKey() {
  return Database{coreTable({{"P1", "Soil"}}),
                  detailTable("AU", {{"P1", "Smith, J"}, {"M\x81ll", "Nobody"}}),
                  detailTable("CS", {}), detailTable("CR", {})};
}

TEST_F(Check, OnATerminalTheReportInUtf8FollowsTheScreen) {
  if (!Pane::available()) GTEST_SKIP() << "tmux is not installed";
  withAnAccentedKey().write(dir);
  const auto before = directoryContents(dir);
  Pane pane(dir, makeScratchDir("tmux"));
  ASSERT_TRUE(pane.waitFor("EXIT="));
  EXPECT_EQ(pane.afterNumberedLines(),
            (std::vector<std::string>{
                "Check of core, au, cs and cr: what a conversion would write",
                "",
                "Table  Records  Deleted  Written  Left out  No publication",
                "core         1        0        1",
                "au           2        0        1         0               1",
                "cs           0        0        0         0               0",
                "cr           0        0        0         0               0",
                "",
                "au: 1 record has a key that no publication has:",
                "  Record  Key",
                "       2  \"M\xC3\xBCll\"",
                "",
                "Code pages (of the texts of character fields; memo texts are not read):",
                "  Table  Mark  Read as    Values  UTF-8  437  Not decoded",
                "  core   0x00  per value       0      0    0            0",
                "  au     0x00  per value       1      0    1            0",
                "  cs     0x00  per value       0      0    0            0",
                "  cr     0x00  per value       0      0    0            0",
                "The 437 column: values of a table without a mark that are not UTF-8, read as",
                "code page 437; if their letters are wrong, give their code page, for example",
                "--codepage=1252 (Windows) or --codepage=850 (DOS).",
                "",
                "A conversion would not write 1 of 2 detail records.",
                "EXIT=3 MODES=same",
            }));
  EXPECT_EQ(directoryContents(dir), before);
}

TEST_F(Check, OnATerminalTheReportFollowsTheDialog) {
  if (!Pane::available()) GTEST_SKIP() << "tmux is not installed";
  withAnAccentedKey().write(dir);
  removeFile(dir + "/core.dbf");
  Pane pane(dir, makeScratchDir("tmux"));
  ASSERT_TRUE(pane.waitFor("Open error: core.dbf"));
  pane.keys("d");
  ASSERT_TRUE(pane.waitFor("EXIT="));
  // The dialog leaves the screen as it was; the report begins where the
  // cursor stood.
  const std::vector<std::string> rows = pane.afterNumberedLines();
  ASSERT_GE(rows.size(), 3u);
  EXPECT_EQ(rows.front(), "Check of core, au, cs and cr: what a conversion would write");
  EXPECT_EQ(rows[rows.size() - 2], "A conversion would not write 2 of 2 detail records.");
  EXPECT_EQ(rows.back(), "EXIT=3 MODES=same");
}

}  // namespace
}  // namespace vorlix::testing

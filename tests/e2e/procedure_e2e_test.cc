// The conversion end to end on small hand-made databases: the record layout,
// the key matching and the error paths of the procedure, byte for byte.
#include <gtest/gtest.h>

#include "support/dbf_writer.h"
#include "support/fd_check.h"
#include "support/program_run.h"

namespace vorlix::testing {
namespace {

// The table's field order, not the order of the lines in isi.txt: TI, SO, LA and DT come before
// the address, reference and TC lines there, and the other ten come after them. The error cases
// address fields by index, so TI has to stay directly behind NR for core.fields[1] to mean TI.
const char* const kCoreText[] = {"TI", "SO", "LA", "DT", "PU", "SN", "J9",
                                 "PD", "PY", "VL", "IS", "BP", "EP", "PG"};

// A core record: NR, the text fields by name, TC as stored bytes.
struct Pub {
  // The key that joins a publication to its detail rows; an empty one is stored as a blank key,
  // which is a case of its own.
  std::string nr;
  // Field name to value. A name left out gives a blank field, so a test spells out only what it is
  // about.
  std::map<std::string, std::string> text;
  std::string tc;  // the TC field's bytes, right-aligned
};

// Builds the core table in memory, one row per Pub in the given order, which is also the order of
// the records in isi.txt. TC goes last because an error case reaches it with fields.back(). The
// defaults describe a four-digit whole number; other types and widths are for the tests of the TC
// line itself.
DbfWriter coreTable(const std::vector<Pub>& pubs, uint8_t tcType = 'N', uint8_t tcLength = 4,
                    uint8_t tcDecimals = 0) {
  DbfWriter w;
  w.field("NR", 'C', 6);
  for (const char* f : kCoreText) w.field(f, 'C', 40);
  w.field("TC", tcType, tcLength, tcDecimals);
  for (const Pub& p : pubs) {
    // A row holds one value per field in the order the fields were declared: NR, the fourteen text
    // fields, then TC.
    std::vector<std::string> row{p.nr};
    for (const char* f : kCoreText) {
      auto it = p.text.find(f);
      row.push_back(it == p.text.end() ? "" : it->second);
    }
    row.push_back(p.tc);
    w.row(row);
  }
  return w;
}

// Builds a table with a key and one text field, as used for au and cr. The rows stay in the given
// order, which matters because the procedure's output depends on where a key's rows stand. NR is
// field 0 and the named field is field 1, as the error cases expect.
DbfWriter detailTable(const char* field,
                      const std::vector<std::pair<std::string, std::string>>& rows) {
  DbfWriter w;
  w.field("NR", 'C', 6);
  w.field(field, 'C', 60);
  for (const auto& [nr, v] : rows) w.row({nr, v});
  return w;
}

// The address table. CSNR is passed as text already right-aligned in its four positions, such as "
// 1" or " 999", and an empty string leaves the number blank.
DbfWriter csTable(const std::vector<std::tuple<std::string, std::string, std::string>>& rows) {
  DbfWriter w;
  w.field("NR", 'C', 6);
  w.field("CSNR", 'N', 4);
  w.field("CS", 'C', 60);
  for (const auto& [nr, csnr, cs] : rows) w.row({nr, csnr, cs});
  return w;
}

// Two publications, the first with every kind of line: two authors, an
// address, a reprint address and two cited references.
struct TwoPublications {
  // A2 leaves out several fields, its TC and all cs and cr rows, so its record shows blank fields
  // as bare tags, a blank count as 0, and no C1, RP or CR line at all.
  DbfWriter core = coreTable({{"A1",
                               {{"TI", "Soil carbon stocks"},
                                {"SO", "JOURNAL OF EXAMPLES"},
                                {"LA", "English"},
                                {"DT", "Article"},
                                {"PU", "NORTH PRESS"},
                                {"SN", "1234-5678"},
                                {"J9", "J EXAMPLES"},
                                {"PD", "JAN"},
                                {"PY", "2015"},
                                {"VL", "180"},
                                {"IS", "1"},
                                {"BP", "1"},
                                {"EP", "10"},
                                {"PG", "10"}},
                               "  12"},
                              {"A2",
                               {{"TI", "Root growth"},
                                {"SO", "PLANT J"},
                                {"LA", "English"},
                                {"DT", "Review"},
                                {"PY", "2016"}},
                               ""}});
  DbfWriter au = detailTable("AU", {{"A1", "Smith, J"}, {"A1", "Doe, R"}, {"A2", "Roe, K"}});
  DbfWriter cs = csTable(
      {{"A1", "   1", "Univ North, Dept Soil, Northtown"}, {"A1", " 999", "Smith, J, Univ North"}});
  DbfWriter cr = detailTable(
      "CR", {{"A1", "Doe R, 2001, J EXAMPLES, V166, P1"}, {"A1", "Roe K, 2010, PLANT J, V61, P2"}});
};

// The line break comes before each text, not after it: {"", "PT J"} gives "\r\n\r\nPT J". A partly
// written file therefore ends right after its last text, which the prefixes of the error cases
// rely on.
std::string lines(const std::vector<std::string>& texts) {
  std::string s;
  for (const auto& t : texts) s += "\r\n" + t;
  return s;
}

// Wraps the body in what every complete record has: an empty line and "PT J" before it, "ER " and
// an empty line after it. Two records in a row thus have "ER \r\n\r\n\r\nPT J" where they meet.
std::string record(const std::vector<std::string>& body) {
  std::vector<std::string> all{"", "PT J"};
  all.insert(all.end(), body.begin(), body.end());
  all.push_back("ER ");
  all.push_back("");
  return lines(all);
}

// A blank field still gives its line, with the tag and the one blank behind it. The list is in two
// parts because the detail lines and the TC line stand between them.
const std::vector<std::string> kBlankCore = {"TI ", "SO ", "LA ", "DT "};
const std::vector<std::string> kBlankTail = {"PU ", "SN ", "J9 ", "PD ", "PY ",
                                             "VL ", "IS ", "BP ", "EP ", "PG "};

// A record of a publication whose core fields are all blank: its author
// lines, then the blank core lines around `middle` and the TC line.
std::vector<std::string> blankRecord(const std::vector<std::string>& middle, const std::string& tc,
                                     const std::vector<std::string>& authors = {}) {
  // The order here is the order of the lines in the file. Authors and middle may be empty, since a
  // publication without matching detail rows gets no line for them, not even a bare tag.
  std::vector<std::string> body = authors;
  body.insert(body.end(), kBlankCore.begin(), kBlankCore.end());
  body.insert(body.end(), middle.begin(), middle.end());
  body.push_back(tc);
  body.insert(body.end(), kBlankTail.begin(), kBlankTail.end());
  return body;
}

// Gives each test a scratch directory of its own. A test calls write() first, then run(), and only
// then isi(), which reads whatever the last run left.
class Procedure : public ::testing::Test {
 protected:
  void SetUp() override { dir = makeScratchDir("proc"); }
  // The file names are the ones the procedure opens, so they are fixed. Calling this again
  // replaces the tables, which lets one test go through several databases in the same directory.
  void write(const DbfWriter& core, const DbfWriter& au, const DbfWriter& cs, const DbfWriter& cr) {
    core.write(dir + "/core.dbf");
    au.write(dir + "/au.dbf");
    cs.write(dir + "/cs.dbf");
    cr.write(dir + "/cr.dbf");
  }
  // Every run, error runs included, leaves the tables as they were and unlocked.
  RunResult run(const std::string& input = "") {
    // Taken before the program starts, so that a change made by the run shows up in the comparison
    // after it.
    FileSnapshot inputs = snapshotInputs(dir);
    RunResult r = runProgram(dir, input);
    // An EXPECT, because an ASSERT returns without a value and cannot stand in a function that
    // returns a result.
    EXPECT_EQ(inputProblems(dir, inputs), "");
    return r;
  }
  std::string isi() { return readFile(dir + "/isi.txt"); }
  std::string dir;
};

TEST_F(Procedure, TwoPublicationsAre495BytesExactly) {
  TwoPublications ex;
  write(ex.core, ex.au, ex.cs, ex.cr);
  RunResult r = run();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::string expected =
      record({"AU Smith, J",
              "   Doe, R",
              "TI Soil carbon stocks",
              "SO JOURNAL OF EXAMPLES",
              "LA English",
              "DT Article",
              "C1 Univ North, Dept Soil, Northtown.",
              "RP ,, Smith, J, Univ North.",
              "CR Doe R, 2001, J EXAMPLES, V166, P1",
              "   Roe K, 2010, PLANT J, V61, P2",
              "TC   12",
              "PU NORTH PRESS",
              "SN 1234-5678",
              "J9 J EXAMPLES",
              "PD JAN",
              "PY 2015",
              "VL 180",
              "IS 1",
              "BP 1",
              "EP 10",
              "PG 10"}) +
      record({"AU Roe, K", "TI Root growth", "SO PLANT J", "LA English", "DT Review", "TC    0",
              "PU ", "SN ", "J9 ", "PD ", "PY 2016", "VL ", "IS ", "BP ", "EP ", "PG "}) +
      "\x1a";
  EXPECT_EQ(isi(), expected);
  // The first record takes 354 bytes, the second 140, and the final 0x1A one more: 354 + 140 + 1 =
  // 495.
  EXPECT_EQ(isi().size(), 495u);
  EXPECT_EQ(isi().substr(0, 34), "\r\n\r\nPT J\r\nAU Smith, J\r\n   Doe, R\r\n");
  // The console shows the same bytes as the file except the closing 0x1A, which belongs to the
  // file alone.
  EXPECT_EQ(r.out, expected.substr(0, expected.size() - 1));
  EXPECT_EQ(r.err, "");
}

TEST_F(Procedure, EmptyCoreGivesTheSingleEofByte) {
  // With no core row there is not even a leading line break, because that is part of a record.
  write(coreTable({}), detailTable("AU", {}), csTable({}), detailTable("CR", {}));
  RunResult r = run();
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(isi(), "\x1a");
}

TEST_F(Procedure, KeysMatchExactlyAfterTrailingBlanksAreCut) {
  // A1 has detail keys "A1", "a1" and " A1"; only the first matches, and a
  // blank core key takes the blank detail keys.
  write(coreTable({{"A1", {}, ""}, {"", {}, ""}}),
        detailTable("AU", {{"A1    ", "Exact"}, {"a1", "Lower"}, {" A1", "Leading"}}), csTable({}),
        detailTable("CR", {{"", "Blank one"}, {"", "Blank two"}, {"A2", "Other"}}));
  RunResult r = run();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(isi(), record(blankRecord({}, "TC    0", {"AU Exact"})) +
                       record(blankRecord({"CR Blank one", "   Blank two"}, "TC    0")) + "\x1a");
}

TEST_F(Procedure, OnlyTheFirstRunOfAKeyIsWritten) {
  // The core order A2, A1 is the reverse of the detail order. After A2 has used rows 3 and 4, A1
  // must still find rows 1 and 2, so each search starts at the top of the table. Row 5, "five", is
  // left out because the run of A1 ended at row 3.
  write(coreTable({{"A2", {}, ""}, {"A1", {}, ""}}), detailTable("AU", {}), csTable({}),
        detailTable(
            "CR", {{"A1", "one"}, {"A1", "two"}, {"A2", "three"}, {"A2", "four"}, {"A1", "five"}}));
  RunResult r = run();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(isi(), record(blankRecord({"CR three", "   four"}, "TC    0")) +
                       record(blankRecord({"CR one", "   two"}, "TC    0")) + "\x1a");
}

TEST_F(Procedure, AddressLinesFollowCsnrForEveryRecord) {
  write(coreTable({{"A1", {}, ""}}), detailTable("AU", {}),
        csTable({{"A1", "   1", "First"},
                 {"A1", " 999", "Reprint"},
                 {"A1", "   2", "Second."},
                 {"A1", " 998", "Below"},
                 {"A1", "1000", "Above"},
                 {"A1", "", "Blank"}}),
        detailTable("CR", {}));
  RunResult r = run();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Rows keep their file order. Numbers below 999, and a blank one, give a plain address; 999 and
  // above give "RP ,, ". Only the first row carries the C1 tag, and later plain rows get three
  // blanks even straight after an RP line. The full stop is added without looking at the text, so
  // "Second." becomes "Second..".
  EXPECT_EQ(isi(), record(blankRecord({"C1 First.", "RP ,, Reprint.", "   Second..", "   Below.",
                                       "RP ,, Above.", "   Blank."},
                                      "TC    0")) +
                       "\x1a");
}

TEST_F(Procedure, CitationCountsKeepTheirWidth) {
  struct Case {
    uint8_t type, length, decimals;
    std::string bytes, line;
  };
  // The count is printed in the field's own width behind "TC ": " 12.50" keeps its six positions
  // and a blank field of four gives "   0". For the F field the width is 5 - 0 - 1 = 4, so "  7.4"
  // comes out as "   7".
  for (const Case& c : {Case{'N', 4, 0, "  -3", "TC   -3"}, Case{'N', 6, 2, " 12.50", "TC  12.50"},
                        Case{'N', 4, 0, "", "TC    0"}, Case{'F', 5, 0, "  7.4", "TC    7"}}) {
    // (An F field is shown in length - decimals - 1 positions.)
    SCOPED_TRACE(c.line);
    write(coreTable({{"A1", {}, c.bytes}}, c.type, c.length, c.decimals), detailTable("AU", {}),
          csTable({}), detailTable("CR", {}));
    RunResult r = run();
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(isi(), record(blankRecord({}, c.line)) + "\x1a");
  }
}

TEST_F(Procedure, DetailTableWithItsOwnVnrFieldComparesThatField) {
  DbfWriter au;
  // The field's full width: the key "zz" equals it with no blank behind.
  au.field("NR", 'C', 4).field("AU", 'C', 10).field("VNR", 'C', 2);
  // The core key is A1, yet the first row does not match: within this table VNR means the field,
  // so each row's NR is compared with its own "zz". Only the second row has zz in both.
  au.row({"A1", "Never", "zz"}).row({"zz", "Always", "zz"});
  write(coreTable({{"A1", {}, ""}}), au, csTable({}), detailTable("CR", {}));
  RunResult r = run();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(isi(), record(blankRecord({}, "TC    0", {"AU Always"})) + "\x1a");
}

// One way to break the two-publication database, and what the user and the file show for it.
struct ErrorCase {
  const char* name;
  // Edits the tables in memory before they are written, mostly a field's name or type; the rows
  // stay as they are.
  std::function<void(TwoPublications&)> change;
  std::string dialog;     // what the console shows for the dialog
  std::string trace;      // the error channel after Quit
  std::string isiPrefix;  // isi.txt before its 0x1A; "-" when it must not exist
};

class ProcedureError : public Procedure, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ProcedureError, QuitGivesMessageTraceAndAClosedFile) {
  TwoPublications ex;
  // Each case starts from a fresh copy of the example, so one change cannot reach another case.
  GetParam().change(ex);
  write(ex.core, ex.au, ex.cs, ex.cr);
  RunResult r = run("q");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, GetParam().trace);
  // Searched for, not compared whole, because the console also holds the lines converted before
  // the error.
  EXPECT_NE(r.out.find(GetParam().dialog), std::string::npos) << r.out;
  if (GetParam().isiPrefix == "-") {
    // These errors come while the tables are being opened, before the procedure creates isi.txt.
    EXPECT_FALSE(fileExists(dir + "/isi.txt"));
  } else {
    // Quit still closes the file properly: what was written up to the error stays, followed by the
    // 0x1A.
    EXPECT_EQ(isi(), GetParam().isiPrefix + "\x1a");
  }
}

// The first record up to its last author, without a line break at the end, since that break
// belongs to the TI line that the failing cases may not reach.
const std::string kRecordStart = "\r\n\r\nPT J\r\nAU Smith, J\r\n   Doe, R";

// The prefix shows how far the first record got. A numeric AU fails before the first author line,
// so only "PT J" is there; a CSNR of character type fails after DT; a TC of character type only
// after the last CR line. The case names become part of the test names, so they must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Errors, ProcedureError,
    ::testing::Values(
        ErrorCase{"core_without_TI", [](TwoPublications& ex) { ex.core.fields[1].name = "TX"; },
                  "Error BASE/1003  Variable does not exist: TI (Quit, Retry) q",
                  "\r\nError BASE/1003  Variable does not exist: TI\r\nCalled from VORLIX(30)  ",
                  kRecordStart},
        ErrorCase{"au_without_NR", [](TwoPublications& ex) { ex.au.fields[0].name = "KEY"; },
                  "Error BASE/1003  Variable does not exist: NR (Quit, Retry) q",
                  "\r\nError BASE/1003  Variable does not exist: NR\r\nCalled from (b)VORLIX(20)  "
                  "\r\nCalled from __DBLOCATE(0)  \r\nCalled from VORLIX(20)  ",
                  "\r\n\r\nPT J"},
        ErrorCase{"TC_of_character_type",
                  [](TwoPublications& ex) { ex.core.fields.back().type = 'C'; },
                  "Error BASE/1099  Argument error: STR (Quit) q",
                  "\r\nError BASE/1099  Argument error: STR\r\nCalled from STR(0)  "
                  "\r\nCalled from VORLIX(63)  ",
                  kRecordStart +
                      "\r\nTI Soil carbon stocks\r\nSO JOURNAL OF EXAMPLES\r\nLA English\r\nDT "
                      "Article\r\nC1 Univ North, Dept Soil, Northtown.\r\nRP ,, Smith, J, Univ "
                      "North.\r\nCR Doe R, 2001, J EXAMPLES, V166, P1\r\n   Roe K, 2010, PLANT J, "
                      "V61, P2"},
        // A line's field that is no text: TRIM's argument error, where the
        // general join would have met it.
        ErrorCase{"AU_of_numeric_type", [](TwoPublications& ex) { ex.au.fields[1].type = 'N'; },
                  "Error BASE/1100  Argument error: TRIM (Quit) q",
                  "\r\nError BASE/1100  Argument error: TRIM\r\nCalled from TRIM(0)  "
                  "\r\nCalled from VORLIX(22)  ",
                  "\r\n\r\nPT J"},
        ErrorCase{"CSNR_of_character_type", [](TwoPublications& ex) { ex.cs.fields[1].type = 'C'; },
                  "Error BASE/1073  Argument error: < (Quit) q",
                  "\r\nError BASE/1073  Argument error: <\r\nCalled from VORLIX(37)  ",
                  kRecordStart +
                      "\r\nTI Soil carbon stocks\r\nSO JOURNAL OF EXAMPLES\r\nLA English\r\nDT "
                      "Article"},
        ErrorCase{"corrupt_version_byte", [](TwoPublications& ex) { ex.core.version = 0x02; },
                  "Error DBFNTX/1012  Corruption detected: core.dbf (Quit, Retry, Default) q",
                  "\r\nError DBFNTX/1012  Corruption detected: core.dbf\r\nCalled from "
                  "DBUSEAREA(0)  \r\nCalled from VORLIX(2)  ",
                  "-"},
        ErrorCase{"field_type_refused", [](TwoPublications& ex) { ex.cr.fields[1].type = 'c'; },
                  "Error DBFNTX/1012  Corruption detected: cr.dbf (Quit, Default) q",
                  "\r\nError DBFNTX/1012  Corruption detected: cr.dbf\r\nCalled from "
                  "DBUSEAREA(0)  \r\nCalled from VORLIX(8)  ",
                  "-"}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return info.param.name; });

}  // namespace
}  // namespace vorlix::testing

// Work areas: selecting by number and text, opening with the name
// resolution and aliases, moving, searching and bare names.
#include "runtime/data/work_areas.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/dbf_writer.h"
#include "support/fake_launcher.h"
#include "support/program_run.h"

namespace vorlix {
namespace {

using testing::DbfWriter;
using testing::FakeLauncher;

Value text(const char* s) { return Value::string(s); }
Value num(int64_t n) { return Value::number(n); }

// Each test gets a fresh directory, its own settings and its own work areas. Run-time errors go to
// the fake launcher, which records them in launched and replies from answers, so a test can check
// both the error and what follows each reply.
class WorkAreasTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testing::makeScratchDir("areas");
    // With the default directory set, the tests can name tables without a path.
    settings.setText(kDefault, dir);
  }
  // A table of character fields NR and AU, one record per key.
  void table(const std::string& name, const std::vector<std::string>& keys) {
    DbfWriter w;
    w.field("NR", 'C', 4).field("AU", 'C', 6);
    // AU counts the rows: the keys A1 and A2 give the records A1/v1 and A2/v2.
    for (size_t i = 0; i < keys.size(); ++i) w.row({keys[i], "v" + std::to_string(i + 1)});
    w.write(dir + "/" + name);
  }
  bool use(const std::string& name, ValueList more = {}) {
    // The leading false opens the table in the current area, closing the one that was there. What
    // the caller adds follows the file name, the alias first.
    ValueList args{Value::boolean(false), Value(), Value::string(name)};
    args.insert(args.end(), more.begin(), more.end());
    return areas.DBUSEAREA(args);
  }
  // A condition comparing the trimmed NR of the searched area with a key.
  std::shared_ptr<const Condition> keyIs(const std::string& key) {
    // The key is captured by value because the condition outlives this call: the area keeps it
    // after the search.
    auto c = std::make_shared<Condition>();
    c->evaluate = [this, key] {
      Value nr = areas.lookupName("NR");
      // A character field comes back padded to its width, "A1" as "A1  " in the four columns of
      // NR, so the blanks go before the comparison.
      std::string t = nr.text;
      while (!t.empty() && t.back() == ' ') t.pop_back();
      return Value::boolean(t == key);
    };
    return c;
  }
  void locate(std::shared_ptr<const Condition> c) {
    areas.DBLOCATE(
        {Value::condition(std::move(c)), Value(), Value(), Value(), Value::boolean(false)});
  }
  // Needs an open table in the current area, because current() is null in a free one.
  uint32_t recno() { return areas.current()->table->recordNumber(); }

  std::string dir;
  Settings settings;
  FakeLauncher errors;
  MemoryVariables memvars;
  ProcStack procs;
  // Declared last because it is built from the members above. They exist before it and are
  // destroyed after it.
  WorkAreas areas{settings, posixFileSystem(), errors, memvars, procs};
};

TEST_F(WorkAreasTest, SelectingByNumberAndText) {
  table("core.dbf", {"A1"});
  table("au.dbf", {"A1"});
  areas.DBSELECTAREA(num(1));
  ASSERT_TRUE(use("core"));
  areas.DBSELECTAREA(num(2));
  ASSERT_TRUE(use("au"));
  struct Case {
    Value area;
    uint16_t expected;
  };
  // Areas 1 and 2 hold tables, so 3 is the lowest free area. Zero, numbers outside 1 to 65534 and
  // the letter M lead there. Text may start with blanks and its number ends at the first other
  // character, so "3b" is 3. The letters A to K stand for 1 to 11. An alias ignores case and ends
  // at a blank, so "Au x" finds AU in area 2.
  for (const Case& c :
       {Case{text("3"), 3}, Case{text("3b"), 3}, Case{text("  4"), 4}, Case{num(0), 3},
        Case{text("0"), 3}, Case{text("M"), 3}, Case{text("m "), 3}, Case{text("99999"), 3},
        Case{num(-1), 3}, Case{num(65535), 3}, Case{num(65534), 65534}, Case{text("b"), 2},
        Case{text("K"), 11}, Case{text("core"), 1}, Case{text("Au x"), 2},
        Case{Value::number(2.7, 0), 2}}) {
    // Starting from area 5, which no case expects, shows up a selection that did nothing.
    areas.DBSELECTAREA(num(5));
    areas.DBSELECTAREA(c.area);
    EXPECT_EQ(areas.currentNumber(), c.expected) << describe(c.area);
  }
  EXPECT_TRUE(errors.launched.empty());
}

TEST_F(WorkAreasTest, UnknownAliasKeepsTheCurrentArea) {
  areas.DBSELECTAREA(num(3));
  // Retry looks the alias up again and raises the error a second time. The next answer ends the
  // attempt.
  errors.answers = {Answer::Retry, Answer::Default};
  areas.DBSELECTAREA(text("l"));
  ASSERT_EQ(errors.launched.size(), 2u);
  const ErrorRecord& r = errors.launched[0];
  EXPECT_EQ(r.subSystem, "BASE");
  EXPECT_EQ(r.genCode, 15);
  EXPECT_EQ(r.subCode, 1002);
  EXPECT_EQ(r.description, "Alias does not exist");
  // The alias is reported as the caller wrote it, not in capitals. L lies beyond the area letters
  // A to K, so it is looked up as an alias.
  EXPECT_EQ(r.operation, "l");
  EXPECT_TRUE(r.canRetry);
  EXPECT_FALSE(r.canDefault);
  EXPECT_EQ(areas.currentNumber(), 3);
  // A free area reads as the end and the start, and finds nothing.
  EXPECT_TRUE(areas.EOF_());
  EXPECT_TRUE(areas.BOF());
  EXPECT_FALSE(areas.FOUND());
}

TEST_F(WorkAreasTest, NameResolution) {
  table("core.dbf", {"A1"});
  // Same base name with another extension: an extension that is given must be kept, not replaced
  // by .dbf.
  table("core.old", {"A1"});
  std::string other = testing::makeScratchDir("areas-path");
  DbfWriter w;
  w.field("NR", 'C', 4);
  w.write(other + "/cr.dbf");
  // The list is separated by semicolons. Its first directory doesn't exist and must be passed over
  // without an error.
  settings.setText(kPath, "nowhere;" + other);

  EXPECT_TRUE(use("core"));
  EXPECT_TRUE(use("core.dbf", {Value::string("C2")}));
  EXPECT_TRUE(use("core.old", {Value::string("C3")}));
  EXPECT_TRUE(use("cr"));  // found in the PATH list
  EXPECT_EQ(areas.reportName("core"), "core.dbf");
  EXPECT_EQ(areas.reportName("core.dbf"), "core.dbf");
  // A dot at the start doesn't begin an extension, so .dbf is still added.
  EXPECT_EQ(areas.reportName(".hidden"), ".hidden.dbf");
  // With default extensions switched off, the name stays as given.
  settings.setLogical(kDefExtensions, false);
  EXPECT_EQ(areas.reportName("core"), "core");
  EXPECT_TRUE(errors.launched.empty());
}

TEST_F(WorkAreasTest, OpenErrorReportsTheNameBeforeTheSearch) {
  // Retry leads to a second attempt that fails too, and Default then gives up, so DBUSEAREA
  // returns false.
  errors.answers = {Answer::Retry, Answer::Default};
  int tries = 0;
  errors.onRetry = [&] { ++tries; };
  EXPECT_FALSE(use("core"));
  ASSERT_EQ(errors.launched.size(), 2u);
  // The second record is the one to check, since its tries must have counted the repeated attempt.
  // The file name has no directory, and system code 2 means that there is no such file.
  const ErrorRecord& r = errors.launched[1];
  EXPECT_EQ(r.subSystem, "DBFNTX");
  EXPECT_EQ(r.genCode, 21);
  EXPECT_EQ(r.subCode, 1001);
  EXPECT_EQ(r.filename, "core.dbf");
  EXPECT_EQ(r.osCode, 2);
  EXPECT_EQ(r.tries, 2);
  EXPECT_TRUE(r.canRetry && r.canDefault);
  EXPECT_EQ(areas.current(), nullptr);
  EXPECT_EQ(areas.currentNumber(), 1);
}

TEST_F(WorkAreasTest, AliasRules) {
  struct Case {
    const char* file;
    const char* alias;  // explicit alias, or nullptr
    int subCode;        // 0: opens
    const char* operation;
  };
  table("a.dbf", {});
  table("l.dbf", {});
  table("m.dbf", {});
  table("1x.dbf", {});
  table("core.dbf", {});
  // Without an explicit alias the file name in capitals is used. A to K and M can't be aliases
  // (1011), but L can. A digit in front or a blank inside is invalid (1010), while a blank at the
  // end is ignored. The last case depends on the order: L is refused there because l.dbf was
  // opened before and is still open.
  for (const Case& c : {Case{"a.dbf", nullptr, 1011, "A"}, Case{"m.dbf", nullptr, 1011, "M"},
                        Case{"l.dbf", nullptr, 0, ""}, Case{"1x.dbf", nullptr, 1010, "1X"},
                        Case{"core.dbf", "my alias", 1010, "MY ALIAS"},
                        Case{"core.dbf", "data_2 ", 0, ""}, Case{"a.dbf", "l", 1011, "L"}}) {
    SCOPED_TRACE(c.file);
    errors.launched.clear();
    // Moves to the first free area, so the tables opened by earlier cases stay open and keep their
    // aliases.
    areas.DBSELECTAREA(text("0"));
    ValueList more;
    if (c.alias) more = {Value::string(c.alias)};
    bool ok = use(c.file, more);
    EXPECT_EQ(ok, c.subCode == 0);
    if (c.subCode) {
      ASSERT_EQ(errors.launched.size(), 1u);
      EXPECT_EQ(errors.launched[0].subCode, c.subCode);
      EXPECT_EQ(errors.launched[0].operation, c.operation);
      EXPECT_TRUE(errors.launched[0].canDefault);
      // A refused alias must not leave the table open in the area.
      EXPECT_EQ(areas.current(), nullptr);
    }
  }
}

TEST_F(WorkAreasTest, ReopeningAnAreaClosesItsTableFirst) {
  table("core.dbf", {"A1"});
  table("au.dbf", {"A1"});
  ASSERT_TRUE(use("core"));
  ASSERT_TRUE(use("au"));
  // Both tables were opened in area 1, so only the second one is left.
  EXPECT_EQ(areas.openCount(), 1u);
  areas.DBSELECTAREA(text("core"));  // CORE left the registry with its table
  ASSERT_EQ(errors.launched.size(), 1u);
  // A failed open leaves the area free.
  areas.DBSELECTAREA(num(1));
  // The open table is closed before the new file is tried, so a failure doesn't bring the old one
  // back.
  EXPECT_FALSE(use("missing"));
  EXPECT_EQ(areas.openCount(), 0u);
  // No file name.
  errors.launched.clear();
  EXPECT_FALSE(areas.DBUSEAREA({Value::boolean(false), Value(), Value()}));
  ASSERT_EQ(errors.launched.size(), 1u);
  EXPECT_EQ(errors.launched[0].subCode, 1005);
  EXPECT_EQ(errors.launched[0].operation, "DBUSEAREA");
}

TEST_F(WorkAreasTest, MovingThroughATable) {
  table("empty.dbf", {});
  ASSERT_TRUE(use("empty"));
  EXPECT_TRUE(areas.EOF_());
  EXPECT_TRUE(areas.BOF());
  // The position after the last record is the record count plus one, which is 1 in an empty table.
  // Start and end are both true there, and skipping doesn't move.
  EXPECT_EQ(recno(), 1u);
  areas.DBSKIP(num(1));
  EXPECT_TRUE(areas.EOF_());
  EXPECT_EQ(recno(), 1u);

  table("three.dbf", {"A1", "A2", "A3"});
  ASSERT_TRUE(use("three"));
  EXPECT_FALSE(areas.EOF_() || areas.BOF());
  areas.DBSKIP(num(1));
  areas.DBSKIP(Value());  // absent count: 1
  EXPECT_EQ(recno(), 3u);
  areas.DBSKIP(num(1));
  EXPECT_TRUE(areas.EOF_());
  EXPECT_FALSE(areas.BOF());
  // The position after the last of three records is 4, and a further skip stays there. Fields read
  // as blanks of their full width.
  EXPECT_EQ(recno(), 4u);
  EXPECT_EQ(areas.lookupName("NR"), Value::string("    "));
  areas.DBSKIP(num(1));
  EXPECT_TRUE(areas.EOF_());
  EXPECT_EQ(recno(), 4u);
  // Going back too far stops on record 1 and sets BOF. It also clears EOF, because record 1 is a
  // real record.
  areas.DBSKIP(num(-10));
  EXPECT_TRUE(areas.BOF());
  EXPECT_FALSE(areas.EOF_());
  EXPECT_EQ(recno(), 1u);
  areas.DBSKIP(Value::number(1.9, 0));  // cut toward zero
  EXPECT_EQ(recno(), 2u);
  // A count beyond every record, infinite ones too, goes to the end or the top.
  areas.DBSKIP(Value::number(std::numeric_limits<double>::infinity(), 0));
  EXPECT_TRUE(areas.EOF_());
  EXPECT_EQ(recno(), 4u);
  // Far outside the range of any integer, so the count must be limited before it is converted.
  areas.DBSKIP(Value::number(-1e300, 0));
  EXPECT_TRUE(areas.BOF());
  EXPECT_EQ(recno(), 1u);
  areas.DBSKIP(Value::number(std::nan(""), 0));  // no number of records: none skipped
  EXPECT_EQ(recno(), 1u);
}

TEST_F(WorkAreasTest, SearchFindsTheFirstMatchFromTheTop) {
  table("au.dbf", {"A1", "A2", "A3", "A4", "K", "A6", "A7", "A8", "K"});
  ASSERT_TRUE(use("au"));
  // Stands on record 8, between the two K records 5 and 9. A search that went on from here would
  // find 9, while one from the top finds 5.
  areas.DBSKIP(num(7));
  locate(keyIs("K"));
  EXPECT_TRUE(areas.FOUND());
  EXPECT_EQ(recno(), 5u);
  ASSERT_TRUE(areas.current()->locate.has_value());
  // Any move clears FOUND, but the condition stays with the area.
  areas.DBSKIP(num(1));
  EXPECT_FALSE(areas.FOUND());
  EXPECT_TRUE(areas.current()->locate.has_value());  // kept until the next search

  // A search without a match runs through the whole table and stops after the last record, where
  // fields read as blanks.
  locate(keyIs("none"));
  EXPECT_FALSE(areas.FOUND());
  EXPECT_TRUE(areas.EOF_());
  EXPECT_FALSE(areas.BOF());
  EXPECT_EQ(areas.lookupName("NR"), Value::string("    "));
}

TEST_F(WorkAreasTest, SearchVisitsDeletedRecordsAndUsesTheTruthRule) {
  DbfWriter w;
  w.field("NR", 'C', 4);
  // The '*' marks the first record as deleted. The search must still stop on it.
  w.row({"A1"}, '*').row({"A2"});
  w.write(dir + "/del.dbf");
  ASSERT_TRUE(use("del"));
  locate(keyIs("A1"));
  EXPECT_TRUE(areas.FOUND());
  EXPECT_EQ(recno(), 1u);

  struct Case {
    Value result;
    bool found;
  };
  // Besides a logical true, a number other than zero counts as true, and so does NaN. Text, dates
  // and an absent value count as false, even the text "yes".
  for (const Case& c : {Case{Value::string("yes"), false}, Case{Value(), false}, Case{num(2), true},
                        Case{num(0), false}, Case{Value::number(std::nan(""), 0), true},
                        Case{Value::date(5), false}}) {
    auto cond = std::make_shared<Condition>();
    cond->evaluate = [v = c.result] { return v; };
    locate(cond);
    EXPECT_EQ(areas.FOUND(), c.found) << describe(c.result);
  }
}

TEST_F(WorkAreasTest, WorkareaNotInUse) {
  // Area 7 is free. Both calls raise "Workarea not in use", each with its own subcode and its own
  // name as the operation.
  areas.DBSELECTAREA(num(7));
  areas.DBSKIP(num(1));
  locate(keyIs("A1"));
  ASSERT_EQ(errors.launched.size(), 2u);
  EXPECT_EQ(errors.launched[0].subCode, 2001);
  EXPECT_EQ(errors.launched[0].operation, "DBSKIP");
  EXPECT_EQ(errors.launched[1].subCode, 35);
  EXPECT_EQ(errors.launched[1].operation, "__DBLOCATE");
  EXPECT_EQ(errors.launched[1].description, "Workarea not in use");
  EXPECT_FALSE(errors.launched[1].canRetry || errors.launched[1].canDefault);
}

TEST_F(WorkAreasTest, BareNames) {
  DbfWriter w;
  // The first field name is stored with a blank in front and in lower case, and must still be
  // found as NR. NRX shows that a longer name isn't taken for it.
  w.field(" nr", 'C', 4).field("VNR", 'C', 4).field("NRX", 'C', 2);
  w.row({"A1", "F1", "x"});
  w.write(dir + "/names.dbf");
  ASSERT_TRUE(use("names"));
  EXPECT_EQ(areas.lookupName("NR"), Value::string("A1  "));
  // Assignment always goes to a memory variable; reading finds the field.
  areas.assignName("VNR", Value::string("mem"), 0);
  EXPECT_EQ(areas.lookupName("VNR"), Value::string("F1  "));
  ASSERT_NE(memvars.find("VNR"), nullptr);
  EXPECT_EQ(*memvars.find("VNR"), Value::string("mem"));
  // No prefix matching; a name that is nothing raises "Variable does not exist".
  EXPECT_TRUE(areas.lookupName("N").isNone());
  ASSERT_EQ(errors.launched.size(), 1u);
  EXPECT_EQ(errors.launched[0].subCode, 1003);
  EXPECT_EQ(errors.launched[0].operation, "N");
  EXPECT_TRUE(errors.launched[0].canRetry);
  // In a free area a bare name can only be a memory variable.
  areas.DBSELECTAREA(num(9));
  EXPECT_EQ(areas.lookupName("VNR"), Value::string("mem"));
}

TEST_F(WorkAreasTest, ANameKeptAcrossTablesFindsTheFieldOfTheCurrentOne) {
  // Six tables with AU in different places (or none), more than a name
  // remembers, visited round and round; area 6 is opened again with another
  // table in the middle.
  auto write = [&](const std::string& name, std::vector<const char*> fields) {
    DbfWriter w;
    std::vector<std::string> row;
    for (const char* f : fields) {
      w.field(f, 'C', 8);
      // Each cell names its table and field, so a value read from the wrong place shows where it
      // came from.
      row.push_back(name + "." + f);
    }
    w.row(row);
    w.write(dir + "/" + name + ".dbf");
  };
  write("t1", {"NR", "AU"});
  write("t2", {"AU"});
  write("t3", {"X", "Y", "AU"});
  write("t4", {"NR"});
  write("t5", {"AU", "NR"});
  write("t6", {"Z", "AU"});
  write("t7", {"AU", "Z"});
  for (int n = 1; n <= 6; ++n) {
    areas.DBSELECTAREA(num(n));
    ASSERT_TRUE(use("t" + std::to_string(n)));
  }
  // Table t4 has no AU, so in area 4 the name must fall through to this variable.
  memvars.assign("AU", Value::string("variable"), 0);
  // The same NameRef serves every lookup below. What it remembers from one table must not be used
  // for another.
  NameRef au("AU");
  auto expected = [](int table) {
    // "t3.AU" is five characters, and three blanks fill the field's width of eight.
    return table == 4 ? std::string("variable") : "t" + std::to_string(table) + ".AU   ";
  };
  for (int round = 0; round < 3; ++round) {
    // Six different tables come first, then 3 and 1 again, by which time the name may have
    // forgotten their places.
    for (int n : {1, 2, 3, 4, 5, 6, 3, 1}) {
      SCOPED_TRACE("area " + std::to_string(n));
      areas.DBSELECTAREA(num(n));
      // Area 6 holds t6 in the first round and t7 from then on.
      int table = n == 6 && round > 0 ? 7 : n;
      EXPECT_EQ(areas.lookupName(au).text, expected(table));
      std::string_view bytes;
      EXPECT_EQ(areas.characterField(au, bytes),
                table == 4 ? WorkAreas::FieldText::NotCharacter : WorkAreas::FieldText::Bytes);
      if (table != 4) {
        EXPECT_EQ(bytes, expected(table));
      }
      // Returns the variable only where no field of the current table hides it, which is in area
      // 4.
      const Value* variable = areas.variableOnly(au);
      EXPECT_EQ(variable != nullptr, table == 4);
    }
    // Area 6 gets another table, whose AU stands elsewhere.
    areas.DBSELECTAREA(num(6));
    // Closing first frees the alias T7, which from the second round on belongs to the table in
    // this area. AU moves from second place in t6 to first in t7, so a remembered place would read
    // Z.
    ASSERT_TRUE(areas.closeArea());
    ASSERT_TRUE(use("t7"));
  }
  EXPECT_TRUE(errors.launched.empty());
}

TEST_F(WorkAreasTest, CloseAllFreesEverything) {
  table("core.dbf", {"A1"});
  table("au.dbf", {"A1"});
  ASSERT_TRUE(use("core"));
  areas.DBSELECTAREA(num(4));
  ASSERT_TRUE(use("au"));
  areas.DBCLOSEALL();
  // The selection goes back to area 1 as well, although area 4 was current.
  EXPECT_EQ(areas.currentNumber(), 1);
  EXPECT_TRUE(areas.EOF_());
  EXPECT_EQ(areas.openCount(), 0u);
  areas.DBSELECTAREA(num(2));
  ASSERT_TRUE(use("core"));  // the alias is free again
  EXPECT_TRUE(errors.launched.empty());
}

}  // namespace
}  // namespace vorlix

// End-to-end runs of the built program on databases as users have them:
// tables copied from media whose names have no letter case (CORE.DBF,
// Au.Dbt). Every run compares the directory's listing and every file's bytes
// before and after.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/program_run.h"

namespace vorlix::testing {
namespace {

const char* const kSample[] = {"core.dbf", "au.dbf", "au.dbt", "cs.dbf", "cr.dbf", "cr.fpt"};

std::string sampleFile(const std::string& name) {
  return readFile(sourcePath("examples/sample/" + name));
}

// Every file of a directory (not its subdirectories' files) with its bytes;
// a subdirectory as "NAME/".
using Listing = std::map<std::string, std::string>;
Listing listing(const std::string& dir) {
  Listing out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (e.is_directory())
      out[name + "/"] = "";
    else
      out[name] = readFile(e.path().string());
  }
  return out;
}

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// The sample with every table and memo file named as `rename` gives.
template <typename Rename>
Listing copySampleAs(const std::string& dir, Rename rename) {
  for (const char* t : kSample) writeFile(dir + "/" + rename(std::string(t)), sampleFile(t));
  return listing(dir);
}

// A directory of CORE.DBF, AU.DBF, AU.DBT, ... converts byte for byte as its
// lower-case copy, in both forms; an ISI.TXT there is replaced by isi.txt,
// so the directory never holds both; the tables are not touched.
TEST(UserDatabases, UpperCaseNamesConvertAsTheirLowerCaseCopy) {
  struct Form {
    std::vector<std::string> args;
    const char* expected;
  };
  for (const Form& form :
       {Form{{}, "expected_isi.txt"}, Form{{"--format=wos"}, "expected_wos.txt"}}) {
    SCOPED_TRACE(form.expected);
    const std::string dir = makeScratchDir("upper-case");
    Listing before = copySampleAs(dir, upper);
    writeFile(dir + "/ISI.TXT", "an older conversion\x1a");
    RunResult r = runProgram(dir, "", form.args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    Listing after = listing(dir);
    ASSERT_EQ(after.count("isi.txt"), 1u);
    EXPECT_EQ(after["isi.txt"], sampleFile(form.expected));
    after.erase("isi.txt");
    EXPECT_EQ(after, before);
    std::filesystem::remove_all(dir);
  }
}

// The name as asked wins over one in other letters; a name that only two
// files in other letters have is an open error that names both, with the
// name the procedure asked for first.
TEST(UserDatabases, ExactNameWinsAndTwoOthersAreAnOpenError) {
  struct Case {
    const char* label;
    std::vector<std::pair<std::string, std::string>> extra;  // name, sample file
    std::vector<std::string> remove;
    int exitCode;
    std::string err;
  };
  const Case cases[] = {
      // CORE.DBF is the au table: opened instead of core, it would fail.
      {"core.dbf beside CORE.DBF", {{"CORE.DBF", "au.dbf"}}, {}, 0, ""},
      {"Core.dbf beside CORE.DBF",
       {{"CORE.DBF", "core.dbf"}, {"Core.dbf", "core.dbf"}},
       {"core.dbf"},
       1,
       "\r\nError DBFNTX/1001  Open error: core.dbf (CORE.DBF and Core.dbf differ only in letter "
       "case) (DOS Error 2)\r\nCalled from DBUSEAREA(0)  \r\nCalled from VORLIX(2)  "},
      {"a memo file in two other letter cases",
       {{"AU.DBT", "au.dbt"}, {"au.DBT", "au.dbt"}},
       {"au.dbt"},
       1,
       "\r\nError DBFNTX/1002  Open error: au.dbt (AU.DBT and au.DBT differ only in letter case) "
       "(DOS Error 2)\r\nCalled from DBUSEAREA(0)  \r\nCalled from VORLIX(4)  "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string dir = makeScratchDir("case-clash");
    copySampleAs(dir, [](const std::string& n) { return n; });
    for (const auto& [name, from] : c.extra) writeFile(dir + "/" + name, sampleFile(from));
    for (const std::string& name : c.remove) std::filesystem::remove(dir + "/" + name);
    Listing before = listing(dir);
    RunResult r = runProgram(dir, "q");
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.err, c.err);
    Listing after = listing(dir);
    if (c.exitCode == 0) {
      EXPECT_EQ(after["isi.txt"], sampleFile("expected_isi.txt"));
      after.erase("isi.txt");
    }
    EXPECT_EQ(after, before);
    std::filesystem::remove_all(dir);
  }
}

}  // namespace
}  // namespace vorlix::testing

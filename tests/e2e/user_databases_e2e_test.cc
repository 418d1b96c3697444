// End-to-end runs of the built program on databases as users have them:
// tables copied from media whose names have no letter case (CORE.DBF,
// Au.Dbt), a database in another directory (vorlix DIR), output names taken
// as given (--output=/dev/null, -, results, a FIFO). Every run compares the
// directories' listings and every file's bytes before and after.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/program_run.h"

namespace vorlix::testing {
namespace {

const char* const kSample[] = {"core.dbf", "au.dbf", "au.dbt", "cs.dbf", "cr.dbf", "cr.fpt"};

std::string sampleFile(const std::string& name) {
  return readFile(sourcePath("examples/sample/" + name));
}

// Every file of a directory (not its subdirectories' files) with its bytes;
// a subdirectory as "NAME/", anything else that is not a regular file (a
// FIFO, which a read would wait on) as "NAME|".
using Listing = std::map<std::string, std::string>;
Listing listing(const std::string& dir) {
  Listing out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (e.is_directory())
      out[name + "/"] = "";
    else if (!e.is_regular_file())
      out[name + "|"] = "";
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

// A directory "here" to start in and a database "lib" beside it.
struct Places {
  std::string root, here, lib;
  explicit Places(const char* label) : root(makeScratchDir(label)) {
    here = root + "/here";
    lib = root + "/lib";
    std::filesystem::create_directory(here);
    std::filesystem::create_directory(lib);
    copySampleAs(lib, [](const std::string& n) { return n; });
  }
  ~Places() { std::filesystem::remove_all(root); }
};

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// The words of the command line name the directory to convert, and --output
// names the file as given: where each run writes, and that a usage error
// opens and writes nothing.
TEST(UserDatabases, DirectoryAndOutputNames) {
  struct Case {
    const char* label;
    std::vector<std::string> args;  // "LIB" stands for the database's path
    std::function<void(Places&)> setUp;
    int exitCode;
    std::string out;                             // standard output; "USAGE" for the usage text
    std::string err;                             // the first line of standard error
    std::map<std::string, std::string> written;  // "here/NAME" or "lib/NAME": its bytes
  };
  const std::string isi = sampleFile("expected_isi.txt");
  const std::string wos = sampleFile("expected_wos.txt");
  const std::string isiConsole = isi.substr(0, isi.size() - 1);
  auto none = [](Places&) {};
  const Case cases[] = {
      {"a relative directory", {"../lib"}, none, 0, isiConsole, "", {{"lib/isi.txt", isi}}},
      {"an absolute directory", {"LIB"}, none, 0, isiConsole, "", {{"lib/isi.txt", isi}}},
      {"the export form there",
       {"--format=wos", "../lib"},
       none,
       0,
       "",
       "",
       {{"lib/isi.txt", wos}}},
      {"the check there", {"--check", "../lib"}, none, 0, "", "", {}},
      {"-h is --help", {"-h", "../lib"}, none, 0, "USAGE", "", {}},
      {"two directories",
       {"../lib", "."},
       none,
       2,
       "",
       "vorlix: one directory to convert, not \"../lib\" and \".\"",
       {}},
      {"not a directory",
       {"../lib/core.dbf"},
       none,
       2,
       "",
       "vorlix: ../lib/core.dbf is not a directory",
       {}},
      {"a missing directory",
       {"../nowhere"},
       none,
       2,
       "",
       "vorlix: ../nowhere is not a directory",
       {}},
      {"a word with one dash", {"-q", "../lib"}, none, 2, "", "vorlix: unknown option -q", {}},
      // The output: no ".txt" added, a device written into, not replaced.
      {"a name without extension",
       {"--output=results", "../lib"},
       none,
       0,
       isiConsole,
       "",
       {{"here/results", isi}}},
      {"a name without extension, export",
       {"--format=wos", "--output", "results", "../lib"},
       none,
       0,
       "",
       "",
       {{"here/results", wos}}},
      {"the null device", {"--output=/dev/null", "../lib"}, none, 0, isiConsole, "", {}},
      {"the null device, export",
       {"--format=wos", "--output=/dev/null", "../lib"},
       none,
       0,
       "",
       "",
       {}},
      {"standard output", {"--format=wos", "--output=-", "../lib"}, none, 0, wos, "", {}},
      {"standard output in the exact form",
       {"--output=-", "../lib"},
       none,
       2,
       "",
       "vorlix: --output=- is for --format=wos (the ISI form's console is standard output)",
       {}},
      {"a name ending with a slash",
       {"--format=wos", "--output=sub/", "../lib"},
       none,
       2,
       "",
       "vorlix: --output sub/ is a directory",
       {}},
      {"an existing directory",
       {"--output=sub", "../lib"},
       [](Places& p) { std::filesystem::create_directory(p.here + "/sub"); },
       2,
       "",
       "vorlix: --output sub is a directory",
       {}},
      {"a table",
       {"--output=../lib/core.dbf", "../lib"},
       none,
       2,
       "",
       "vorlix: --output ../lib/core.dbf would overwrite the table core.dbf",
       {}},
      {"a table in other letters",
       {"--output=../lib/CR.DBF", "../lib"},
       [](Places& p) { std::filesystem::rename(p.lib + "/cr.dbf", p.lib + "/Cr.Dbf"); },
       2,
       "",
       "vorlix: --output ../lib/CR.DBF would overwrite the table cr.dbf",
       {}},
      {"a link to a memo file",
       {"--format=wos", "--output=memo", "../lib"},
       [](Places& p) { std::filesystem::create_symlink("../lib/au.dbt", p.here + "/memo"); },
       2,
       "",
       "vorlix: --output memo would overwrite the memo file au.dbt",
       {}},
      {"a hard link to a table",
       {"--output=copy.txt", "../lib"},
       [](Places& p) {
         std::filesystem::create_hard_link(p.lib + "/cs.dbf", p.here + "/copy.txt");
       },
       2,
       "",
       "vorlix: --output copy.txt would overwrite the table cs.dbf",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Places p("places");
    c.setUp(p);
    const Listing here = listing(p.here), lib = listing(p.lib);
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(a == "LIB" ? p.lib : a);
    RunResult r = runProgram(p.here, "", args);
    EXPECT_EQ(r.exitCode, c.exitCode);
    if (c.out == "USAGE") {
      EXPECT_TRUE(r.out.starts_with("Usage: vorlix")) << r.out;
    } else if (c.label != std::string("the check there")) {
      EXPECT_EQ(r.out, c.out);
    }
    EXPECT_EQ(firstLine(r.err), c.err);
    if (c.exitCode == 2) {
      EXPECT_NE(r.err.find("Usage: vorlix"), std::string::npos);
    }
    Listing wantHere = here, wantLib = lib;
    for (const auto& [name, bytes] : c.written)
      (name.starts_with("here/") ? wantHere : wantLib)[name.substr(name.find('/') + 1)] = bytes;
    EXPECT_EQ(listing(p.here), wantHere);
    EXPECT_EQ(listing(p.lib), wantLib);
  }
  struct stat st;
  ASSERT_EQ(stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// A FIFO named by --output is written into as it is, in both forms: no
// temporary beside it, no file in its place.
TEST(UserDatabases, AFifoIsWrittenIntoDirectly) {
  for (const std::vector<std::string>& form :
       {std::vector<std::string>{}, std::vector<std::string>{"--format=wos"}}) {
    SCOPED_TRACE(form.empty() ? "exact" : "export");
    Places p("fifo");
    const std::string fifo = p.here + "/pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string got;
    std::thread reader([&] {
      const int fd = open(fifo.c_str(), O_RDONLY);
      char buf[4096];
      for (ssize_t n; fd >= 0 && (n = read(fd, buf, sizeof buf)) > 0;)
        got.append(buf, static_cast<size_t>(n));
      if (fd >= 0) close(fd);
    });
    std::vector<std::string> args = form;
    args.push_back("--output=pipe");
    args.push_back("../lib");
    RunResult r = runProgram(p.here, "", args);
    reader.join();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(got, sampleFile(form.empty() ? "expected_isi.txt" : "expected_wos.txt"));
    const Listing here = listing(p.here);
    ASSERT_EQ(here.size(), 1u);
    EXPECT_EQ(here.begin()->first, "pipe|");
  }
}

}  // namespace
}  // namespace vorlix::testing

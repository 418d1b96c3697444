// The built program with its own options and in the export form
// (--format=wos), end to end: the command line, --output in both forms, the
// console, an existing export that survives a failed, cancelled or killed
// run, the errors of both forms, and the progress line on a terminal (tmux).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "conversion/command_line.h"
#include "support/files.h"
#include "support/program_run.h"

namespace vorlix::testing {
namespace {

const std::set<std::string> kSample = {"core.dbf", "au.dbf", "au.dbt",
                                       "cs.dbf",   "cr.dbf", "cr.fpt"};

std::set<std::string> filesIn(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.insert(e.path().filename().string());
  return names;
}

std::string expectedIsi() { return readFile(sourcePath("examples/sample/expected_isi.txt")); }
std::string expectedWos() { return readFile(sourcePath("examples/sample/expected_wos.txt")); }

// The descriptor of field `name` of a table file: its offset, or 0.
size_t descriptorOf(const std::string& table, const std::string& name) {
  for (size_t at = 32; at + 32 <= table.size() && table[at] != '\r'; at += 32)
    if (table.compare(at, name.size() + 1, name + '\0') == 0) return at;
  return 0;
}

void renameField(const std::string& path, const std::string& from, const std::string& to) {
  std::string t = readFile(path);
  size_t at = descriptorOf(t, from);
  ASSERT_NE(at, 0u) << from;
  t.replace(at, 11, std::string(11, '\0'));
  t.replace(at, to.size(), to);
  writeFile(path, t);
}

void retypeField(const std::string& path, const std::string& name, char type) {
  std::string t = readFile(path);
  size_t at = descriptorOf(t, name);
  ASSERT_NE(at, 0u) << name;
  t[at + 11] = type;
  writeFile(path, t);
}

class ExportRun : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = makeScratchDir("export");
    copySample(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string path(const std::string& name) const { return dir + "/" + name; }
  // The files beside the tables.
  std::set<std::string> extra() const {
    std::set<std::string> names = filesIn(dir);
    for (const std::string& t : kSample) names.erase(t);
    return names;
  }

  std::string dir;
};

TEST(ExportCommandLine, HelpVersionAndUnknownOptions) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string out, err;
  };
  const std::string usage = usageText();
  const Case cases[] = {
      {{"--help"}, 0, usage, ""},
      {{"--version"}, 0, versionText(), ""},
      {{"--format=wos", "--help"}, 0, usage, ""},
      {{"--bogus"}, 2, "", "vorlix: unknown option --bogus\n" + usage},
      {{"--format=wos", "--bogus", "--help"}, 2, "", "vorlix: unknown option --bogus\n" + usage},
      {{"--format=tex"}, 2, "", "vorlix: --format takes wos or isi, not \"tex\"\n" + usage},
      {{"--format=wos", "--format=isi"}, 2, "", "vorlix: --format given twice\n" + usage},
      {{"--output"}, 2, "", "vorlix: --output needs a value\n" + usage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : ""));
    const std::string dir = makeScratchDir("options");
    RunResult r = runProgram(dir, "", c.args);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    // Nothing is opened, nothing is made.
    EXPECT_TRUE(filesIn(dir).empty());
    std::filesystem::remove_all(dir);
  }
}

TEST_F(ExportRun, ConvertsTheSampleWithNothingOnTheConsole) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--format=wos"}, std::vector<std::string>{"--format", "WOS"}}) {
    RunResult r = runProgram(dir, "", args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(readFile(path("isi.txt")), expectedWos());
    EXPECT_EQ(extra(), std::set<std::string>{"isi.txt"});
  }
}

TEST_F(ExportRun, OutputNamesTheFileInBothForms) {
  RunResult exact = runProgram(dir, "", {"--output=sample.isi"});
  EXPECT_EQ(exact.exitCode, 0);
  EXPECT_EQ(readFile(path("sample.isi")), expectedIsi());
  EXPECT_EQ(exact.out + "\x1a", expectedIsi());
  RunResult wos = runProgram(dir, "", {"--format=wos", "--output", "sample.wos"});
  EXPECT_EQ(wos.exitCode, 0);
  EXPECT_EQ(readFile(path("sample.wos")), expectedWos());
  // The name as given: nothing is added to a name without an extension.
  RunResult bare = runProgram(dir, "", {"--format=wos", "--output=records"});
  EXPECT_EQ(bare.exitCode, 0);
  EXPECT_EQ(readFile(path("records")), expectedWos());
  RunResult bareExact = runProgram(dir, "", {"--output=plain"});
  EXPECT_EQ(bareExact.exitCode, 0);
  EXPECT_EQ(readFile(path("plain")), expectedIsi());
  EXPECT_EQ(extra(), (std::set<std::string>{"sample.isi", "sample.wos", "records", "plain"}));
}

// Where the file cannot be made, both forms report it alike, naming it.
TEST_F(ExportRun, TheCreateErrorNamesTheFileInBothForms) {
  RunResult exact = runProgram(dir, "", {"--output=missing/out.txt"});
  RunResult wos = runProgram(dir, "", {"--format=wos", "--output=missing/out.txt"});
  const std::string message =
      "\r\nError TERM/2013  Create error: missing/out.txt (DOS Error 3)"
      "\r\nCalled from SET(0)  \r\nCalled from VORLIX(11)  ";
  EXPECT_EQ(exact.err, message);
  EXPECT_EQ(wos.err, message);
  EXPECT_EQ(exact.exitCode, 1);
  EXPECT_EQ(wos.exitCode, 1);
  EXPECT_EQ(wos.out, exact.out);
  EXPECT_TRUE(extra().empty());
}

// A database the conversion stops on, in both forms: the same messages and
// exit codes, the same dialog; the export form shows no line of a record.
TEST_F(ExportRun, ErrorsAreThoseOfTheExactForm) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> spoil;
    const char* message;
  };
  const Case cases[] = {
      {"missing core", [](const std::string& d) { std::filesystem::remove(d + "/core.dbf"); },
       "Error DBFNTX/1001  Open error: core.dbf (DOS Error 2)"},
      {"missing cr", [](const std::string& d) { std::filesystem::remove(d + "/cr.dbf"); },
       "Error DBFNTX/1001  Open error: cr.dbf (DOS Error 2)"},
      {"core without TI", [](const std::string& d) { renameField(d + "/core.dbf", "TI", "TX"); },
       "Error BASE/1003  Variable does not exist: TI"},
      {"cs without CSNR", [](const std::string& d) { renameField(d + "/cs.dbf", "CSNR", "CSNO"); },
       "Error BASE/1003  Variable does not exist: CSNR"},
      {"TC of character type",
       [](const std::string& d) { retypeField(d + "/core.dbf", "TC", 'C'); },
       "Error BASE/1099  Argument error: STR"},
      {"memo file missing", [](const std::string& d) { std::filesystem::remove(d + "/au.dbt"); },
       "au.dbt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string exactDir = makeScratchDir("exact"), wosDir = makeScratchDir("wos");
    copySample(exactDir);
    copySample(wosDir);
    c.spoil(exactDir);
    c.spoil(wosDir);
    RunResult exact = runProgram(exactDir);
    RunResult wos = runProgram(wosDir, "", {"--format=wos"});
    EXPECT_NE(wos.err.find(c.message), std::string::npos) << wos.err;
    EXPECT_EQ(wos.err, exact.err);
    EXPECT_EQ(wos.exitCode, exact.exitCode);
    EXPECT_EQ(wos.exitCode, 1);
    EXPECT_EQ(wos.out.find("PT J"), std::string::npos) << wos.out;
    // The dialog's question ends the console output of both.
    const std::string question = wos.out.substr(wos.out.rfind("Error"));
    EXPECT_EQ(exact.out.substr(exact.out.size() - question.size()), question);
    // Nothing of the export is left.
    std::set<std::string> left = filesIn(wosDir);
    for (const std::string& t : kSample) left.erase(t);
    EXPECT_TRUE(left.empty()) << *left.begin();
    std::filesystem::remove_all(exactDir);
    std::filesystem::remove_all(wosDir);
  }
}

const std::string kEarlier = "FN Clarivate Analytics Web of Science\r\nVR 1.0\r\nEF";

TEST_F(ExportRun, AnExistingExportSurvivesAFailedRun) {
  writeFile(path("isi.txt"), kEarlier);
  std::filesystem::remove(path("cr.dbf"));
  RunResult before = runProgram(dir, "", {"--format=wos"});
  EXPECT_EQ(before.exitCode, 1);
  // Quit after the export was begun: it is given up, the earlier one stays.
  std::filesystem::copy(sourcePath("examples/sample/cr.dbf"), path("cr.dbf"));
  renameField(path("core.dbf"), "PG", "PX");
  RunResult after = runProgram(dir, "", {"--format=wos"});
  EXPECT_EQ(after.exitCode, 1);
  EXPECT_NE(after.err.find("Variable does not exist: PG"), std::string::npos) << after.err;
  EXPECT_EQ(readFile(path("isi.txt")), kEarlier);
  EXPECT_EQ(extra(), std::set<std::string>{"isi.txt"});
}

// While the dialog waits, the export's temporary file is there; the cancel
// key and SIGTERM both leave the earlier export as it was and no temporary.
TEST_F(ExportRun, CancelOrSigtermAtTheDialogLeavesTheEarlierExport) {
  writeFile(path("isi.txt"), kEarlier);
  retypeField(path("core.dbf"), "TC", 'C');
  {
    ProgramRun run(dir, {"--format=wos"});
    ASSERT_TRUE(run.waitForOutput("(Quit)"));
    EXPECT_EQ(extra().size(), 2u);  // isi.txt and the temporary beside it
    run.kill(SIGINT);
    EXPECT_TRUE(run.waitForEnd());  // the signal alone ends it
    RunResult r = run.finish();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "\r\nCancelled at: STR (0)\r\nVORLIX (63) in vorlix\r\n");
  }
  EXPECT_EQ(readFile(path("isi.txt")), kEarlier);
  EXPECT_EQ(extra(), std::set<std::string>{"isi.txt"});
  {
    ProgramRun run(dir, {"--format=wos"});
    ASSERT_TRUE(run.waitForOutput("(Quit)"));
    EXPECT_EQ(extra().size(), 2u);
    run.kill(SIGTERM);
    EXPECT_TRUE(run.waitForEnd());
    RunResult r = run.finish();
    EXPECT_EQ(r.signal, SIGTERM);
  }
  EXPECT_EQ(readFile(path("isi.txt")), kEarlier);
  EXPECT_EQ(extra(), std::set<std::string>{"isi.txt"});
}

// The run time's own failures end the process without unwinding: the fault
// handler and the unrecoverable-error report remove the temporary file of an
// export that was begun.
TEST(ExportInternal, NoTemporaryIsLeftByAFaultOrAnUnrecoverableError) {
  const std::map<std::string, std::string> env{
      {"ASAN_OPTIONS",
       "allow_user_segv_handler=1:handle_segv=0:handle_sigbus=0:handle_sigfpe=0:"
       "handle_sigill=0:detect_leaks=0"}};
  for (const char* mode : {"segv", "fpe", "badanswer", "nomemory"}) {
    SCOPED_TRACE(mode);
    const std::string dir = makeScratchDir("export-internal");
    RunResult r = runProgram(dir, "", {mode, "export"}, env, faultyProgramPath());
    EXPECT_NE(r.err.find("Unrecoverable error"), std::string::npos) << r.err;
    EXPECT_EQ(filesIn(dir), std::set<std::string>{"qx_out.log"});
    std::filesystem::remove_all(dir);
  }
}

// On a terminal: one progress line while the conversion runs, replaced by
// the summary at the end; the lines of the records are not shown.
TEST(ExportTerminal, ProgressLineThenSummary) {
  int status = std::system("tmux -V > /dev/null 2>&1");
  if (status != 0) GTEST_SKIP() << "tmux is not installed";
  const std::string dir = makeScratchDir("export-terminal");
  ASSERT_EQ(std::system((std::string(VORLIX_GEN_DB) + " --publications 3000 --out '" + dir +
                         "' > /dev/null")
                            .c_str()),
            0);
  const std::string socket = dir + "/tmux.sock", record = dir + "/pane.out";
  auto tmux = [&](const std::string& args) {
    return std::system(("tmux -S '" + socket + "' " + args + " > /dev/null 2>&1").c_str());
  };
  auto screen = [&] {
    std::string out = dir + "/screen.txt";
    std::system(("tmux -S '" + socket + "' capture-pane -p -t main > '" + out + "'").c_str());
    return readFile(out);
  };
  const std::string command = "cd '" + dir + "' && unset MORVANE TESSKIN QX_GT; " +
                              "while [ ! -e go ]; do sleep 0.02; done; " VORLIX_BINARY
                              " --format=wos; echo EXIT=$?; exec sleep 600";
  ASSERT_EQ(tmux("new-session -d -x 80 -y 25 -s main \"" + command + "\""), 0);
  tmux("pipe-pane -t main 'cat > " + record + "'");
  writeFile(dir + "/go", "");
  bool ended = false;
  for (int i = 0; i < 1000 && !ended; ++i) {
    ended = screen().find("EXIT=") != std::string::npos;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::string shown = screen();
  tmux("kill-server");
  ASSERT_TRUE(ended) << shown;
  EXPECT_NE(shown.find("EXIT=0"), std::string::npos) << shown;
  // The generator adds a few copies of publications to core.
  std::smatch m;
  ASSERT_TRUE(
      std::regex_search(shown, m,
                        std::regex("(?:^|\\n)(3,0[0-9][0-9]) publications written to isi.txt in "
                                   "[0-9]+\\.[0-9] s \\([0-9,]+ per second\\)\\n")))
      << shown;
  EXPECT_EQ(shown.find("PT J"), std::string::npos) << shown;
  // The progress line was drawn before the summary took its place (the
  // screen above shows the summary). The terminal is sent only what changed
  // from one frame to the next, and a slow machine shows a frame or more of
  // the progress between, so only the first frame is whole in the bytes.
  const std::string bytes = readFile(record);
  EXPECT_NE(bytes.find("0 of " + m[1].str() + " publications  0%"), std::string::npos) << bytes;
  EXPECT_EQ(readFile(dir + "/isi.txt"), readFile(dir + "/expected_wos.txt"));
  std::filesystem::remove_all(dir);
}

// SIGTERM while the dialog holds the terminal: the terminal's handler gives
// the terminal back, the export's removes the temporary, and the process ends
// by the signal.
TEST(ExportTerminal, SigtermAtTheDialogRestoresTheTerminalAndLeavesNoTemporary) {
  int status = std::system("tmux -V > /dev/null 2>&1");
  if (status != 0) GTEST_SKIP() << "tmux is not installed";
  const std::string dir = makeScratchDir("export-sigterm");
  copySample(dir);
  retypeField(dir + "/core.dbf", "TC", 'C');
  writeFile(dir + "/isi.txt", kEarlier);
  const std::string socket = dir + "/tmux.sock";
  auto tmux = [&](const std::string& args) {
    return std::system(("tmux -S '" + socket + "' " + args + " > /dev/null 2>&1").c_str());
  };
  auto screen = [&] {
    std::string out = dir + "/screen.txt";
    std::system(("tmux -S '" + socket + "' capture-pane -p -t main > '" + out + "'").c_str());
    return readFile(out);
  };
  auto waitFor = [&](const std::string& text) {
    for (int i = 0; i < 500; ++i) {
      if (screen().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  };
  // The pane's shell runs vorlix (its pid in vorlix.pid), then tells how it
  // ended and whether the terminal's modes came back, and stays.
  writeFile(dir + "/run.sh", "cd '" + dir + "' && unset MORVANE TESSKIN QX_GT; A=$(stty -g)\n" +
                                 "sh -c 'echo $$ > vorlix.pid; exec " VORLIX_BINARY
                                 " --format=wos'\nE=$?; B=$(stty -g)\n"
                                 "[ \"$A\" = \"$B\" ] && M=same || M=changed\n"
                                 "echo EXIT=$E MODES=$M; exec sleep 600\n");
  ASSERT_EQ(tmux("new-session -d -x 80 -y 25 -s main \"sh '" + dir + "/run.sh'\""), 0);
  const bool dialog = waitFor("Argument error: STR");
  std::set<std::string> during = filesIn(dir);
  if (dialog) {
    const std::string pid = readFile(dir + "/vorlix.pid");
    std::system(("kill -TERM " + pid).c_str());
  }
  const bool ended = waitFor("EXIT=");
  const std::string shown = screen();
  tmux("kill-server");
  ASSERT_TRUE(dialog) << shown;
  ASSERT_TRUE(ended) << shown;
  EXPECT_NE(shown.find("EXIT=143 MODES=same"), std::string::npos) << shown;
  // The temporary was there while the dialog waited, and is gone now.
  std::set<std::string> after = filesIn(dir);
  for (const char* name : {"screen.txt", "vorlix.pid"}) {
    during.erase(name);
    after.erase(name);
  }
  EXPECT_EQ(during.size(), after.size() + 1);
  for (const std::string& name : after) EXPECT_EQ(name.find(".vorlix-"), std::string::npos) << name;
  EXPECT_EQ(readFile(dir + "/isi.txt"), kEarlier);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vorlix::testing

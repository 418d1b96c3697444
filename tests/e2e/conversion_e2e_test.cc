// End-to-end runs of the built program on the sample database: the output
// file, the console bytes, the error channel and the exit code, byte for byte.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/fd_check.h"
#include "support/program_run.h"

namespace vorlix::testing {
namespace {

// The tables and memo files of the sample. SetUp keeps a copy of each, TearDown compares against
// it, and one test makes them all read-only, so a file left out of this list misses all three.
const char* const kTables[] = {"core.dbf", "au.dbf", "au.dbt", "cs.dbf", "cr.dbf", "cr.fpt"};

std::string expectedSample() { return readFile(sourcePath("examples/sample/expected_isi.txt")); }

// The console shows the file's bytes without its final 0x1A.
std::string withoutEof(const std::string& file) {
  // These are EXPECTs because an ASSERT cannot be used in a function that returns a value. A
  // mismatch is recorded and the caller's comparison goes on.
  EXPECT_FALSE(file.empty());
  EXPECT_EQ(file.back(), '\x1a');
  return file.substr(0, file.size() - 1);
}

void removeFile(const std::string& file) { std::filesystem::remove(file); }

// Read-only for everybody (on Windows the read-only attribute), or writable
// for its owner again.
void setReadOnly(const std::string& file, bool on) {
  using std::filesystem::perms;
  // Without further options this call replaces the whole mode instead of adding bits. Switching
  // off therefore gives owner read and write and read for the rest, whatever the mode was before.
  std::filesystem::permissions(
      file, on ? perms::owner_read | perms::group_read | perms::others_read
               : perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);
}

// Gives each test its own scratch copy of the sample, so a test may delete, hold or overwrite
// files freely. A table that a test puts back must have its original bytes, since TearDown
// compares whatever is present at the end.
class SampleRun : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = makeScratchDir("e2e");
    copySample(dir);
    // Both records are taken before the test body runs, so they describe the untouched copy.
    for (const char* t : kTables) before[t] = readFile(dir + "/" + t);
    inputs = snapshotInputs(dir);
  }
  void TearDown() override {
    // Whatever happened, the tables are unchanged.
    for (const char* t : kTables) {
      // A test may leave a table removed, as the missing-core tests do. Only those still present
      // are compared.
      if (fileExists(dir + "/" + t)) {
        EXPECT_EQ(readFile(dir + "/" + t), before[t]) << t;
      }
    }
    // Nor is any input, memo files included, left changed or locked.
    EXPECT_EQ(inputProblems(dir, inputs), "");
  }
  std::string path(const char* name) const { return dir + "/" + name; }

  std::string dir;
  std::map<std::string, std::string> before;
  FileSnapshot inputs;
};

TEST_F(SampleRun, ConvertsTheSampleExactly) {
  RunResult r = runProgram(dir);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  std::string isi = readFile(path("isi.txt"));
  EXPECT_EQ(isi, expectedSample());
  EXPECT_EQ(r.out, withoutEof(isi));
}

TEST_F(SampleRun, ReplacesAnOlderIsiTxt) {
  // The old file is 100,001 bytes long, so writing over it without truncating would leave a tail
  // of x after any shorter output.
  writeFile(path("isi.txt"), std::string(100000, 'x') + "\x1a");
  RunResult r = runProgram(dir);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(readFile(path("isi.txt")), expectedSample());
}

TEST_F(SampleRun, MissingCoreQuitWritesTheTraceAndLeavesIsiTxtAlone) {
  removeFile(path("core.dbf"));
  RunResult r = runProgram(dir, "q");
  EXPECT_EQ(r.exitCode, 1);
  // The error channel has the message on one line followed by the call trace. The console dialog
  // breaks the line before the DOS error and ends with the echoed key.
  EXPECT_EQ(r.err,
            "\r\nError DBFNTX/1001  Open error: core.dbf (DOS Error 2)"
            "\r\nCalled from DBUSEAREA(0)  \r\nCalled from VORLIX(2)  ");
  EXPECT_EQ(r.out,
            "Error DBFNTX/1001  Open error: core.dbf\r\n(DOS Error 2) (Quit, Retry, Default) q");
  EXPECT_FALSE(fileExists(path("isi.txt")));
}

TEST_F(SampleRun, EndOfInputAnswersQuit) {
  removeFile(path("core.dbf"));
  RunResult r = runProgram(dir, "");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("Called from VORLIX(2)  "), std::string::npos);
}

TEST_F(SampleRun, EscShowsTheDialogAgainAndOtherKeysAreIgnored) {
  removeFile(path("core.dbf"));
  // Of these four keys only Esc draws the dialog again and only q is echoed: x and the newline add
  // nothing, which gives two dialogs and one q.
  RunResult r = runProgram(dir, "x\x1b\nq");
  EXPECT_EQ(r.exitCode, 1);
  const std::string dialog =
      "Error DBFNTX/1001  Open error: core.dbf\r\n(DOS Error 2) (Quit, Retry, Default) ";
  EXPECT_EQ(r.out, dialog + dialog + "q");
}

TEST_F(SampleRun, MissingCoreDefaultGivesTheSingleEofByte) {
  removeFile(path("core.dbf"));
  // Default goes on without core. With no records to write, the file holds just the end byte and
  // the run counts as a success.
  RunResult r = runProgram(dir, "d");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(readFile(path("isi.txt")), "\x1a");
}

TEST_F(SampleRun, RetryAfterTheTableIsPutBack) {
  // Read before the removal, because the same bytes must go back for the retry and for TearDown.
  std::string core = readFile(path("core.dbf"));
  removeFile(path("core.dbf"));
  ProgramRun run(dir);
  ASSERT_TRUE(run.waitForOutput("(Quit, Retry, Default) "));
  run.send("r");  // still missing: the dialog comes back
  ASSERT_TRUE(run.waitForOutput("(Quit, Retry, Default) r"));
  // An "Error" straight after the echoed r shows that the first retry has already failed.
  // Restoring core.dbf before this point could let that retry succeed, and the second r would go
  // unused.
  ASSERT_TRUE(
      run.waitForOutput("Default) r"
                        "Error"));
  writeFile(path("core.dbf"), core);
  run.send("r");
  RunResult r = run.finish();
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(readFile(path("isi.txt")), expectedSample());
}

TEST_F(SampleRun, MissingDetailTableDefaultStopsAtTheFirstSearch) {
  removeFile(path("au.dbf"));
  // The d answers the open error of au.dbf, and the q answers the later search error, whose dialog
  // offers Quit alone.
  RunResult r = runProgram(dir, "dq");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "\r\nError DBCMD/35  Workarea not in use: __DBLOCATE"
            "\r\nCalled from __DBLOCATE(0)  \r\nCalled from VORLIX(20)  ");
  EXPECT_NE(r.out.find("(Quit) q"), std::string::npos);
  // What was written before the failing search stays in the file, and the end byte still closes
  // it.
  EXPECT_EQ(readFile(path("isi.txt")), std::string("\r\n\r\nPT J\x1a"));
}

TEST_F(SampleRun, IsiTxtHeldByAnotherProgram) {
  writeFile(path("isi.txt"), "held");
  // Held across both runs below, so each meets the same create error.
  FileHold hold(path("isi.txt"));
  ASSERT_TRUE(hold.held());

  RunResult quit = runProgram(dir, "q");
  EXPECT_EQ(quit.exitCode, 1);
  EXPECT_EQ(quit.err,
            "\r\nError TERM/2013  Create error: isi.txt (DOS Error 32)"
            "\r\nCalled from SET(0)  \r\nCalled from VORLIX(11)  ");

  // Default: the conversion runs with the console as its only output.
  RunResult def = runProgram(dir, "d");
  EXPECT_EQ(def.exitCode, 0);
  const std::string dialog =
      "Error TERM/2013  Create error: isi.txt\r\n(DOS Error 32) (Quit, Retry, Default) d";
  // The console carries the complete conversion after the echoed d, while isi.txt keeps its old
  // content.
  EXPECT_EQ(def.out, dialog + withoutEof(expectedSample()));
  hold.release();
  EXPECT_EQ(readFile(path("isi.txt")), "held");
}

TEST_F(SampleRun, ReadOnlyIsiTxtIsNotErasedAndCannotBeCreated) {
  writeFile(path("isi.txt"), "old");
  setReadOnly(path("isi.txt"), true);
  RunResult r = runProgram(dir, "q");
  EXPECT_EQ(r.exitCode, 1);
  // A read-only file gives DOS Error 5, a held one 32, so the message tells the two causes apart.
  EXPECT_NE(r.err.find("Error TERM/2013  Create error: isi.txt (DOS Error 5)"), std::string::npos);
  EXPECT_EQ(readFile(path("isi.txt")), "old");
}

TEST_F(SampleRun, TableHeldByAnotherProgramIsReportedNotSkipped) {
  FileHold hold(path("core.dbf"));
  ASSERT_TRUE(hold.held());
  RunResult r = runProgram(dir, "q");
  // Let go before TearDown reads core.dbf and looks for locked inputs.
  hold.release();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "\r\nError DBFNTX/1001  Open error: core.dbf (DOS Error 32)"
            "\r\nCalled from DBUSEAREA(0)  \r\nCalled from VORLIX(2)  ");
}

TEST_F(SampleRun, ReadOnlyTablesAreReadOnly) {
  for (const char* t : kTables) setReadOnly(path(t), true);
  RunResult r = runProgram(dir);
  // Made writable again before the checks. The conversion itself has to manage with read access.
  for (const char* t : kTables) setReadOnly(path(t), false);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(readFile(path("isi.txt")), expectedSample());
}

TEST_F(SampleRun, SecondRunFindsTheTablesInUse) {
  // A first run waits in its dialog (isi.txt held) while holding the tables.
  writeFile(path("isi.txt"), "held");
  FileHold hold(path("isi.txt"));
  ASSERT_TRUE(hold.held());
  ProgramRun first(dir);
  // The create dialog appears once the tables are open, so waiting for it ensures that the second
  // run finds them taken. Without the wait, the second might open core.dbf first.
  ASSERT_TRUE(first.waitForOutput("(Quit, Retry, Default) "));
  RunResult second = runProgram(dir, "q");
  EXPECT_NE(second.err.find("Open error: core.dbf (DOS Error 32)"), std::string::npos);
  first.send("q");
  EXPECT_EQ(first.finish().exitCode, 1);
  hold.release();
}

TEST_F(SampleRun, MissingMemoFileRetryAndDefault) {
  std::string dbt = readFile(path("au.dbt"));
  removeFile(path("au.dbt"));
  const std::string dialog =
      "Error DBFNTX/1002  Open error: au.dbt\r\n(DOS Error 2) (Quit, Retry, Default) ";
  // Retry once the memo file is back.
  {
    // The block ends this run before au.dbt is removed again for the Default case.
    ProgramRun run(dir);
    ASSERT_TRUE(run.waitForOutput(dialog));
    writeFile(path("au.dbt"), dbt);
    run.send("r");
    RunResult r = run.finish();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, dialog + "r" + withoutEof(expectedSample()));
    EXPECT_EQ(readFile(path("isi.txt")), expectedSample());
  }
  // Default: au stays closed, and the first search in it ends the run.
  removeFile(path("au.dbt"));
  RunResult r = runProgram(dir, "dq");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "\r\nError DBCMD/35  Workarea not in use: __DBLOCATE"
            "\r\nCalled from __DBLOCATE(0)  \r\nCalled from VORLIX(20)  ");
  // With the memo file back, TearDown compares it too instead of passing over it.
  writeFile(path("au.dbt"), dbt);
}

TEST_F(SampleRun, CreateErrorRetryOnceTheFileIsFree) {
  writeFile(path("isi.txt"), "held");
  FileHold hold(path("isi.txt"));
  ASSERT_TRUE(hold.held());
  ProgramRun run(dir);
  const std::string dialog =
      "Error TERM/2013  Create error: isi.txt\r\n(DOS Error 32) (Quit, Retry, Default) ";
  ASSERT_TRUE(run.waitForOutput(dialog));
  // The hold must go before r is sent, or the retry would meet the same error.
  hold.release();
  run.send("r");
  RunResult r = run.finish();
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, dialog + "r" + withoutEof(expectedSample()));
  EXPECT_EQ(readFile(path("isi.txt")), expectedSample());
}

// One way of passing a switch, by argument or environment, and its effect: whether the dialog
// appears on the console, and whether the trace goes to standard output instead of the error
// channel.
struct SwitchCase {
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  bool dialogShown;
  bool errorOnStdout;
};

// SampleRun already derives from Test, so the parameter comes through WithParamInterface;
// TestWithParam would bring in a second Test base.
class SwitchRun : public SampleRun, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(SwitchRun, MissingCore) {
  const SwitchCase& c = GetParam();
  removeFile(path("core.dbf"));
  // The q is supplied even where no dialog is shown; the exit code and trace are those of a Quit
  // either way.
  RunResult r = runProgram(dir, "q", c.args, c.env);
  EXPECT_EQ(r.exitCode, 1);
  const std::string trace =
      "\r\nError DBFNTX/1001  Open error: core.dbf (DOS Error 2)"
      "\r\nCalled from DBUSEAREA(0)  \r\nCalled from VORLIX(2)  ";
  std::string dialog =
      c.dialogShown
          ? "Error DBFNTX/1001  Open error: core.dbf\r\n(DOS Error 2) (Quit, Retry, Default) q"
          : "";
  if (c.errorOnStdout) {
    // Both texts share one stream here, so their order counts: the dialog with its echoed q, then
    // the trace.
    EXPECT_EQ(r.out, dialog + trace);
    EXPECT_EQ(r.err, "");
  } else {
    EXPECT_EQ(r.out, dialog);
    EXPECT_EQ(r.err, trace);
  }
}

// The noalert switch is tried with both prefixes, in both cases and through the environment. For
// {"//NOALERT"}, false, false the console must be empty and the trace on the error channel; for
// {"//STDERR"}, true, true standard output has both.
INSTANTIATE_TEST_SUITE_P(Switches, SwitchRun,
                         ::testing::Values(SwitchCase{{"//NOALERT"}, {}, false, false},
                                           SwitchCase{{"--QX:noalert"}, {}, false, false},
                                           SwitchCase{{}, {{"MORVANE", "noalert"}}, false, false},
                                           SwitchCase{{"//STDERR"}, {}, true, true},
                                           SwitchCase{{"//GT:NUL"}, {}, false, false},
                                           SwitchCase{{}, {{"QX_GT", "nul"}}, false, false}));

TEST_F(SampleRun, NulDriverShowsNothingAndConverts) {
  // The input is empty because a successful run asks nothing. Only the console is silenced: the
  // file must still match in full, end byte included.
  RunResult r = runProgram(dir, "", {"//GT:NUL"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(readFile(path("isi.txt")), expectedSample());
}

}  // namespace
}  // namespace vorlix::testing

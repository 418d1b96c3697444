// End-to-end runs of the built program on the sample database: the output
// file, the console bytes, the error channel and the exit code, byte for byte.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/fd_check.h"
#include "support/program_run.h"

namespace vorlix::testing {
namespace {

// Runs the built program as a separate process in a scratch copy of the sample and compares what
// comes out with fixed texts. A test first removes, locks or write-protects a file to provoke an
// error dialog, and the keys it passes as input answer that dialog. Where all answers can be given
// beforehand runProgram does the whole run; where a file must change between dialog and answer,
// ProgramRun keeps the process open and waits for its output. The fixture remembers the inputs
// before the run and checks them again afterwards, so error paths too must leave the tables as
// they were.
const char* const kTables[] = {"core.dbf", "au.dbf", "au.dbt", "cs.dbf", "cr.dbf", "cr.fpt"};

std::string expectedSample() { return readFile(sourcePath("examples/sample/expected_isi.txt")); }

// The console shows the file's bytes without its final 0x1A.
std::string withoutEof(const std::string& file) {
  EXPECT_FALSE(file.empty());
  EXPECT_EQ(file.back(), '\x1a');
  return file.substr(0, file.size() - 1);
}

// Holds the whole file locked as another program would; -1 when it cannot.
// The descriptor is not inherited by the program under test.
int holdLock(const std::string& file) {
  int fd = open(file.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return -1;
  // Zeroed start and length make the lock reach to the end of the file, however long it grows.
  // F_OFD_SETLK also requires l_pid to be 0.
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  // Fails at once if another holds the file instead of waiting. The lock belongs to this open
  // file, so the caller must keep the descriptor until the run under test is over; closing it lets
  // go of the lock.
  if (fcntl(fd, F_OFD_SETLK, &fl) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

class SampleRun : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = makeScratchDir("e2e");
    copySample(dir);
    // Taken before the test body touches anything, so that TearDown compares with the sample as
    // copied.
    for (const char* t : kTables) before[t] = readFile(dir + "/" + t);
    inputs = snapshotInputs(dir);
  }
  void TearDown() override {
    // Whatever happened, the tables are unchanged.
    for (const char* t : kTables) {
      // A test may have deleted a table on purpose; only those present at the end are compared.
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
  // The old text is long so that any tail of it left behind would show in the comparison.
  writeFile(path("isi.txt"), std::string(100000, 'x') + "\x1a");
  RunResult r = runProgram(dir);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(readFile(path("isi.txt")), expectedSample());
}

TEST_F(SampleRun, MissingCoreQuitWritesTheTraceAndLeavesIsiTxtAlone) {
  unlink(path("core.dbf").c_str());
  RunResult r = runProgram(dir, "q");
  EXPECT_EQ(r.exitCode, 1);
  // The trace has the message on one line, while the console dialog breaks it before "(DOS Error
  // 2)" and ends with the echoed key.
  EXPECT_EQ(r.err,
            "\r\nError DBFNTX/1001  Open error: core.dbf (DOS Error 2)"
            "\r\nCalled from DBUSEAREA(0)  \r\nCalled from VORLIX(2)  ");
  EXPECT_EQ(r.out, "Error DBFNTX/1001  Open error: core.dbf\r\n(DOS Error 2) (Quit, Retry, Default) q");
  EXPECT_FALSE(fileExists(path("isi.txt")));
}

TEST_F(SampleRun, EndOfInputAnswersQuit) {
  unlink(path("core.dbf").c_str());
  // Empty input: the dialog meets end of input at once and the run must end as if q had been
  // pressed, not wait or loop.
  RunResult r = runProgram(dir, "");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("Called from VORLIX(2)  "), std::string::npos);
}

TEST_F(SampleRun, EscShowsTheDialogAgainAndOtherKeysAreIgnored) {
  unlink(path("core.dbf").c_str());
  // x does nothing, Esc prints the dialog a second time, the newline does nothing and q quits. Of
  // the four keys only q is echoed, so the console holds two dialogs and one q.
  RunResult r = runProgram(dir, "x\x1b\nq");
  EXPECT_EQ(r.exitCode, 1);
  const std::string dialog = "Error DBFNTX/1001  Open error: core.dbf\r\n(DOS Error 2) (Quit, Retry, Default) ";
  EXPECT_EQ(r.out, dialog + dialog + "q");
}

TEST_F(SampleRun, MissingCoreDefaultGivesTheSingleEofByte) {
  unlink(path("core.dbf").c_str());
  // Default goes on without core.dbf open. No record is converted, yet isi.txt is still created
  // and ended properly, and the run counts as a success.
  RunResult r = runProgram(dir, "d");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(readFile(path("isi.txt")), "\x1a");
}

TEST_F(SampleRun, RetryAfterTheTableIsPutBack) {
  std::string core = readFile(path("core.dbf"));
  unlink(path("core.dbf").c_str());
  ProgramRun run(dir);
  ASSERT_TRUE(run.waitForOutput("(Quit, Retry, Default) "));
  run.send("r");  // still missing: the dialog comes back
  ASSERT_TRUE(run.waitForOutput("(Quit, Retry, Default) r"));
  // The second dialog must follow the echoed r before the table is put back. Restoring it earlier
  // could let the first retry succeed, and the second r would go unused.
  ASSERT_TRUE(run.waitForOutput("Default) r" "Error"));
  writeFile(path("core.dbf"), core);
  run.send("r");
  RunResult r = run.finish();
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(readFile(path("isi.txt")), expectedSample());
}

TEST_F(SampleRun, MissingDetailTableDefaultStopsAtTheFirstSearch) {
  unlink(path("au.dbf").c_str());
  // d passes over the failed open of au.dbf; q answers the later search error, which offers
  // nothing but Quit.
  RunResult r = runProgram(dir, "dq");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "\r\nError DBCMD/35  Workarea not in use: __DBLOCATE"
            "\r\nCalled from __DBLOCATE(0)  \r\nCalled from VORLIX(20)  ");
  EXPECT_NE(r.out.find("(Quit) q"), std::string::npos);
  // What was written before the failing search is kept, and the file still gets its final 0x1A.
  EXPECT_EQ(readFile(path("isi.txt")), std::string("\r\n\r\nPT J\x1a"));
}

TEST_F(SampleRun, IsiTxtHeldByAnotherProgram) {
  writeFile(path("isi.txt"), "held");
  int fd = holdLock(path("isi.txt"));
  ASSERT_GE(fd, 0);

  // The lock is held across both runs, so quit and default meet the same error.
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
  EXPECT_EQ(def.out, dialog + withoutEof(expectedSample()));
  close(fd);
  EXPECT_EQ(readFile(path("isi.txt")), "held");
}

TEST_F(SampleRun, ReadOnlyIsiTxtIsNotErasedAndCannotBeCreated) {
  writeFile(path("isi.txt"), "old");
  chmod(path("isi.txt").c_str(), 0444);
  RunResult r = runProgram(dir, "q");
  EXPECT_EQ(r.exitCode, 1);
  // A file without write permission gives error 5, where a locked one gives 32.
  EXPECT_NE(r.err.find("Error TERM/2013  Create error: isi.txt (DOS Error 5)"), std::string::npos);
  EXPECT_EQ(readFile(path("isi.txt")), "old");
}

TEST_F(SampleRun, TableHeldByAnotherProgramIsReportedNotSkipped) {
  int fd = holdLock(path("core.dbf"));
  ASSERT_GE(fd, 0);
  RunResult r = runProgram(dir, "q");
  close(fd);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "\r\nError DBFNTX/1001  Open error: core.dbf (DOS Error 32)"
            "\r\nCalled from DBUSEAREA(0)  \r\nCalled from VORLIX(2)  ");
}

TEST_F(SampleRun, ReadOnlyTablesAreReadOnly) {
  // kTables includes the memo files, so these too must open without write permission.
  for (const char* t : kTables) chmod(path(t).c_str(), 0444);
  RunResult r = runProgram(dir);
  for (const char* t : kTables) chmod(path(t).c_str(), 0644);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(readFile(path("isi.txt")), expectedSample());
}

TEST_F(SampleRun, SecondRunFindsTheTablesInUse) {
  // A first run waits in its dialog (isi.txt held) while holding the tables.
  writeFile(path("isi.txt"), "held");
  int fd = holdLock(path("isi.txt"));
  ASSERT_GE(fd, 0);
  ProgramRun first(dir);
  // The tables are opened before isi.txt is created, so once this dialog shows, the first run
  // holds them. Starting the second run sooner would be a race.
  ASSERT_TRUE(first.waitForOutput("(Quit, Retry, Default) "));
  RunResult second = runProgram(dir, "q");
  EXPECT_NE(second.err.find("Open error: core.dbf (DOS Error 32)"), std::string::npos);
  // Answered only after the second run has ended; quitting earlier would free the tables.
  first.send("q");
  EXPECT_EQ(first.finish().exitCode, 1);
  close(fd);
}

TEST_F(SampleRun, MissingMemoFileRetryAndDefault) {
  std::string dbt = readFile(path("au.dbt"));
  unlink(path("au.dbt").c_str());
  const std::string dialog =
      "Error DBFNTX/1002  Open error: au.dbt\r\n(DOS Error 2) (Quit, Retry, Default) ";
  // Retry once the memo file is back.
  {
    ProgramRun run(dir);
    // Waiting for the dialog makes sure the first open has failed before the memo file returns.
    ASSERT_TRUE(run.waitForOutput(dialog));
    writeFile(path("au.dbt"), dbt);
    run.send("r");
    RunResult r = run.finish();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, dialog + "r" + withoutEof(expectedSample()));
    EXPECT_EQ(readFile(path("isi.txt")), expectedSample());
  }
  // Default: au stays closed, and the first search in it ends the run.
  unlink(path("au.dbt").c_str());
  RunResult r = runProgram(dir, "dq");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "\r\nError DBCMD/35  Workarea not in use: __DBLOCATE"
            "\r\nCalled from __DBLOCATE(0)  \r\nCalled from VORLIX(20)  ");
  // Put back so that TearDown compares it instead of passing over it.
  writeFile(path("au.dbt"), dbt);
}

TEST_F(SampleRun, CreateErrorRetryOnceTheFileIsFree) {
  writeFile(path("isi.txt"), "held");
  int fd = holdLock(path("isi.txt"));
  ASSERT_GE(fd, 0);
  ProgramRun run(dir);
  const std::string dialog =
      "Error TERM/2013  Create error: isi.txt\r\n(DOS Error 32) (Quit, Retry, Default) ";
  ASSERT_TRUE(run.waitForOutput(dialog));
  // The lock must go before r is sent, or the retry fails again and the dialog returns.
  close(fd);
  run.send("r");
  RunResult r = run.finish();
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, dialog + "r" + withoutEof(expectedSample()));
  EXPECT_EQ(readFile(path("isi.txt")), expectedSample());
}

struct SwitchCase {
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  bool dialogShown;
  bool errorOnStdout;
};

// Takes WithParamInterface rather than TestWithParam, which would bring in ::testing::Test a
// second time beside SampleRun's.
class SwitchRun : public SampleRun, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(SwitchRun, MissingCore) {
  const SwitchCase& c = GetParam();
  unlink(path("core.dbf").c_str());
  RunResult r = runProgram(dir, "q", c.args, c.env);
  EXPECT_EQ(r.exitCode, 1);
  const std::string trace =
      "\r\nError DBFNTX/1001  Open error: core.dbf (DOS Error 2)"
      "\r\nCalled from DBUSEAREA(0)  \r\nCalled from VORLIX(2)  ";
  // The q is part of the dialog text: without a dialog the key is neither asked for nor echoed,
  // and the console part is empty.
  std::string dialog = c.dialogShown ? "Error DBFNTX/1001  Open error: core.dbf\r\n(DOS Error 2) (Quit, Retry, Default) q" : "";
  if (c.errorOnStdout) {
    // With both on one stream the order counts: the dialog and its answer come first, then the
    // trace.
    EXPECT_EQ(r.out, dialog + trace);
    EXPECT_EQ(r.err, "");
  } else {
    EXPECT_EQ(r.out, dialog);
    EXPECT_EQ(r.err, trace);
  }
}

// Five of the six cases suppress the dialog, by argument or by environment variable, and the run
// then quits by itself with the trace still on the error channel. The //STDERR case keeps the
// dialog and moves the trace to standard output.
INSTANTIATE_TEST_SUITE_P(
    Switches, SwitchRun,
    ::testing::Values(SwitchCase{{"//NOALERT"}, {}, false, false},
                      SwitchCase{{"--QX:noalert"}, {}, false, false},
                      SwitchCase{{}, {{"MORVANE", "noalert"}}, false, false},
                      SwitchCase{{"//STDERR", "word"}, {}, true, true},
                      SwitchCase{{"//GT:NUL"}, {}, false, false},
                      SwitchCase{{}, {{"QX_GT", "nul"}}, false, false}));

TEST_F(SampleRun, NulDriverShowsNothingAndConverts) {
  // The driver silences only the console; isi.txt must still come out whole.
  RunResult r = runProgram(dir, "", {"//GT:NUL"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(readFile(path("isi.txt")), expectedSample());
}

}  // namespace
}  // namespace vorlix::testing

// The run-time frame end to end: the cancel key by signal, termination by
// the system, unrecoverable errors with their report and log file, and
// processor faults.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "support/dbf_writer.h"
#include "support/fd_check.h"
#include "support/program_run.h"

namespace vorlix::testing {
namespace {

// A database whose conversion writes a few megabytes: every publication has
// the same key, so each search finds its records at the start of the table.
void writeLongDatabase(const std::string& dir) {
  DbfWriter core;
  core.field("NR", 'C', 4);
  for (const char* f : {"TI", "SO", "LA", "DT", "PU", "SN", "J9", "PD", "PY", "VL", "IS", "BP",
                        "EP", "PG"})
    core.field(f, 'C', 20);
  core.field("TC", 'N', 4);
  // With one key throughout, each of the 3000 publications collects the same ten authors, ten
  // references and four institutes. This makes the output large while the tables beside core stay
  // tiny.
  for (int i = 0; i < 3000; ++i)
    core.row({"K", "Title " + std::to_string(i), "Source", "English", "Article", "", "", "", "",
              "2001", "", "", "", "", "", "   1"});
  DbfWriter au, cs, cr;
  au.field("NR", 'C', 4).field("AU", 'C', 30);
  cs.field("NR", 'C', 4).field("CSNR", 'N', 4).field("CS", 'C', 40);
  cr.field("NR", 'C', 4).field("CR", 'C', 60);
  for (int i = 0; i < 10; ++i) {
    au.row({"K", "Author " + std::to_string(i)});
    cr.row({"K", "Reference " + std::to_string(i) + ", 1999, J TESTS, V1, P1"});
  }
  // CSNR is numeric, so its digit is set to the right of the four columns.
  for (int i = 1; i <= 4; ++i) cs.row({"K", "   " + std::to_string(i), "Institute"});
  core.write(dir + "/core.dbf");
  au.write(dir + "/au.dbf");
  cs.write(dir + "/cs.dbf");
  cr.write(dir + "/cr.dbf");
}

class LongRun : public ::testing::Test {
 protected:
  // Runs once for the suite and lets one conversion finish undisturbed. Its output is the
  // reference that the interrupted runs are compared with.
  static void SetUpTestSuite() {
    fullDir = makeScratchDir("long-full");
    writeLongDatabase(fullDir);
    RunResult r = runProgram(fullDir);
    ASSERT_EQ(r.exitCode, 0);
    full = readFile(fullDir + "/isi.txt");
  }
  // Every test works on its own copy, because an interrupted run leaves its own isi.txt behind.
  void SetUp() override {
    dir = makeScratchDir("long");
    writeLongDatabase(dir);
  }
  // The program blocks once the console pipe is full; the signal arrives
  // while it is in the middle of the conversion.
  RunResult interrupt(int sig) {
    // Must be taken before the program starts, or a change made early in the run would go
    // unnoticed.
    FileSnapshot inputs = snapshotInputs(dir);
    ProgramRun run(dir);
    // Gives the program time to get into the conversion and fill the pipe. Nothing needs to be
    // exact here, since the tests accept any prefix of the output.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    run.kill(sig);
    RunResult r = run.finish();
    // Cancelled or terminated, the run leaves the tables as they were.
    EXPECT_EQ(inputProblems(dir, inputs), "");
    return r;
  }
  static inline std::string fullDir, full;
  std::string dir;
};

TEST_F(LongRun, InterruptCancelsWithTraceAndClosesTheFile) {
  RunResult r = interrupt(SIGINT);
  EXPECT_EQ(r.exitCode, 0);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(r.err, m,
                               std::regex("\r\nCancelled at: (([A-Z_]+ \\(0\\)\r\n)*)"
                                          "(\\(b\\))?VORLIX \\(([0-9]+)\\) in vorlix\r\n"
                                          "([A-Z_]+ \\(0\\)\r\nVORLIX \\([0-9]+\\) in vorlix\r\n)?")))
      << r.err;
  std::string isi = readFile(dir + "/isi.txt");
  // Makes sure that back() below has a byte to read and that something was written before it.
  ASSERT_GT(isi.size(), 1u);
  EXPECT_EQ(isi.back(), '\x1a');
  EXPECT_LT(isi.size(), full.size());
  // The closing 0x1A is left out of the comparison, because the full output goes on at that place.
  EXPECT_EQ(full.compare(0, isi.size() - 1, isi, 0, isi.size() - 1), 0);
  // The console shows the same bytes as the file, without the closing 0x1A.
  EXPECT_EQ(r.out, isi.substr(0, isi.size() - 1));
}

TEST_F(LongRun, HangupCancelsToo) {
  RunResult r = interrupt(SIGHUP);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err.rfind("\r\nCancelled at: ", 0), 0u) << r.err;
  EXPECT_EQ(readFile(dir + "/isi.txt").back(), '\x1a');
}

TEST_F(LongRun, TerminationLeavesAnExactPrefixWithoutTheEofByte) {
  RunResult r = interrupt(SIGTERM);
  // Unlike a cancel, the process ends by the signal itself, so there is no exit code to check.
  EXPECT_EQ(r.signal, SIGTERM);
  std::string isi = readFile(dir + "/isi.txt");
  EXPECT_LT(isi.size(), full.size());
  EXPECT_EQ(isi.find('\x1a'), std::string::npos);
  // Nothing is stripped here: every byte in the file must match the start of the full output.
  EXPECT_EQ(full.compare(0, isi.size(), isi), 0);
}

TEST(CancelInDialog, InterruptWhileTheDialogWaits) {
  std::string dir = makeScratchDir("cancel-dialog");
  ProgramRun run(dir);  // no tables: the dialog for core waits for a key
  // Waiting for the prompt instead of a fixed time makes sure that the signal arrives while the
  // dialog is open.
  ASSERT_TRUE(run.waitForOutput("(Quit, Retry, Default) "));
  run.kill(SIGINT);
  RunResult r = run.finish();
  EXPECT_EQ(r.exitCode, 0);
  // DBUSEAREA is the innermost procedure because the dialog runs inside the failed open.
  EXPECT_EQ(r.err, "\r\nCancelled at: DBUSEAREA (0)\r\nVORLIX (2) in vorlix\r\n");
}

struct InternalCase {
  const char* mode;
  std::vector<std::string> extraArgs;
  std::string message;  // the "Unrecoverable error" line
  bool trace;           // called from PROVOKE(7) in faulty
  int signal;           // the fault handed back to the system, or 0 for exit code 1
};

class Internal : public ::testing::TestWithParam<InternalCase> {};

TEST_P(Internal, ReportGoesToTheErrorChannelAndTheLog) {
  const InternalCase& c = GetParam();
  std::string dir = makeScratchDir("internal");
  std::vector<std::string> args{c.mode};
  args.insert(args.end(), c.extraArgs.begin(), c.extraArgs.end());
  // Under the sanitizers the program's own fault handler must stay in charge.
  std::map<std::string, std::string> env{
      {"ASAN_OPTIONS", "allow_user_segv_handler=1:handle_segv=0:handle_sigbus=0:handle_sigfpe=0:"
                       "handle_sigill=0:detect_leaks=0"}};
  RunResult r = runProgram(dir, "", args, env, faultyProgramPath());
  // A fault handed back to the system ends the process by that signal. Otherwise the program exits
  // with 1 by itself.
  if (c.signal) {
    EXPECT_EQ(r.signal, c.signal);
  } else {
    EXPECT_EQ(r.exitCode, 1);
  }
  // The provoking procedure writes a console line first (none runs without a main).
  bool ran = std::string(c.mode).find("main") == std::string::npos;
  EXPECT_EQ(r.out, ran ? "console line\r\n" : "");
  std::string trace = c.trace ? "Called from PROVOKE(7) in faulty\n" : "";
  EXPECT_EQ(r.err.rfind("\r\n" + c.message, 0), 0u) << r.err;
  // An empty trace is found in any text, so this line tells something only where a trace is
  // expected. The pattern for the log also rules out an unexpected one.
  EXPECT_NE(r.err.find(trace), std::string::npos);
  std::string log = readFile(dir + "/qx_out.log");
  // The message is plain text, so characters such as the parentheses of ERRORBLOCK() are escaped
  // first. The ".*" takes the rest of its line, such as the details of a fault. The pattern must
  // match the whole log, so a second report or a stray byte fails.
  std::regex shape(
      "Application Internal Error - /opt/vorlix/faulty\r\n"
      "Terminated at: [0-9]{4}\\.[0-9]{2}\\.[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\r\n" +
      std::regex_replace(c.message, std::regex("[().?*+\\[\\]]"), "\\$&") + ".*\r\n" +
      (c.trace ? std::string("Called from PROVOKE\\(7\\) in faulty\n") : std::string()) +
      std::string(72, '-') + "\r\n");
  EXPECT_TRUE(std::regex_match(log, shape)) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, Internal,
    ::testing::Values(
        InternalCase{"nohandler", {}, "Unrecoverable error 9002: No ERRORBLOCK() for error", true, 0},
        InternalCase{"recursion", {}, "Unrecoverable error 9003: Too many recursive error handler calls", true, 0},
        InternalCase{"badanswer", {}, "Unrecoverable error 9001: Error recovery failure", true, 0},
        InternalCase{"nomemory", {}, "Unrecoverable error 9006: Out of memory", false, 0},
        InternalCase{"nomain", {}, "Unrecoverable error 9013: No starting procedure", false, 0},
        InternalCase{"missingmain", {}, "Unrecoverable error 9012: Can't locate the starting procedure: 'CONVERT'", false, 0},
        InternalCase{"segv", {}, "Unrecoverable error 6005: Exception error: SIGSEGV", true, SIGSEGV},
        InternalCase{"segv", {"//BATCH"}, "Unrecoverable error 6005: Exception error: SIGSEGV", true, 0},
        InternalCase{"fpe", {}, "Unrecoverable error 6005: Exception error: SIGFPE", true, SIGFPE}),
    [](const ::testing::TestParamInfo<InternalCase>& info) {
      // The mode segv occurs twice, with and without //BATCH, and test names must be unique within
      // the suite.
      return std::string(info.param.mode) + (info.param.extraArgs.empty() ? "" : "_batch");
    });

TEST(MappedTable, CutShortByAnotherProgramIsAReadErrorNotAFault) {
  std::string dir = makeScratchDir("cut-short");
  DbfWriter w;
  w.field("NR", 'C', 8).field("AU", 'C', 40);
  // Enough records that number 15000 still lies deep inside the file, far from its start.
  for (int r = 1; r <= 20000; ++r) w.row({"P" + std::to_string(r), "author " + std::to_string(r)});
  w.write(dir + "/au.dbf");
  std::map<std::string, std::string> env{
      {"ASAN_OPTIONS", "allow_user_segv_handler=1:handle_segv=0:handle_sigbus=0:detect_leaks=0"}};
  // The "q" is the key that answers the error dialog with Quit.
  RunResult r = runProgram(dir, "q", {"cutshort"}, env, faultyProgramPath());
  EXPECT_EQ(r.exitCode, 1);
  // The text is padded to the 40 columns of AU: "author 15000" has 12 characters and 28 blanks
  // follow.
  EXPECT_EQ(r.out.rfind("console line\r\nauthor 15000" + std::string(28, ' ') + "\r\n", 0), 0u)
      << r.out;
  EXPECT_NE(r.out.find("Error DBFNTX/1010  Read error: au.dbf (Quit) q"), std::string::npos)
      << r.out;
  // The failure has to stay an ordinary read error, so neither the code for a processor fault nor
  // a report in the log may appear.
  EXPECT_EQ(r.err.find("6005"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir + "/qx_out.log"));
}

TEST(InternalLog, ErrorLogInfoAndAppending) {
  std::string dir = makeScratchDir("internal-log");
  writeFile(dir + "/qx_out.log", "earlier\r\n");
  RunResult r = runProgram(dir, "", {"nohandler"}, {}, faultyProgramPath());
  EXPECT_EQ(r.exitCode, 1);
  // Only the start is compared, because the heading is followed by details that the other tests
  // check.
  EXPECT_EQ(readFile(dir + "/qx_out.log").rfind("earlier\r\nApplication Internal Error - ", 0), 0u);
}

}  // namespace
}  // namespace vorlix::testing

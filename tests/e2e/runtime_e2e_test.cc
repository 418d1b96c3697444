// The run-time frame end to end: the cancel key by signal, termination by
// the system, unrecoverable errors with their report and log file, and
// processor faults.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <regex>
#include <set>
#include <thread>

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
  for (const char* f :
       {"TI", "SO", "LA", "DT", "PU", "SN", "J9", "PD", "PY", "VL", "IS", "BP", "EP", "PG"})
    core.field(f, 'C', 20);
  core.field("TC", 'N', 4);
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
  for (int i = 1; i <= 4; ++i) cs.row({"K", "   " + std::to_string(i), "Institute"});
  core.write(dir + "/core.dbf");
  au.write(dir + "/au.dbf");
  cs.write(dir + "/cs.dbf");
  cr.write(dir + "/cr.dbf");
}

class LongRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fullDir = makeScratchDir("long-full");
    writeLongDatabase(fullDir);
    RunResult r = runProgram(fullDir);
    ASSERT_EQ(r.exitCode, 0);
    full = readFile(fullDir + "/isi.txt");
  }
  void SetUp() override {
    dir = makeScratchDir("long");
    writeLongDatabase(dir);
  }
  // The program blocks once the console pipe is full; the signal arrives
  // while it is in the middle of the conversion.
  RunResult interrupt(int sig) {
    FileSnapshot inputs = snapshotInputs(dir);
    ProgramRun run(dir);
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
                               std::regex("\r\nCancelled at: "
                                          "(?:(?:\\(b\\)VORLIX \\([0-9]+\\) in vorlix\r\n)?"
                                          "__DBLOCATE \\(0\\)\r\n)?"
                                          "VORLIX \\([0-9]+\\) in vorlix\r\n")))
      << r.err;
  std::string isi = readFile(dir + "/isi.txt");
  ASSERT_GT(isi.size(), 1u);
  EXPECT_EQ(isi.back(), '\x1a');
  EXPECT_LT(isi.size(), full.size());
  EXPECT_EQ(full.compare(0, isi.size() - 1, isi, 0, isi.size() - 1), 0);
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
  EXPECT_EQ(r.signal, SIGTERM);
  std::string isi = readFile(dir + "/isi.txt");
  EXPECT_LT(isi.size(), full.size());
  EXPECT_EQ(isi.find('\x1a'), std::string::npos);
  EXPECT_EQ(full.compare(0, isi.size(), isi), 0);
}

// A database of publications with runs of authors, addresses (reprint
// addresses among them) and references of random lengths, core in an order of
// its own: the keyboard polls land on every kind of step of the procedure.
void writeVariedDatabase(const std::string& dir, std::mt19937& rng, int publications) {
  auto upTo = [&](int n) { return std::uniform_int_distribution<int>(0, n)(rng); };
  DbfWriter core, au, cs, cr;
  core.field("NR", 'C', 8);
  for (const char* f :
       {"TI", "SO", "LA", "DT", "PU", "SN", "J9", "PD", "PY", "VL", "IS", "BP", "EP", "PG"})
    core.field(f, 'C', 24);
  core.field("TC", 'N', 5);
  au.field("NR", 'C', 8).field("AU", 'C', 30);
  cs.field("NR", 'C', 8).field("CSNR", 'N', 4).field("CS", 'C', 40);
  cr.field("NR", 'C', 8).field("CR", 'C', 50);
  std::vector<int> order(static_cast<size_t>(publications));
  for (int i = 0; i < publications; ++i) order[static_cast<size_t>(i)] = i;
  std::shuffle(order.begin(), order.end(), rng);
  for (int i : order) {
    std::string nr = "P" + std::to_string(i);
    core.row({nr, "Title " + std::to_string(i), "Source", "English", "Article", "Press", "", "", "",
              "2001", "", "", "", "", "", std::to_string(upTo(400))});
  }
  for (int i = 0; i < publications; ++i) {
    std::string nr = "P" + std::to_string(i);
    for (int a = upTo(6); a > 0; --a) au.row({nr, "Author " + std::to_string(a)});
    for (int a = upTo(4); a > 0; --a)
      cs.row({nr, upTo(3) == 0 ? " 999" : std::to_string(a), "Institute " + std::to_string(a)});
    for (int a = upTo(12); a > 0; --a) cr.row({nr, "Reference " + std::to_string(a) + ", 1999"});
  }
  core.write(dir + "/core.dbf");
  au.write(dir + "/au.dbf");
  cs.write(dir + "/cs.dbf");
  cr.write(dir + "/cr.dbf");
}

// The break event at random moments of conversions: every trace names the
// procedure's line, or the search of lines 20, 35 and 53 (building its key
// index, or with its condition running), never an operation that is only
// being named or given its arguments.
TEST(CancelAtRandom, TraceNamesOnlyTheCallerOrARunningOperation) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  const std::regex trace(
      "\r\nCancelled at: (?:VORLIX \\(([0-9]+)\\) in vorlix\r\n"
      "|(?:\\(b\\)VORLIX \\(([0-9]+)\\) in vorlix\r\n)?__DBLOCATE \\(0\\)\r\n"
      "VORLIX \\(([0-9]+)\\) in vorlix\r\n)");
  const std::set<int> statements{1,  2,  3,  4,  5,  6,  7,  8,  10, 11, 12, 14, 15, 16, 17, 18, 19,
                                 20, 21, 22, 23, 24, 25, 26, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38,
                                 40, 42, 43, 44, 45, 47, 49, 52, 53, 54, 55, 56, 57, 58, 59, 62, 63,
                                 64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 78, 79};
  const int publications = 2500;
  int cancels = 0;
  for (int database = 0; database < 3; ++database) {
    std::string fullDir = makeScratchDir("cancel-random-full");
    std::mt19937 tables(rng());
    std::mt19937 same = tables;
    writeVariedDatabase(fullDir, tables, publications);
    RunResult whole = runProgram(fullDir);
    ASSERT_EQ(whole.exitCode, 0) << whole.err;
    const std::string full = readFile(fullDir + "/isi.txt");
    std::filesystem::remove_all(fullDir);
    std::string dir = makeScratchDir("cancel-random");
    writeVariedDatabase(dir, same, publications);
    FileSnapshot inputs = snapshotInputs(dir);
    for (int run = 0; run < 8; ++run) {
      // The signal comes once the console shows a publication picked at
      // random from the first nine tenths.
      const int shown = std::uniform_int_distribution<int>(0, publications * 9 / 10)(rng);
      ProgramRun program(dir);
      ASSERT_TRUE(program.waitForOutput("\r\nTI Title " + std::to_string(shown) + "\r\n"));
      program.kill(SIGINT);
      RunResult r = program.finish();
      EXPECT_EQ(r.exitCode, 0);
      std::string isi = readFile(dir + "/isi.txt");
      if (r.err.empty()) {  // the signal came after the last poll
        EXPECT_EQ(isi, full);
        continue;
      }
      ++cancels;
      std::smatch m;
      ASSERT_TRUE(std::regex_match(r.err, m, trace)) << r.err;
      if (m[1].matched) {
        EXPECT_EQ(statements.count(std::stoi(m[1])), 1u) << r.err;
      } else {
        EXPECT_TRUE(m[3] == "20" || m[3] == "35" || m[3] == "53") << r.err;
        EXPECT_TRUE(!m[2].matched || m[2] == m[3]) << r.err;
      }
      ASSERT_FALSE(isi.empty());
      EXPECT_EQ(isi.back(), '\x1a');
      EXPECT_EQ(full.compare(0, isi.size() - 1, isi, 0, isi.size() - 1), 0);
      EXPECT_EQ(r.out, isi.substr(0, isi.size() - 1));
    }
    EXPECT_EQ(inputProblems(dir, inputs), "");
    std::filesystem::remove_all(dir);
  }
  EXPECT_GE(cancels, 12);
}

TEST(CancelInDialog, InterruptWhileTheDialogWaits) {
  std::string dir = makeScratchDir("cancel-dialog");
  ProgramRun run(dir);  // no tables: the dialog for core waits for a key
  ASSERT_TRUE(run.waitForOutput("(Quit, Retry, Default) "));
  run.kill(SIGINT);
  EXPECT_TRUE(run.waitForEnd());  // the signal alone ends it
  RunResult r = run.finish();
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "\r\nCancelled at: DBUSEAREA (0)\r\nVORLIX (2) in vorlix\r\n");
}

struct InternalCase {
  const char* mode;
  std::vector<std::string> extraArgs;
  std::string message;  // the "Unrecoverable error" line, or its beginning
  std::string trace;    // the "Called from" lines
  int signal;           // the fault handed back to the system, or 0 for exit code 1
};

void PrintTo(const InternalCase& c, std::ostream* os) { *os << c.mode; }

class Internal : public ::testing::TestWithParam<InternalCase> {};

TEST_P(Internal, ReportGoesToTheErrorChannelAndTheLog) {
  const InternalCase& c = GetParam();
  std::string dir = makeScratchDir("internal");
  std::vector<std::string> args{c.mode};
  args.insert(args.end(), c.extraArgs.begin(), c.extraArgs.end());
  // Under the sanitizers the program's own fault handler must stay in charge.
  std::map<std::string, std::string> env{
      {"ASAN_OPTIONS",
       "allow_user_segv_handler=1:handle_segv=0:handle_sigbus=0:handle_sigfpe=0:"
       "handle_sigill=0:detect_leaks=0"}};
  RunResult r = runProgram(dir, "", args, env, faultyProgramPath());
  if (c.signal) {
    EXPECT_EQ(r.signal, c.signal);
  } else {
    EXPECT_EQ(r.exitCode, 1);
  }
  // The provoking procedure writes a console line first (none runs without a main).
  bool ran = std::string(c.mode).find("main") == std::string::npos;
  EXPECT_EQ(r.out, ran ? "console line\r\n" : "");
  auto literal = [](const std::string& s) {
    return std::regex_replace(s, std::regex("[().?*+\\[\\]]"), "\\$&");
  };
  // The whole report: the message line (a fault's ends with its code and
  // address) and the trace.
  std::regex err("\r\n" + literal(c.message) + "[^\r\n]*\r\n" + literal(c.trace));
  EXPECT_TRUE(std::regex_match(r.err, err)) << r.err;
  std::string log = readFile(dir + "/qx_out.log");
  std::regex shape(
      "Application Internal Error - /opt/vorlix/faulty\r\n"
      "Terminated at: [0-9]{4}\\.[0-9]{2}\\.[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\r\n" +
      literal(c.message) + "[^\r\n]*\r\n" + literal(c.trace) + std::string(72, '-') + "\r\n");
  EXPECT_TRUE(std::regex_match(log, shape)) << log;
}

const char* const kProvoke = "Called from PROVOKE(7) in faulty\n";

INSTANTIATE_TEST_SUITE_P(
    Faults, Internal,
    ::testing::Values(
        InternalCase{
            "nohandler", {}, "Unrecoverable error 9002: No ERRORBLOCK() for error", kProvoke, 0},
        InternalCase{"recursion",
                     {},
                     "Unrecoverable error 9003: Too many recursive error handler calls",
                     kProvoke,
                     0},
        InternalCase{
            "badanswer", {}, "Unrecoverable error 9001: Error recovery failure", kProvoke, 0},
        // Reported where the memory ran out, although the frames are gone by then.
        InternalCase{"nomemory",
                     {},
                     "Unrecoverable error 9006: Out of memory",
                     std::string("Called from TRIM(0)\n") + kProvoke,
                     0},
        InternalCase{"nomain", {}, "Unrecoverable error 9013: No starting procedure", "", 0},
        InternalCase{"missingmain",
                     {},
                     "Unrecoverable error 9012: Can't locate the starting procedure: 'CONVERT'",
                     "",
                     0},
        InternalCase{
            "segv", {}, "Unrecoverable error 6005: Exception error: SIGSEGV", kProvoke, SIGSEGV},
        InternalCase{
            "segv", {"//BATCH"}, "Unrecoverable error 6005: Exception error: SIGSEGV", kProvoke, 0},
        InternalCase{
            "fpe", {}, "Unrecoverable error 6005: Exception error: SIGFPE", kProvoke, SIGFPE}),
    [](const ::testing::TestParamInfo<InternalCase>& info) {
      return std::string(info.param.mode) + (info.param.extraArgs.empty() ? "" : "_batch");
    });

// A trace line too long for the report is cut to 156 characters and keeps
// its LF, whether the report comes from the run time or from a fault.
TEST(InternalLongName, TraceLineIsCutAndStillEnded) {
  const std::string cut = ("Called from " + std::string(200, 'L')).substr(0, 156) + "\n";
  for (const char* mode : {"nohandler-long", "segv-long"}) {
    SCOPED_TRACE(mode);
    std::string dir = makeScratchDir("internal-long");
    std::map<std::string, std::string> env{
        {"ASAN_OPTIONS", "allow_user_segv_handler=1:handle_segv=0:detect_leaks=0"}};
    RunResult r = runProgram(dir, "", {mode, "//BATCH"}, env, faultyProgramPath());
    EXPECT_EQ(r.exitCode, 1);
    const std::string trace = cut + kProvoke;
    ASSERT_GE(r.err.size(), trace.size());
    EXPECT_EQ(r.err.substr(r.err.size() - trace.size()), trace) << r.err;
    std::string log = readFile(dir + "/qx_out.log");
    const std::string end = trace + std::string(72, '-') + "\r\n";
    ASSERT_GE(log.size(), end.size());
    EXPECT_EQ(log.substr(log.size() - end.size()), end) << log;
  }
}

TEST(MappedTable, CutShortByAnotherProgramIsAReadErrorNotAFault) {
  std::string dir = makeScratchDir("cut-short");
  DbfWriter w;
  w.field("NR", 'C', 8).field("AU", 'C', 40);
  for (int r = 1; r <= 20000; ++r) w.row({"P" + std::to_string(r), "author " + std::to_string(r)});
  w.write(dir + "/au.dbf");
  std::map<std::string, std::string> env{
      {"ASAN_OPTIONS", "allow_user_segv_handler=1:handle_segv=0:handle_sigbus=0:detect_leaks=0"}};
  RunResult r = runProgram(dir, "q", {"cutshort"}, env, faultyProgramPath());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out.rfind("console line\r\nauthor 15000" + std::string(28, ' ') + "\r\n", 0), 0u)
      << r.out;
  EXPECT_NE(r.out.find("Error DBFNTX/1010  Read error: au.dbf (Quit) q"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.err.find("6005"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir + "/qx_out.log"));
}

TEST(InternalLog, ErrorLogInfoAndAppending) {
  std::string dir = makeScratchDir("internal-log");
  writeFile(dir + "/qx_out.log", "earlier\r\n");
  RunResult r = runProgram(dir, "", {"nohandler"}, {}, faultyProgramPath());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(readFile(dir + "/qx_out.log").rfind("earlier\r\nApplication Internal Error - ", 0), 0u);
}

}  // namespace
}  // namespace vorlix::testing

// The built program as a script or a supervisor runs it, end to end: runs
// killed at random moments and started again at once, a process id that
// every run shares (the first process of a container), a table another
// program holds, a file size limit, standard output on a full device, the
// check under memory limits, a directory that cannot be written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "conversion/export/export_file.h"
#include "support/files.h"
#include "support/program_run.h"
#include "support/sanitizers.h"

namespace vorlix::testing {
namespace {

// A sanitizer's runs take about ten times as long, and its shadow memory
// does not fit under a small address-space limit.
constexpr bool kSanitized = kAddressSanitizer || kThreadSanitizer;

std::set<std::string> filesIn(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.insert(e.path().filename().string());
  return names;
}

std::set<std::string> temporariesIn(const std::string& dir) {
  std::set<std::string> names;
  for (const std::string& n : filesIn(dir))
    if (isExportTemporaryName(n)) names.insert(n);
  return names;
}

// Runs a bash script in `dir`; "$V" is the program.
RunResult script(const std::string& dir, const std::string& text, const std::string& input = "") {
  return runProgram(dir, input, {"-c", "V='" + programPath() + "'; " + text}, {}, "/bin/bash");
}

std::string shellQuote(const std::string& s) { return "'" + s + "'"; }

// A generated database of n publications with the outputs it must give.
void generate(const std::string& dir, int publications) {
  ASSERT_EQ(
      std::system((std::string(VORLIX_GEN_DB) + " --publications " + std::to_string(publications) +
                   " --out " + shellQuote(dir) + " > /dev/null")
                      .c_str()),
      0);
}

// The database the kill loops run on: 10^5 publications, made once per
// test process (10^4 in a sanitizer build, whose runs take ten times as long).
class RobustLarge : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::string(makeScratchDir("robust-large"));
    generate(*dir_, kSanitized ? 10000 : 100000);
  }
  static void TearDownTestSuite() {
    std::filesystem::remove_all(*dir_);
    delete dir_;
  }
  void SetUp() override {
    for (const std::string& n : filesIn(*dir_))
      if (n == "isi.txt" || n == "qx_out.log" || isExportTemporaryName(n))
        std::filesystem::remove(*dir_ + "/" + n);
  }
  const std::string& dir() const { return *dir_; }
  static std::string* dir_;
};
std::string* RobustLarge::dir_ = nullptr;

// A small random stream for the moments of the kills, the same every run.
class Moments {
 public:
  int next(int below) {
    x_ = x_ * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<int>((x_ >> 33) % static_cast<uint64_t>(below));
  }

 private:
  uint64_t x_ = 1977;
};

int millisSince(std::chrono::steady_clock::time_point start) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - start)
                              .count());
}

// 20 exports killed at random moments of their run: the earlier export
// stays whole every time, and the next run removes what they left, exits 0
// and writes the export.
TEST_F(RobustLarge, KilledExportsLeaveNothingForTheNextRun) {
  const std::string expected = readFile(dir() + "/expected_wos.txt");
  auto start = std::chrono::steady_clock::now();
  RunResult first = runProgram(dir(), "", {"--format=wos"});
  const int runMillis = std::max(50, millisSince(start));
  ASSERT_EQ(first.exitCode, 0) << first.err;
  ASSERT_TRUE(readFile(dir() + "/isi.txt") == expected);

  Moments moments;
  size_t left = 0;
  for (int i = 0; i < 20; ++i) {
    ProgramRun run(dir(), {"--format=wos"});
    std::this_thread::sleep_for(std::chrono::milliseconds(moments.next(runMillis)));
    run.kill(SIGKILL);
    run.finish();
    EXPECT_TRUE(readFile(dir() + "/isi.txt") == expected) << "kill " << i;
    left = std::max(left, temporariesIn(dir()).size());
  }
  // Each run removes the leftovers of those before it: at most the last
  // one's temporary is there.
  EXPECT_LE(left, 1u);
  RunResult last = runProgram(dir(), "", {"--format=wos"});
  EXPECT_EQ(last.exitCode, 0) << last.err;
  EXPECT_TRUE(readFile(dir() + "/isi.txt") == expected);
  EXPECT_EQ(temporariesIn(dir()), std::set<std::string>{});
}

// A run killed 10 to 40 ms after its start, while the export form's threads
// hold the tables' mappings, and another started at once: the tables and the
// output it held are open to the next run.
TEST_F(RobustLarge, ARunStartedRightAfterAKilledOneOpensWhatThatOneHeld) {
  const std::string expected = readFile(dir() + "/expected_wos.txt");
  Moments moments;
  int succeeded = 0;
  for (int i = 0; i < 20; ++i) {
    {
      ProgramRun killed(dir(), {"--format=wos"});
      std::this_thread::sleep_for(std::chrono::milliseconds(10 + moments.next(31)));
      killed.kill(SIGKILL);
      killed.finish();
    }
    RunResult next = runProgram(dir(), "", {"--format=wos"});
    EXPECT_EQ(next.exitCode, 0) << "run " << i << ": " << next.err;
    if (next.exitCode == 0 && readFile(dir() + "/isi.txt") == expected) ++succeeded;
  }
  EXPECT_EQ(succeeded, 20);
  EXPECT_EQ(temporariesIn(dir()), std::set<std::string>{});
}

// The check under address-space limits from 20,000 to 200,000 KB: the report
// (as without a limit) or a clear error on standard error, never a file, and
// never a failure above a limit that passed.
TEST_F(RobustLarge, TheCheckUnderMemoryLimitsWritesNoFileAndNeverFailsAboveAPass) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' shadow memory needs more address space";
  RunResult free = runProgram(dir(), "", {"--check"});
  ASSERT_EQ(free.exitCode, 3) << free.err;
  const std::set<std::string> before = filesIn(dir());
  int passedAt = 0;
  for (int kb = 20000; kb <= 200000; kb += 10000) {
    SCOPED_TRACE(kb);
    RunResult r = script(dir(), "ulimit -v " + std::to_string(kb) + "; exec \"$V\" --check");
    EXPECT_EQ(filesIn(dir()), before);
    if (r.exitCode == 3) {
      EXPECT_EQ(r.out, free.out);
      if (passedAt == 0) passedAt = kb;
    } else {
      EXPECT_EQ(passedAt, 0) << "failed at " << kb << " KB after passing at " << passedAt;
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_NE(r.err.find("Unrecoverable error 9006: Out of memory"), std::string::npos) << r.err;
    }
  }
  EXPECT_NE(passedAt, 0);
}

class RobustRun : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = makeScratchDir("robust");
    copySample(dir);
  }
  void TearDown() override {
    chmod(dir.c_str(), 0755);
    std::filesystem::remove_all(dir);
  }
  std::string path(const std::string& name) const { return dir + "/" + name; }
  std::string dir;
};

std::string expectedIsi() { return readFile(sourcePath("examples/sample/expected_isi.txt")); }
std::string expectedWos() { return readFile(sourcePath("examples/sample/expected_wos.txt")); }

// Every run of a container's first process has the id 1. 200 temporaries
// left by such runs under the names they used to get (the id and a count
// from 0) neither stop the next run nor stay.
TEST_F(RobustRun, TwoHundredStaleTemporariesOfProcessOneGoWithTheNextRun) {
  for (int n = 0; n < 200; ++n)
    writeFile(path(".isi.txt.vorlix-1-" + std::to_string(n) + ".tmp"), "left by a killed run");
  writeFile(path(".isi.txt.vorlix-1-0123456789abcdef.tmp"), "left by a killed run");
  // As process 1 of a process namespace where the system lets the test make
  // one (root), else as it is.
  const bool namespaced = std::system("unshare -pf true > /dev/null 2>&1") == 0;
  RunResult r = namespaced ? script(dir, "exec unshare -pf \"$V\" --format=wos")
                           : runProgram(dir, "", {"--format=wos"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(readFile(path("isi.txt")) == expectedWos());
  EXPECT_EQ(temporariesIn(dir), std::set<std::string>{});
  if (!namespaced) GTEST_SKIP() << "no process namespace: ran with the test's own process id";
}

// A temporary that a live run holds is never removed by another run; once
// that run has been killed it is a leftover, and the next run removes it.
// The runs read tables of their own (a run holds its tables) and write into
// one directory.
TEST_F(RobustRun, ALiveRunsTemporaryStaysUntilThatRunIsGone) {
  const std::string out = makeScratchDir("robust-out");
  const std::string other = makeScratchDir("robust-other");
  copySample(other);
  // A TC field of the wrong kind: the run waits at the dialog, its export
  // begun.
  std::string core = readFile(path("core.dbf"));
  for (size_t at = 32; at + 32 <= core.size() && core[at] != '\r'; at += 32)
    if (core.compare(at, 3, std::string("TC\0", 3)) == 0) core[at + 11] = 'C';
  writeFile(path("core.dbf"), core);
  ProgramRun waiting(dir, {"--format=wos", "--output=" + out + "/waiting.txt"});
  ASSERT_TRUE(waiting.waitForOutput("(Quit)"));
  const std::set<std::string> held = temporariesIn(out);
  ASSERT_EQ(held.size(), 1u);

  RunResult second = runProgram(other, "", {"--format=wos", "--output=" + out + "/isi.txt"});
  EXPECT_EQ(second.exitCode, 0) << second.err;
  EXPECT_EQ(temporariesIn(out), held);

  waiting.kill(SIGKILL);
  waiting.finish();
  EXPECT_EQ(temporariesIn(out), held);
  RunResult third = runProgram(other, "", {"--format=wos", "--output=" + out + "/isi.txt"});
  EXPECT_EQ(third.exitCode, 0) << third.err;
  EXPECT_EQ(temporariesIn(out), std::set<std::string>{});
  EXPECT_TRUE(readFile(out + "/isi.txt") == expectedWos());
  std::filesystem::remove_all(out);
  std::filesystem::remove_all(other);
}

// core.dbf held by another program for 3 s: the open is tried again for
// about a second before the error (32) is shown, and Retry after the holder
// has let go opens it.
TEST_F(RobustRun, ATableHeldByAnotherProgramIsTriedAgainThenRetryOpensIt) {
  int holder = open(path("core.dbf").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  auto start = std::chrono::steady_clock::now();
  ProgramRun run(dir, {});
  ASSERT_TRUE(run.waitForOutput("(Quit, Retry, Default) "));
  const int shownAfter = millisSince(start);
  EXPECT_GE(shownAfter, 900);
  EXPECT_NE(run.outSoFar().find("Error DBFNTX/1001  Open error: core.dbf\r\n(DOS Error 32)"),
            std::string::npos)
      << run.outSoFar();
  std::this_thread::sleep_for(std::chrono::milliseconds(std::max(0, 3000 - millisSince(start))));
  close(holder);
  run.send("r");
  RunResult r = run.finish();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(readFile(path("isi.txt")) == expectedIsi());
}

// The exact form under a file size limit: the write error with the system's
// code; Quit ends with exit code 1 and isi.txt as far as its writes got (the
// final 0x1A no longer fits); Default goes on ignoring the writes, exit code 0.
TEST_F(RobustRun, AFileSizeLimitIsTheWriteErrorOfTheExactForm) {
  std::filesystem::remove_all(dir);
  dir = makeScratchDir("robust-limit");
  generate(dir, 3000);
  const std::string expected = readFile(path("expected_isi.txt"));
  const size_t limit = 100 * 1024;  // ulimit -f 100 in bash: blocks of 1 KiB
  ASSERT_GT(expected.size(), limit);
  const std::string dialog =
      "Error TERM/2016  Write error: isi.txt\r\n(DOS Error 112) (Quit, Retry, Default) ";
  for (const char* answer : {"q", "d"}) {
    SCOPED_TRACE(answer);
    RunResult r = script(dir, "ulimit -f 100; exec \"$V\"", answer);
    const size_t at = r.out.find(dialog);
    ASSERT_NE(at, std::string::npos) << r.out.substr(0, 200);
    EXPECT_EQ(r.out.find(dialog, at + 1), std::string::npos);  // Default: no second dialog
    EXPECT_TRUE(readFile(path("isi.txt")) == expected.substr(0, limit));
    if (answer[0] == 'q') {
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(r.err.rfind("\r\nError TERM/2016  Write error: isi.txt (DOS Error 112)\r\n", 0), 0u)
          << r.err;
    } else {
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_EQ(r.err, "");
      // The console shows the whole conversion, the dialog in its midst.
      EXPECT_TRUE(r.out.substr(0, at) + r.out.substr(at + dialog.size() + 1) ==
                  expected.substr(0, expected.size() - 1));
    }
  }
}

// The export form under a file size limit: the write error with the
// system's code where a buffer goes to the file (the chunks of the fast
// pass go there whole, without a copy); Quit ends with exit code 1, Default
// goes on without a file, exit code 0; either way the export of the run
// before stays as it was and no temporary is left.
TEST_F(RobustRun, AFileSizeLimitIsTheWriteErrorOfTheExportForm) {
  std::filesystem::remove_all(dir);
  dir = makeScratchDir("robust-limit-export");
  generate(dir, 3000);
  ASSERT_GT(readFile(path("expected_wos.txt")).size(), 2u << 20);
  const std::string before = "the export before\r\nEF";
  const std::string dialog =
      "Error TERM/2016  Write error: isi.txt\r\n(DOS Error 112) (Quit, Retry, Default) ";
  for (const char* answer : {"q", "d"}) {
    SCOPED_TRACE(answer);
    writeFile(path("isi.txt"), before);
    RunResult r = script(dir, "ulimit -f 100; exec \"$V\" --format=wos", answer);
    const size_t at = r.out.find(dialog);
    ASSERT_NE(at, std::string::npos) << r.out.substr(0, 200) << r.err;
    EXPECT_EQ(r.out.find(dialog, at + 1), std::string::npos);
    EXPECT_EQ(readFile(path("isi.txt")), before);
    EXPECT_TRUE(temporariesIn(dir).empty());
    EXPECT_EQ(r.exitCode, answer[0] == 'q' ? 1 : 0) << r.err;
  }
}

// Standard output that cannot be written: a message on standard error and
// exit code 1, for the usage, the version, the check's report and the
// export written to standard output; no file is made.
TEST_F(RobustRun, StandardOutputOnAFullDeviceIsAnError) {
  const std::set<std::string> before = filesIn(dir);
  for (const char* option : {"--help", "--version", "--check"}) {
    SCOPED_TRACE(option);
    RunResult r = script(dir, std::string("exec \"$V\" ") + option + " > /dev/full");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "vorlix: Write error: standard output (DOS Error 112)\n");
    EXPECT_EQ(filesIn(dir), before);
  }
  // The export written to standard output: the export form's write error,
  // and the end of input answers Quit.
  RunResult r = script(dir, "exec \"$V\" --format=wos --output=- < /dev/null > /dev/full");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err.rfind("\r\nError TERM/2016  Write error: - (DOS Error 112)\r\n", 0), 0u) << r.err;
  EXPECT_EQ(filesIn(dir), before);
}

// In a directory the user may not write, with an isi.txt the user may: the
// export form says that it is the temporary beside isi.txt that cannot be
// made, and where.
TEST_F(RobustRun, ADirectoryThatCannotBeWrittenIsNamedAsTheTemporarysPlace) {
  writeFile(path("isi.txt"), "earlier");
  chmod(path("isi.txt").c_str(), 0666);
  chmod(dir.c_str(), 0555);
  // Root writes any directory: the program runs as nobody then.
  const std::string as = geteuid() == 0 ? "exec setpriv --reuid=65534 --regid=65534 "
                                          "--clear-groups \"$V\""
                                        : "exec \"$V\"";
  RunResult r = script(dir, as + " --format=wos //NOALERT");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err.rfind("\r\nError TERM/2013  Create error: temporary file for isi.txt in " + dir +
                            " (DOS Error 5)\r\n",
                        0),
            0u)
      << r.err;
  EXPECT_EQ(readFile(path("isi.txt")), "earlier");
}

}  // namespace
}  // namespace vorlix::testing

// The call trace at every step of the conversion, in this process: a poll
// made while the procedure names an operation or fetches its arguments shows
// the procedure's own line; an operation shows only while it runs (the search
// while its condition is evaluated or its key index is built).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <regex>
#include <set>

#include "conversion/vorlix.h"
#include "runtime/runtime.h"
#include "support/files.h"
#include "support/program_run.h"

namespace vorlix {
namespace {

// The trace of the running procedures, innermost first, as the cancel
// message names them.
std::string traceOf(const ProcStack& procs) {
  std::string s;
  const auto& frames = procs.frames();
  for (auto it = frames.rbegin(); it != frames.rend(); ++it)
    s += (s.empty() ? "" : " / ") + ProcStack::displayName(*it) + " (" + std::to_string(it->line) +
         ")";
  return s;
}

struct Conversion {
  int exitCode = -1;
  std::string err;
  std::string isi;
};

// Converts `dir` in this process with a poll at every step, handed to
// `atStep` with the runtime; `shortCuts` false makes every search read its
// table and every field go through its value.
Conversion convertPollingEveryStep(const std::string& dir, bool shortCuts,
                                   const std::function<void(Runtime&)>& atStep) {
  char here[4096];
  EXPECT_NE(getcwd(here, sizeof here), nullptr);
  EXPECT_EQ(chdir(dir.c_str()), 0);
  std::string errPath = dir + "/err.out";
  int out = ::open("/dev/null", O_WRONLY);
  int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int in = ::open("/dev/null", O_RDONLY);
  RuntimeEnvironment env;
  env.args = {"vorlix"};
  env.getenv = [](const char*) -> const char* { return nullptr; };
  env.inFd = in;
  env.outFd = out;
  env.errFd = err;
  Conversion c;
  c.exitCode = runProgram(std::move(env), [&](Runtime& rt) {
    registerVorlix(rt);
    rt.areas.useKeyIndexes(shortCuts);
    rt.areas.useRecordBytes(shortCuts);
    rt.procs.setPollHook([&rt, &atStep] {
      rt.procs.resetPoll();  // the next step polls again
      atStep(rt);
    });
  });
  ::close(out);
  ::close(err);
  ::close(in);
  EXPECT_EQ(chdir(here), 0);
  c.err = testing::readFile(errPath);
  if (testing::fileExists(dir + "/isi.txt")) c.isi = testing::readFile(dir + "/isi.txt");
  return c;
}

class CallTrace : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    dir = testing::makeScratchDir("call-trace");
    testing::copySample(dir);
  }
  std::string dir;
};

// Every trace seen at a step is the procedure on one of its lines, or the
// search of lines 20, 35 and 53 with its condition, or the search alone.
TEST_P(CallTrace, EveryStepShowsTheCallerOrARunningOperation) {
  std::map<std::string, long> seen;
  Conversion c =
      convertPollingEveryStep(dir, GetParam(), [&](Runtime& rt) { ++seen[traceOf(rt.procs)]; });
  ASSERT_EQ(c.exitCode, 0) << c.err;
  EXPECT_EQ(c.isi, testing::readFile(testing::sourcePath("examples/sample/expected_isi.txt")));
  const std::regex line("VORLIX \\(([0-9]+)\\)");
  const std::regex search(
      "(\\(b\\)VORLIX \\((20|35|53)\\) / )?__DBLOCATE \\(0\\) / VORLIX \\((20|35|53)\\)");
  std::set<int> lines;
  bool conditionSeen = false;
  for (const auto& [trace, count] : seen) {
    std::smatch m;
    if (std::regex_match(trace, m, line)) {
      lines.insert(std::stoi(m[1]));
    } else if (std::regex_match(trace, m, search)) {
      EXPECT_TRUE(!m[1].matched || m[2] == m[3]) << trace;
      conditionSeen = conditionSeen || m[1].matched;
    } else {
      ADD_FAILURE() << trace << " at " << count << " steps";
    }
  }
  // The sample reaches every statement of the procedure but 40 (no first
  // address of a publication is a reprint address); the search's
  // condition runs in both modes (on the record the key index names, or on
  // every record read).
  std::set<int> statements{1,  2,  3,  4,  5,  6,  7,  8,  10, 11, 12, 14, 15, 16, 17, 18, 19,
                           20, 21, 22, 23, 24, 25, 26, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38,
                           42, 43, 44, 45, 47, 49, 52, 53, 54, 55, 56, 57, 58, 59, 62, 63, 64,
                           65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 78, 79};
  std::string missing, extra;
  for (int n : statements)
    if (!lines.count(n)) missing += " " + std::to_string(n);
  for (int n : lines)
    if (!statements.count(n)) extra += " " + std::to_string(n);
  EXPECT_EQ(missing, "");
  EXPECT_EQ(extra, "");
  EXPECT_TRUE(conditionSeen);
}

// The cancel key at each step of one statement, the first time it runs: the
// message names the procedure's line, or the search and its condition.
TEST_P(CallTrace, CancelAtEachStepOfAStatement) {
  for (int statement : {11, 16, 17, 20, 22, 25, 37, 38, 55, 63, 76, 78}) {
    for (int wanted = 1;; ++wanted) {
      SCOPED_TRACE("line " + std::to_string(statement) + ", step " + std::to_string(wanted));
      int steps = 0;  // steps of the statement so far
      bool done = false, cancelled = false;
      Conversion c = convertPollingEveryStep(dir, GetParam(), [&](Runtime& rt) {
        if (done) return;
        int at = rt.procs.frames().front().line;
        if (at != statement) {
          done = steps > 0;  // the statement has ended without a cancel
          return;
        }
        if (++steps < wanted) return;
        done = cancelled = true;
        gBreakPending = 1;
        rt.pollKeyboard();
      });
      gBreakPending = 0;
      if (!cancelled) {
        EXPECT_GT(wanted, 1);
        EXPECT_EQ(c.err, "");
        break;
      }
      const std::string at = std::to_string(statement);
      const std::string self = "VORLIX (" + at + ") in vorlix\r\n";
      // In a search: its condition, or the building of its key index.
      const std::set<std::string> allowed =
          statement == 20
              ? std::set<std::string>{"\r\nCancelled at: " + self,
                                      "\r\nCancelled at: (b)" + self + "__DBLOCATE (0)\r\n" + self,
                                      "\r\nCancelled at: __DBLOCATE (0)\r\n" + self}
              : std::set<std::string>{"\r\nCancelled at: " + self};
      EXPECT_EQ(allowed.count(c.err), 1u) << c.err;
      EXPECT_EQ(c.exitCode, 0);
      // isi.txt, once created, is closed with its final byte.
      if (statement > 11) {
        ASSERT_FALSE(c.isi.empty());
        EXPECT_EQ(c.isi.back(), '\x1a');
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Searches, CallTrace, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "KeyIndexAndRecordBytes" : "ScanAndValues";
                         });

}  // namespace
}  // namespace vorlix

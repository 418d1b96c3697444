// The report of unrecoverable errors on Windows, end to end: the test build
// of the program (tests/faulty_main.cc) faults or fails inside its
// procedure, and the report reaches the error channel and qx_out.log as on
// POSIX, through the exception filter for processor faults, which then hands
// the fault to the system or, with //BATCH, ends the process with exit
// code 1.
#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <string>

#include "support/files.h"
#include "support/program_run.h"

namespace vorlix::testing {
namespace {

const char* const kProvoke = "Called from PROVOKE(7) in faulty\n";

std::string literal(const std::string& s) {
  return std::regex_replace(s, std::regex("[().?*+\\[\\]]"), "\\$&");
}

// Wine says on standard error that a fault went back to the system (as
// Windows would note it in its event log): that line is not the program's.
std::string withoutWinesNote(const std::string& err) {
  const size_t at = err.find("wine: Unhandled ");
  return at == std::string::npos ? err : err.substr(0, at);
}

struct FaultCase {
  const char* mode;
  bool batch;
  std::string message;  // the beginning of the "Unrecoverable error" line
  int signal;           // the fault handed back to the system, or 0 for exit code 1
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.mode << (c.batch ? " batch" : ""); }

class FaultyRun : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultyRun, ReportGoesToTheErrorChannelAndTheLog) {
  const FaultCase& c = GetParam();
  const std::string dir = makeScratchDir("faulty");
  std::vector<std::string> args{c.mode};
  if (c.batch) args.push_back("//BATCH");
  RunResult r = runProgram(dir, "", args, {}, faultyProgramPath());
  if (c.signal) {
    EXPECT_EQ(r.signal, c.signal);
  } else {
    EXPECT_EQ(r.exitCode, 1);
  }
  // Console output gathered before the failure is not lost.
  EXPECT_EQ(r.out, "console line\r\n");
  const std::string err = c.signal ? withoutWinesNote(r.err) : r.err;
  EXPECT_TRUE(std::regex_match(
      err, std::regex("\r\n" + literal(c.message) + "[^\r\n]*\r\n" + literal(kProvoke))))
      << r.err;
  const std::string log = readFile(dir + "/qx_out.log");
  EXPECT_TRUE(std::regex_match(
      log,
      std::regex("Application Internal Error - /opt/vorlix/faulty\r\n"
                 "Terminated at: [0-9]{4}\\.[0-9]{2}\\.[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\r\n" +
                 literal(c.message) + "[^\r\n]*\r\n" + literal(kProvoke) + std::string(72, '-') +
                 "\r\n")))
      << log;
}

const std::string kAccessViolation =
    "Unrecoverable error 6005: Exception error: EXCEPTION_ACCESS_VIOLATION (invalid memory "
    "reference) code 0xc0000005 at address 0x";

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultyRun,
    ::testing::Values(
        FaultCase{"segv", false, kAccessViolation, SIGSEGV},
        FaultCase{"segv", true, kAccessViolation, 0},
        FaultCase{"fpe", true,
                  "Unrecoverable error 6005: Exception error: EXCEPTION_INT_DIVIDE_BY_ZERO "
                  "(arithmetic fault) code 0xc0000094 at address 0x",
                  0},
        FaultCase{"nohandler", false, "Unrecoverable error 9002: No ERRORBLOCK() for error", 0}),
    [](const ::testing::TestParamInfo<FaultCase>& info) {
      return std::string(info.param.mode) + (info.param.batch ? "_batch" : "");
    });

}  // namespace
}  // namespace vorlix::testing

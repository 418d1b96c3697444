// The processor-fault hook: a real fault in a second process reaches the
// report with its description, and then ends the process as the system does
// (or at once with exit code 1 under //BATCH).
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/windows/fault_hook_windows.h"
#include "windows_test_support.h"

namespace vorlix {
namespace {

TEST(WindowsFault, DescriptionNamesTheFaultItsCodeAndAddresses) {
  EXCEPTION_RECORD r = {};
  r.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
  r.ExceptionAddress = reinterpret_cast<void*>(0x401a2b);
  r.NumberParameters = 2;
  r.ExceptionInformation[0] = 1;
  r.ExceptionInformation[1] = 0x10;
  char buf[256];
  describeFault(r, buf, sizeof buf);
  EXPECT_STREQ(buf,
               "EXCEPTION_ACCESS_VIOLATION (invalid memory reference) code 0xc0000005 at address "
               "0x401a2b, writing 0x10");
  r.ExceptionCode = EXCEPTION_INT_DIVIDE_BY_ZERO;
  r.NumberParameters = 0;
  describeFault(r, buf, sizeof buf);
  EXPECT_STREQ(buf,
               "EXCEPTION_INT_DIVIDE_BY_ZERO (arithmetic fault) code 0xc0000094 at address "
               "0x401a2b");
  char tiny[8];
  EXPECT_EQ(describeFault(r, tiny, sizeof tiny), 7u);  // cut, still ended
  EXPECT_STREQ(tiny, "EXCEPTI");
}

TEST(WindowsFault, FaultIsReportedThenEndsTheProcess) {
  test::ScratchDir dir;
  struct Case {
    bool batch;
    DWORD exitCode;
  } cases[] = {{true, 1}, {false, EXCEPTION_ACCESS_VIOLATION}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.batch);
    std::string report = dir.path() + "/report-" + (c.batch ? "batch" : "plain") + ".txt";
    DWORD code = test::runSelf(std::string("--fault ") + (c.batch ? "batch " : "plain ") + report);
    EXPECT_EQ(code, c.exitCode);
    std::string text = test::readFile(report);
    EXPECT_EQ(text.rfind("cleanup;EXCEPTION_ACCESS_VIOLATION (invalid memory reference) code "
                         "0xc0000005 at address 0x",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find(", writing 0x0"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace vorlix

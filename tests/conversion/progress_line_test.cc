#include "conversion/export/progress_line.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace vorlix {
namespace {

struct ProgressCase {
  const char* label;
  uint64_t done;
  uint64_t total;
  double seconds;
  std::string text;
};

class ProgressText : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(ProgressText, SaysHowFarAndHowLong) {
  const ProgressCase& c = GetParam();
  EXPECT_EQ(ProgressLine::progressText(c.done, c.total, c.seconds), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ProgressText,
    ::testing::Values(
        ProgressCase{"nothing_yet", 0, 1000, 0, "0 of 1,000 publications  0%"},
        ProgressCase{"half", 500, 1000, 10,
                     "500 of 1,000 publications  50%  50 per second  0:10 left"},
        // 2.5 seconds left, rounded to the nearest second.
        ProgressCase{"rounded", 1, 3, 1.25, "1 of 3 publications  33%  0 per second  0:03 left"},
        ProgressCase{"hours", 1, 7201, 1,
                     "1 of 7,201 publications  0%  1 per second  2:00:00 left"},
        // A rate near zero gives an estimate beyond any clock (4.3e19 s):
        // it stays at its bound instead of wrapping round to a small time.
        ProgressCase{"estimate_beyond_any_clock", 1, uint64_t{1} << 32, 1e10,
                     "1 of 4,294,967,296 publications  0%  0 per second  277777777:46:40 left"},
        ProgressCase{"done", 1000, 1000, 4, "1,000 of 1,000 publications  100%  250 per second"}),
    [](const ::testing::TestParamInfo<ProgressCase>& info) { return info.param.label; });

}  // namespace
}  // namespace vorlix

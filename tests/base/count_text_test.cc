/*
 * Checks that countText separates groups of three digits with commas, counted from the right, from
 * 0 and other numbers too short for a comma up to the largest 64-bit value.
 */
#include "base/count_text.h"

#include <gtest/gtest.h>

namespace vorlix {
namespace {

TEST(CountText, GroupsOfThreeDigitsWithCommas) {
  const struct {
    uint64_t n;
    const char* text;
  } cases[] = {
      {0, "0"},
      {7, "7"},
      {354, "354"},
      {999, "999"},
      {1000, "1,000"},
      {100152, "100,152"},
      {161006, "161,006"},
      {1234567, "1,234,567"},
      {4294967294u, "4,294,967,294"},
      {UINT64_MAX, "18,446,744,073,709,551,615"},
  };
  for (const auto& c : cases) EXPECT_EQ(countText(c.n), c.text) << c.n;
}

}  // namespace
}  // namespace vorlix

// How the check's report shows keys: quoted, so that blanks show, with
// control characters escaped and upper bytes decoded from the table's code
// page to UTF-8.
#include <gtest/gtest.h>

#include "conversion/check_report.h"

namespace vorlix {
namespace {

TEST(CheckReport, KeysAreQuotedEscapedAndDecoded) {
  struct Case {
    std::string bytes, shown;
  };
  for (const Case& c : std::vector<Case>{
           {"P1", "\"P1\""},
           {"", "\"\""},
           {"  P1", "\"  P1\""},
           {"a\"b\\c", "\"a\\\"b\\\\c\""},
           {std::string("x\0y\r\n\x1f\x7f", 7), "\"x\\x00y\\x0D\\x0A\\x1F\\x7F\""},
           // Code page 437: 0x81 u with diaeresis, 0xE1 sharp s, 0xFF no-break space.
           {"M\x81ller \xE1\xFF", "\"M\xC3\xBCller \xC3\x9F\xC2\xA0\""},
       }) {
    EXPECT_EQ(shownKey(c.bytes, KeyDecoding{0x01, std::nullopt}), c.shown);
  }
}

}  // namespace
}  // namespace vorlix

// How the check's report shows keys: quoted, so that blanks show, with
// control characters escaped and upper bytes decoded from the table's code
// page to UTF-8.
#include "conversion/check/check_report.h"

#include <gtest/gtest.h>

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
           // A long key (a memo text, say) shows its beginning and its length.
           {std::string(39, 'k') + "\x81" + std::string(100, 'x'),
            "\"" + std::string(39, 'k') + "\xC3\xBC\"... (140 bytes)"},
       }) {
    EXPECT_EQ(shownKey(c.bytes, KeyDecoding{0x01, std::nullopt}), c.shown);
  }
}

}  // namespace
}  // namespace vorlix

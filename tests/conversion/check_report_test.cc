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

// Counts and record numbers are written as the progress line writes them.
TEST(CheckReport, LargeCountsAreGroupedByThrees) {
  CheckFindings f;
  f.core.name = "core";
  f.core.open = true;
  f.core.records = 161006;
  const char* names[] = {"au", "cs", "cr"};
  for (int i = 0; i < 3; ++i) {
    f.details[i].name = names[i];
    f.details[i].open = true;
  }
  TableFindings& au = f.details[0];
  au.records = 1234567;
  au.written = 1234213;
  au.leftOut = 354;
  au.leftOutShown.push_back({100152, "P1", 100150, 100151});
  const std::string report = formatReport(f);
  for (const char* text : {"161,006", "1,234,567", "1,234,213", "100,152", "100,150-100,151",
                           "A conversion would not write 354 of 1,234,567 detail records."})
    EXPECT_NE(report.find(text), std::string::npos) << text << "\n" << report;
}

}  // namespace
}  // namespace vorlix

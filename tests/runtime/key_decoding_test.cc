/*
 * Checks how the bytes a terminal sends become one key. A table of complete inputs goes through
 * decodeKey, comparing the key code, the number of bytes consumed and, for a left mouse press, the
 * cell. A second test cuts sequences short and decodes each twice, first as input that may go on
 * and then as all there is. Input that stands for no key gives code 0 but still reports its
 * length, so a caller can step past it.
 */
#include "runtime/console/key_decoding.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/key_codes.h"

namespace vorlix {
namespace {

struct KeyCase {
  const char* name;
  std::string bytes;
  int code;
  size_t used;
  // Zero-based cell, compared only for kMouseLeft. Mouse reports count from 1, so 27;14 is
  // expected as row 13, column 26.
  int row = -1, col = -1;
};

// googletest finds this by argument lookup and prints the case name in place of the raw struct.
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class TerminalKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(TerminalKeys, DecodeFromTerminalInput) {
  const KeyCase& c = GetParam();
  DecodedKey k = decodeKey(c.bytes.data(), c.bytes.size(), true);
  EXPECT_EQ(k.code, c.code);
  // May be less than the input: of "\xe4" and "x" one byte is used and the x is left.
  EXPECT_EQ(k.used, c.used);
  if (c.code == key::kMouseLeft) {
    EXPECT_EQ(k.row, c.row);
    EXPECT_EQ(k.col, c.col);
  }
}

// The literals are split after "\x1b" because c and d are hex digits and would be read into the
// escape. Names become part of the test names, so they must be unique, with letters and digits
// only.
INSTANTIATE_TEST_SUITE_P(
    Terminal, TerminalKeys,
    ::testing::Values(
        KeyCase{"Enter", "\r", key::kEnter, 1}, KeyCase{"EnterAsLineFeed", "\n", key::kEnter, 1},
        KeyCase{"EscAlone", "\x1b", key::kEsc, 1}, KeyCase{"EscEsc", "\x1b\x1b", key::kEsc, 1},
        KeyCase{"Space", " ", key::kSpace, 1}, KeyCase{"Tab", "\t", key::kTab, 1},
        KeyCase{"ShiftTab", "\x1b[Z", key::kShiftTab, 3},
        KeyCase{"Right", "\x1b[C", key::kRight, 3}, KeyCase{"Left", "\x1b[D", key::kLeft, 3},
        KeyCase{"RightApplicationMode", "\x1bOC", key::kRight, 3},
        KeyCase{"LeftWithModifier", "\x1b[1;5D", key::kLeft, 6},
        KeyCase{"AltCAsEscape",
                "\x1b"
                "c",
                key::kAltC, 2},
        KeyCase{"AltCAsHighBit", "\xe3", key::kAltC, 1},
        KeyCase{"AltDAsEscape",
                "\x1b"
                "d",
                key::kAltD, 2},
        KeyCase{"AltDAsHighBit",
                "\xe4"
                "x",
                key::kAltD, 1},
        KeyCase{"Letter", "d", 'd', 1}, KeyCase{"Utf8LetterIsItsHostByte", "\xc3\xa9", 0x82, 2},
        KeyCase{"Utf8OutsideTheCodePageIsSkipped", "\xe2\x82\xac", 0, 3},
        KeyCase{"SgrMousePress", "\x1b[<0;27;14M", key::kMouseLeft, 11, 13, 26},
        KeyCase{"SgrMouseReleaseIsSkipped", "\x1b[<0;27;14m", 0, 11},
        KeyCase{"SgrRightButtonIsSkipped", "\x1b[<2;27;14M", 0, 11},
        KeyCase{"SgrWheelIsSkipped", "\x1b[<64;27;14M", 0, 12},
        KeyCase{"X10MousePress", std::string("\x1b[M") + char(32) + char(33 + 26) + char(33 + 13),
                key::kMouseLeft, 6, 13, 26},
        KeyCase{"X10MouseReleaseIsSkipped",
                std::string("\x1b[M") + char(32 + 3) + char(33 + 26) + char(33 + 13), 0, 6},
        KeyCase{"LateCursorReportIsSkipped", "\x1b[12;40R", 0, 8},
        KeyCase{"FunctionKeyIsSkipped", "\x1bOP", 0, 3}, KeyCase{"BackspaceKey", "\x7f", 8, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TerminalKeysIncomplete, WaitForTheRestUnlessInputIsComplete) {
  for (std::string bytes : {"\x1b", "\x1b[", "\x1b[1;", "\x1b[<0;2", "\x1b[M ", "\xc3"}) {
    EXPECT_EQ(decodeKey(bytes.data(), bytes.size(), false).code, DecodedKey::kNeedMore)
        << bytes.size() << " bytes";
    // Even a cut-off sequence must consume something once the input is complete, or a caller
    // looping over the bytes would never advance.
    EXPECT_GT(decodeKey(bytes.data(), bytes.size(), true).used, 0u);
  }
}

}  // namespace
}  // namespace vorlix

#include "runtime/console/screen_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorlix {
namespace {

// The screen as text, one string per row, with '.' for a blank so that
// trailing blanks can be seen in a failure.
std::vector<std::string> rowsOf(const ScreenModel& m) {
  std::vector<std::string> out;
  for (int r = 0; r < m.rows(); ++r) {
    std::string row;
    for (int c = 0; c < m.cols(); ++c) {
      char ch = static_cast<char>(m.at(r, c).ch);
      row += ch == ' ' ? '.' : ch;
    }
    out.push_back(row);
  }
  return out;
}

// Fills every cell with a letter of its row so that blanks written show up.
void fillLetters(ScreenModel& m) {
  for (int r = 0; r < m.rows(); ++r)
    for (int c = 0; c < m.cols(); ++c) m.put(r, c, Cell{static_cast<uint8_t>('a' + r), 0x1E});
  m.clearChanges();
}

struct WriteCase {
  const char* name;
  int row, col;  // cursor before the write
  std::string text;
  std::vector<std::string> screen;
  int cursorRow, cursorCol;
  int scrolled;
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class ConsoleWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(ConsoleWrite, PlacesBytesMovesTheCursorAndScrolls) {
  const WriteCase& c = GetParam();
  ScreenModel m(3, 5);
  fillLetters(m);
  m.setCursor(c.row, c.col);
  m.write(c.text.data(), c.text.size(), 0x07, [](bool) {});
  EXPECT_EQ(rowsOf(m), c.screen);
  EXPECT_EQ(m.cursorRow(), c.cursorRow);
  EXPECT_EQ(m.cursorCol(), c.cursorCol);
  EXPECT_EQ(m.scrolled(), c.scrolled);
}

INSTANTIATE_TEST_SUITE_P(
    Screen, ConsoleWrite,
    ::testing::Values(
        WriteCase{"TextAtTheCursor", 1, 1, "xy", {"aaaaa", "bxybb", "ccccc"}, 1, 3, 0},
        WriteCase{"CrLfIsOneLineBreak", 0, 2, "x\r\ny", {"aaxaa", "ybbbb", "ccccc"}, 1, 1, 0},
        WriteCase{
            "LfAloneAlsoReturnsTheCarriage", 0, 2, "\ny", {"aaaaa", "ybbbb", "ccccc"}, 1, 1, 0},
        WriteCase{"CrAloneOverwritesTheRow", 0, 3, "\rxy", {"xyaaa", "bbbbb", "ccccc"}, 0, 2, 0},
        WriteCase{"FullWidthLineThenCrLfLeavesAnEmptyRow",
                  0,
                  0,
                  "12345\r\nz",
                  {"12345", "bbbbb", "zcccc"},
                  2,
                  1,
                  0},
        WriteCase{"WrapAtTheLastColumn", 0, 3, "xyz", {"aaaxy", "zbbbb", "ccccc"}, 1, 1, 0},
        WriteCase{
            "BottomRowLineBreakScrolls", 2, 1, "x\r\ny", {"bbbbb", "cxccc", "y...."}, 2, 1, 1},
        WriteCase{"WrapOnTheBottomRowScrolls", 2, 4, "x", {"bbbbb", "ccccx", "....."}, 2, 0, 1},
        WriteCase{"ManyLineBreaksScrollTheWholeScreen",
                  2,
                  0,
                  "\n\n\n\n",
                  {".....", ".....", "....."},
                  2,
                  0,
                  3},
        WriteCase{"TabIsPlacedNotExpanded",
                  0,
                  0,
                  "\tx",
                  {"\tx"
                   "aaa",
                   "bbbbb", "ccccc"},
                  0,
                  2,
                  0},
        WriteCase{"OtherControlBytesArePlaced",
                  0,
                  0,
                  std::string("\x01\x00\x1b", 3),
                  {std::string("\x01\x00\x1b", 3) + "aa", "bbbbb", "ccccc"},
                  0,
                  3,
                  0},
        WriteCase{"BsMovesLeftAndBlanks", 1, 3, "\b", {"aaaaa", "bb.bb", "ccccc"}, 1, 2, 0},
        WriteCase{"BsInColumnZeroBlanksTheLastCellAbove",
                  1,
                  0,
                  "\b",
                  {"aaaa.", "bbbbb", "ccccc"},
                  0,
                  4,
                  0},
        WriteCase{
            "BsAtTheTopLeftCornerDoesNothing", 0, 0, "\b", {"aaaaa", "bbbbb", "ccccc"}, 0, 0, 0},
        WriteCase{"BelPlacesNothing", 1, 1, "\a", {"aaaaa", "bbbbb", "ccccc"}, 1, 1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Screen, WrittenTextTakesTheWriteColourOverAColouredArea) {
  ScreenModel m(2, 4);
  fillLetters(m);
  m.write("xy", 2, 0x07, [](bool) {});
  EXPECT_EQ(m.at(0, 0), (Cell{'x', 0x07}));
  EXPECT_EQ(m.at(0, 1), (Cell{'y', 0x07}));
  EXPECT_EQ(m.at(0, 2), (Cell{'a', 0x1E}));
}

TEST(Screen, ScrolledRowsAreBlanksInTheWriteColour) {
  ScreenModel m(2, 3, 1, 0);
  m.write("\n", 1, 0x4F, [](bool) {});
  EXPECT_EQ(m.at(1, 0), (Cell{' ', 0x4F}));
}

// Where the screen is brought up to date, and whether a bell is due there.
TEST(Screen, ShowPointsFollowLineBreaksWrapsBellsAndEveryFiveHundredTwelveBytes) {
  struct Case {
    std::string text;
    std::vector<bool> shows;  // one entry per show, true when a bell was due
  } cases[] = {
      {"\r\nAU x", {false, false}},
      {"ab\acd", {true, false}},
      {"\b", {}},                               // at the top-left corner BS does not move
      {std::string(600, 'x'), {false, false}},  // at 512 and at the end
      {"", {false}},
  };
  for (const Case& c : cases) {
    ScreenModel m(5, 1000);
    std::vector<bool> shows;
    m.write(c.text.data(), c.text.size(), 0x07, [&](bool bell) { shows.push_back(bell); });
    EXPECT_EQ(shows, c.shows) << "text of " << c.text.size() << " bytes";
  }
}

TEST(Screen, ChangedSpansTravelWithTheirRowsWhenScrolling) {
  ScreenModel m(3, 10, 2, 0);
  m.clearChanges();
  m.write("ab", 2, 0x07, [](bool) {});
  m.write("\r\n", 2, 0x07, [](bool) {});
  int from = -1, to = -1;
  EXPECT_EQ(m.scrolled(), 1);
  ASSERT_TRUE(m.rowChange(1, from, to));  // "ab", one row up now
  EXPECT_EQ(from, 0);
  EXPECT_EQ(to, 1);
  ASSERT_TRUE(m.rowChange(2, from, to));  // the new bottom row
  EXPECT_EQ(from, 0);
  EXPECT_EQ(to, 9);
  EXPECT_FALSE(m.rowChange(0, from, to));
  m.clearChanges();
  EXPECT_FALSE(m.changed());
}

// Scrolls of more rows than the screen has, one at a time and several at
// once: every row still holds its own line, with its own changes, and a
// rectangle saved across the turn comes back.
TEST(Screen, ManyScrollsKeepEveryRowAndItsChanges) {
  ScreenModel m(4, 6, 3, 0);
  for (int i = 0; i < 11; ++i) {
    std::string line = "\r\nline" + std::to_string(i % 10);
    m.write(line.data(), line.size(), 0x07, [](bool) {});
  }
  EXPECT_EQ(rowsOf(m), (std::vector<std::string>{"line7.", "line8.", "line9.", "line0."}));
  m.clearChanges();
  m.put(2, 2, Cell{'#', 0x4F});
  std::vector<Cell> under = m.save(0, 0, 1, 5);
  m.scrollUp(2, 0x07);
  EXPECT_EQ(rowsOf(m), (std::vector<std::string>{"li#e9.", "line0.", "......", "......"}));
  int from = -1, to = -1;
  ASSERT_TRUE(m.rowChange(0, from, to));  // the change travelled with its row
  EXPECT_EQ(from, 2);
  EXPECT_EQ(to, 2);
  EXPECT_FALSE(m.rowChange(1, from, to));
  m.restore(2, 0, 3, 5, under);
  EXPECT_EQ(rowsOf(m), (std::vector<std::string>{"li#e9.", "line0.", "line7.", "line8."}));
  m.scrollUp(4, 0x1E);
  EXPECT_EQ(rowsOf(m), (std::vector<std::string>{"......", "......", "......", "......"}));
  EXPECT_EQ(m.at(3, 5).colour, 0x1E);
}

TEST(Screen, SaveAndRestoreGiveBackARectangle) {
  ScreenModel m(4, 6);
  fillLetters(m);
  std::vector<std::string> before = rowsOf(m);
  std::vector<Cell> under = m.save(1, 1, 2, 4);
  for (int r = 1; r <= 2; ++r)
    for (int c = 1; c <= 4; ++c) m.put(r, c, Cell{'#', 0x4F});
  m.restore(1, 1, 2, 4, under);
  EXPECT_EQ(rowsOf(m), before);
  EXPECT_EQ(m.at(1, 1).colour, 0x1E);
}

// What a terminal does with bytes written past the model (the error channel).
TEST(Screen, FollowingTheTerminalWrapsLateAndExpandsTabs) {
  struct Case {
    const char* name;
    int row, col;
    std::string text;
    std::vector<std::string> screen;
    int cursorRow, cursorCol;
    bool pendingWrap;
  } cases[] = {
      {"FullLineThenCrLfIsOneLine", 0, 0, "12345\r\nz", {"12345", "zbbbb", "ccccc"}, 1, 1, false},
      {"LastColumnWaits", 0, 3, "xy", {"aaaxy", "bbbbb", "ccccc"}, 0, 4, true},
      {"NextCharacterWraps", 0, 3, "xyz", {"aaaxy", "zbbbb", "ccccc"}, 1, 1, false},
      {"LfReturnsTheCarriage", 0, 2, "\nq", {"aaaaa", "qbbbb", "ccccc"}, 1, 1, false},
      {"TabMovesWithoutWriting", 1, 0, "\tx", {"aaaaa", "bbbbx", "ccccc"}, 1, 4, true},
      {"BsDoesNotErase", 1, 2, "\bx", {"aaaaa", "bxbbb", "ccccc"}, 1, 2, false},
      {"BottomLineBreakScrolls", 2, 0, "\r\n", {"bbbbb", "ccccc", "....."}, 2, 0, false},
      {"Utf8SequenceIsOneCell",
       0,
       0,
       "\xc3\xa9x",
       {"\xc3x"
        "aaa",
        "bbbbb", "ccccc"},
       0,
       2,
       false},
  };
  for (const Case& c : cases) {
    ScreenModel m(3, 5);
    fillLetters(m);
    m.setCursor(c.row, c.col);
    bool pending = m.followTerminal(c.text.data(), c.text.size(), 0x07);
    EXPECT_EQ(rowsOf(m), c.screen) << c.name;
    EXPECT_EQ(m.cursorRow(), c.cursorRow) << c.name;
    EXPECT_EQ(m.cursorCol(), c.cursorCol) << c.name;
    EXPECT_EQ(pending, c.pendingWrap) << c.name;
  }
}

}  // namespace
}  // namespace vorlix

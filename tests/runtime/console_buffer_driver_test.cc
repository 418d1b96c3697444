#include "runtime/console/console_buffer_driver.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/codepage.h"
#include "runtime/console/alert_box.h"
#include "runtime/console/console.h"
#include "support/fake_clock.h"
#include "support/fake_console_buffer.h"

namespace vorlix {
namespace {

using testing::ConsoleScreen;
using testing::FakeConsoleBuffer;

// Cells a console may hold that code page 437 and the colour byte cannot
// express: they must come back exactly after the dialog.
constexpr char16_t kNotInCodePage = u'\u0151';  // o with double acute
constexpr uint16_t kUnderscore = 0x8000;        // an attribute bit above the colour byte

// A console as a user leaves it before the run: a line of text on every row,
// every other row coloured, a few cells the model cannot express, the cursor
// at the start of the bottom row.
std::unique_ptr<FakeConsoleBuffer> shellConsole(int rows, int cols) {
  auto b = std::make_unique<FakeConsoleBuffer>(rows, cols);
  for (int r = 0; r < rows; ++r) {
    std::string line = "C:\\data> line " + std::to_string(r);
    for (int c = 0; c < cols && c < static_cast<int>(line.size()); ++c)
      b->at(r, c) = ConsoleCell{static_cast<char16_t>(line[static_cast<size_t>(c)]),
                                static_cast<uint16_t>(r % 2 ? 0x1E : 0x07)};
  }
  if (rows > 12 && cols > 30) {
    b->at(10, 20) = ConsoleCell{kNotInCodePage, 0x07};
    b->at(12, 30) = ConsoleCell{u'x', static_cast<uint16_t>(0x07 | kUnderscore)};
  }
  b->cursorRow = rows - 1;
  b->cursorCol = 0;
  return b;
}

struct OnConsole {
  FakeConsoleBuffer* console;
  std::unique_ptr<ConsoleBufferDriver> driver;
  explicit OnConsole(std::unique_ptr<FakeConsoleBuffer> b) {
    console = b.get();
    driver = std::make_unique<ConsoleBufferDriver>(std::move(b), testing::slowWriterClock());
  }
  OnConsole(int rows, int cols) : OnConsole(std::make_unique<FakeConsoleBuffer>(rows, cols)) {}
  void write(const std::string& s) { driver->write(s.data(), s.size()); }
  ScreenModel& model() { return *driver->screen(); }
  // The console shows exactly what the model holds.
  void expectShowsModel() {
    for (int r = 0; r < model().rows(); ++r)
      for (int c = 0; c < model().cols(); ++c) {
        const Cell& cell = model().at(r, c);
        EXPECT_EQ(console->at(r, c),
                  (ConsoleCell{static_cast<char16_t>(hostToUnicode(cell.ch)), cell.colour}))
            << r << "," << c;
      }
  }
};

TEST(ConsoleBufferDriver, TakesTheBufferOverAsFoundAndGivesItBackUncleared) {
  auto b = shellConsole(25, 80);
  b->at(0, 70) = ConsoleCell{u'\u263A', 0x2F};  // the symbol byte 1 shows as
  b->at(0, 71) = ConsoleCell{u'\u250C', 0x07};  // the frame's top-left corner
  b->cursorRow = 7;
  b->cursorCol = 3;
  const std::vector<ConsoleCell> before = b->cells;
  OnConsole t(std::move(b));
  ASSERT_TRUE(t.driver->ok());
  ScreenModel& m = t.model();
  EXPECT_EQ(m.rows(), 25);
  EXPECT_EQ(m.cols(), 80);
  EXPECT_EQ(m.cursorRow(), 7);
  EXPECT_EQ(m.cursorCol(), 3);
  EXPECT_EQ(m.at(1, 0), (Cell{'C', 0x1E}));
  EXPECT_EQ(m.at(0, 70), (Cell{1, 0x2F}));
  EXPECT_EQ(m.at(0, 71), (Cell{218, 0x07}));
  EXPECT_EQ(m.at(10, 20), (Cell{'?', 0x07}));
  EXPECT_EQ(m.at(12, 30), (Cell{'x', 0x07}));
  EXPECT_FALSE(m.changed());
  EXPECT_EQ(t.console->cellsWritten(), 0);  // nothing written at the start
  EXPECT_TRUE(t.console->inputStarted());
  EXPECT_EQ(t.console->cursorPercent(), 13);  // the normal cursor
  EXPECT_TRUE(t.console->cursorVisible());

  t.driver->release();
  EXPECT_TRUE(t.console->givenBack());
  EXPECT_EQ(t.console->cells, before);  // nothing cleared, nothing changed
  EXPECT_EQ(t.console->cursorRow, 7);
  EXPECT_EQ(t.console->cursorCol, 3);
}

TEST(ConsoleBufferDriver, WritesOnlyTheCellsThatDifferInTheStandardColour) {
  auto b = std::make_unique<FakeConsoleBuffer>(8, 10);
  for (int c = 0; c < 5; ++c) {
    b->at(0, c) = ConsoleCell{static_cast<char16_t>("hello"[c]), 0x07};
    b->at(1, c) = ConsoleCell{static_cast<char16_t>("world"[c]), 0x1E};
  }
  OnConsole t(std::move(b));
  t.write("he");  // what the console holds already
  EXPECT_EQ(t.console->cellsWritten(), 0);
  EXPECT_EQ(t.console->cursorRow, 0);
  EXPECT_EQ(t.console->cursorCol, 2);
  t.write("\r\nwo");  // the same characters over a coloured area take 0x07
  EXPECT_EQ(t.console->cellsWritten(), 2);
  EXPECT_EQ(t.console->at(1, 1), (ConsoleCell{u'o', 0x07}));
  EXPECT_EQ(t.console->at(1, 2), (ConsoleCell{u'r', 0x1E}));
  t.write("\xC9\x09");  // code page 437 bytes as their glyphs, TAB as its symbol
  EXPECT_EQ(t.console->at(1, 2).ch, u'\u2554');
  EXPECT_EQ(t.console->at(1, 3).ch, u'\u25CB');
  t.expectShowsModel();
}

TEST(ConsoleBufferDriver, WrapsAndScrollsTheBufferItselfAndRingsTheBell) {
  OnConsole t(4, 10);
  t.write("0123456789\r\n");  // as wide as the screen: one empty row follows
  EXPECT_EQ(t.console->cursorRow, 2);
  t.write("a\r\nb\r\nc");
  EXPECT_EQ(t.console->scrolls(), std::vector<int>{1});  // one scroll, not a repaint
  EXPECT_EQ(t.console->screen().text(0), "          ");
  EXPECT_EQ(t.console->screen().text(3), "c         ");
  EXPECT_EQ(t.console->cursorRow, 3);
  EXPECT_EQ(t.console->cursorCol, 1);
  t.expectShowsModel();
  t.write("\a");
  EXPECT_EQ(t.console->beeps(), (std::vector<std::pair<int, int>>{{700, 164}}));
}

// More lines between two updates than the buffer has rows: the buffer is
// not scrolled as a whole but drawn over, every row as the model holds it.
TEST(ConsoleBufferDriver, MoreLinesThanTheBufferBetweenTwoUpdatesAreDrawnOver) {
  testing::FakeClock clock;  // stands still: only the first line shows at once
  auto b = shellConsole(4, 20);
  FakeConsoleBuffer* console = b.get();
  ConsoleBufferDriver driver(std::move(b), clock);
  for (int i = 0; i < 9; ++i) {
    std::string line = "\r\nline " + std::to_string(i);
    driver.write(line.data(), line.size());
  }
  EXPECT_EQ(console->screen().text(3, 0, 7), "line 0 ");
  driver.flush();
  EXPECT_EQ(console->screen().text(0, 0, 7), "line 5 ");
  EXPECT_EQ(console->screen().text(3, 0, 7), "line 8 ");
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 20; ++c) {
      const Cell& cell = driver.screen()->at(r, c);
      ASSERT_EQ(console->at(r, c),
                (ConsoleCell{static_cast<char16_t>(hostToUnicode(cell.ch)), cell.colour}))
          << r << "," << c;
    }
}

TEST(ConsoleBufferDriver, ErrorChannelTextBecomesPartOfTheScreen) {
  OnConsole t(6, 20);
  t.write("abc");
  std::string message = "Error\r\n";
  t.driver->errorWrite(2, message.data(), message.size());
  EXPECT_EQ(t.console->screen().text(0, 0, 8), "abcError");
  EXPECT_EQ(t.model().at(0, 3).ch, 'E');
  EXPECT_EQ(t.model().cursorRow(), 1);
  EXPECT_EQ(t.model().cursorCol(), 0);
  t.write("x");
  EXPECT_EQ(t.console->at(1, 0).ch, u'x');

  std::string elsewhere = "to a file";
  t.driver->errorWrite(5, elsewhere.data(), elsewhere.size());
  EXPECT_EQ(t.console->channel(5), "to a file");
  EXPECT_EQ(t.model().cursorRow(), 1);
  EXPECT_EQ(t.model().cursorCol(), 1);
  t.expectShowsModel();
}

// The dialog ------------------------------------------------------------------------

const std::vector<std::string> kQuitRetryDefault = {"Quit", "Retry", "Default"};
const std::string kOpenError = "Error DBFNTX/1001  Open error: core.dbf\n(DOS Error 2)";

struct DialogCase {
  const char* name;
  std::vector<FakeConsoleBuffer::Key> keys;
  int result;
  bool inputEnds = false;  // the keys come from a stream that ends after them
};

void PrintTo(const DialogCase& c, std::ostream* os) { *os << c.name; }

class ConsoleBufferDialog : public ::testing::TestWithParam<DialogCase> {};

TEST_P(ConsoleBufferDialog, BoxCellForCellAndTheCellsUnderItComeBackExactly) {
  const DialogCase& c = GetParam();
  auto b = shellConsole(25, 80);
  FakeConsoleBuffer* console = b.get();
  console->keys.assign(c.keys.begin(), c.keys.end());
  console->inputEnds = c.inputEnds;
  const std::vector<ConsoleCell> before = console->cells;
  Console con(std::make_unique<ConsoleBufferDriver>(std::move(b)));
  con.boxAlert = showAlertBox;

  EXPECT_EQ(con.alert(kOpenError, kQuitRetryDefault, 0, 0, 0), c.result);

  ASSERT_FALSE(console->snapshots().empty());
  const ConsoleScreen& s = console->snapshots()[0];
  std::string top = "┌", bottom = "└";
  for (int i = 0; i < 41; ++i) {
    top += "─";
    bottom += "─";
  }
  EXPECT_EQ(s.text(9, 18, 43), top + "┐");
  EXPECT_EQ(s.text(10, 18, 43), "│ Error DBFNTX/1001  Open error: core.dbf │");
  EXPECT_EQ(s.text(11, 18, 43), "│              (DOS Error 2)              │");
  EXPECT_EQ(s.text(12, 18, 43), "│                                         │");
  EXPECT_EQ(s.text(13, 18, 43), "│        Quit    Retry    Default         │");
  EXPECT_EQ(s.text(14, 18, 43), bottom + "┘");
  for (int r = 9; r <= 14; ++r)
    for (int col = 18; col <= 60; ++col) {
      bool quit = r == 13 && col >= 26 && col <= 31;
      EXPECT_EQ(s.at(r, col).attributes, quit ? 0x1F : 0x4F) << r << "," << col;
    }
  EXPECT_EQ(s.at(8, 18), before[8 * 80 + 18]);  // outside the box nothing changes
  EXPECT_FALSE(s.cursorVisible);
  EXPECT_TRUE(s.mouse);

  // Closed: every cell as the console had it, the ones the model cannot
  // express included; the cursor back where it was, and shown.
  EXPECT_EQ(console->cells, before);
  EXPECT_EQ(console->cursorRow, 24);
  EXPECT_EQ(console->cursorCol, 0);
  EXPECT_TRUE(console->cursorVisible());
  EXPECT_FALSE(console->mouse());
  EXPECT_EQ(console->cursorPercent(), 13);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ConsoleBufferDialog,
    ::testing::Values(
        DialogCase{"EnterTakesTheFirst", {{key::kEnter}}, 1},
        DialogCase{"RightThenEnter", {{key::kRight}, {key::kEnter}}, 2},
        DialogCase{"FirstLetter", {{'d'}}, 3}, DialogCase{"EscAnswersZero", {{key::kEsc}}, 0},
        DialogCase{"ClickOnAChoiceText", {{key::kMouseLeft, 13, 44}}, 3},
        DialogCase{"ClickBesideAChoiceDoesNothing", {{key::kMouseLeft, 13, 43}, {key::kEnter}}, 1},
        DialogCase{"TheEndOfTheInputTakesTheFirst", {}, 1, true},
        DialogCase{"TheEndOfTheInputAfterAMoveTakesTheFirst", {{key::kRight}}, 1, true}),
    [](const ::testing::TestParamInfo<DialogCase>& i) { return std::string(i.param.name); });

// Many more lines than the buffer has rows, then the dialog: what the driver
// believes the console holds stays what it holds, and the cells under the
// box come back exactly.
TEST(ConsoleBufferDriver, ManyScrollsThenTheDialogLeaveTheConsoleAsTheModelSays) {
  auto b = shellConsole(25, 80);
  FakeConsoleBuffer* console = b.get();
  console->keys = {{'d'}};
  auto driver = std::make_unique<ConsoleBufferDriver>(std::move(b), testing::slowWriterClock());
  ConsoleBufferDriver& d = *driver;
  Console con(std::move(driver));
  con.boxAlert = showAlertBox;
  for (int i = 0; i < 60; ++i) con.write("\r\nconverted line " + std::to_string(i));
  d.flush();
  EXPECT_EQ(console->screen().text(24, 0, 18), "converted line 59 ");
  EXPECT_EQ(console->screen().text(0, 0, 18), "converted line 35 ");
  const std::vector<ConsoleCell> before = console->cells;
  EXPECT_EQ(con.alert(kOpenError, kQuitRetryDefault, 0, 0, 0), 3);
  EXPECT_EQ(console->cells, before);
  con.write("\r\nafter");
  d.flush();
  EXPECT_EQ(console->screen().text(23, 0, 18), "converted line 59 ");
  EXPECT_EQ(console->screen().text(24, 0, 6), "after ");
  for (int r = 0; r < 25; ++r)
    for (int c = 0; c < 80; ++c) {
      const ConsoleCell& cell = console->cells[static_cast<size_t>(r * 80 + c)];
      ASSERT_EQ(d.screen()->at(r, c).ch, hostByteOf(cell.ch)) << r << "," << c;
    }
}

TEST(ConsoleBufferDriver, TheSelectionMovesOnTheConsole) {
  auto b = shellConsole(25, 80);
  FakeConsoleBuffer* console = b.get();
  console->keys = {{key::kLeft}, {key::kTab}, {key::kEnter}};
  Console con(std::make_unique<ConsoleBufferDriver>(std::move(b)));
  con.boxAlert = showAlertBox;
  EXPECT_EQ(con.alert(kOpenError, kQuitRetryDefault, 0, 0, 0), 1);
  // The choice in the highlight colour as each key was pressed.
  std::vector<int> highlighted;
  for (const ConsoleScreen& s : console->snapshots()) {
    int found = -1;
    for (int j = 0; j < 3; ++j)
      if (s.at(13, std::vector<int>{27, 35, 44}[static_cast<size_t>(j)]).attributes == 0x1F)
        found = j;
    highlighted.push_back(found);
  }
  EXPECT_EQ(highlighted, (std::vector<int>{0, 2, 0}));
}

// Keys and the cursor ---------------------------------------------------------------

TEST(ConsoleBufferDriver, KeysAndTheMouseArriveAsKeyCodes) {
  OnConsole t(25, 80);
  t.console->keys = {{'r'}, {key::kMouseLeft, 13, 27}, {key::kBreak}};
  EXPECT_EQ(t.driver->readKey(-1), 'r');
  EXPECT_EQ(t.driver->readKey(-1), key::kMouseLeft);
  int row = -1, col = -1;
  t.driver->lastMouse(row, col);
  EXPECT_EQ(row, 13);
  EXPECT_EQ(col, 27);
  EXPECT_EQ(t.driver->pollKey(), key::kBreak);
  EXPECT_EQ(t.driver->readKey(1000), 0);  // nothing more
  t.driver->setMouseReporting(true);
  EXPECT_TRUE(t.console->mouse());
  t.driver->setMouseReporting(false);
  EXPECT_FALSE(t.console->mouse());
}

// With standard input redirected the keys come from that stream: read when
// one is awaited, never at a keyboard poll (as the stream driver reads them),
// and its end answers as the end of input.
TEST(ConsoleBufferDriver, KeysFromAnotherStreamAreReadOnlyWhenAwaited) {
  OnConsole t(25, 80);
  t.console->keysHere = false;
  t.console->inputEnds = true;
  t.console->keys = {{'d'}};
  EXPECT_EQ(t.driver->pollKey(), 0);
  EXPECT_EQ(t.console->keys.size(), 1u);
  EXPECT_EQ(t.driver->readKey(-1), 'd');
  EXPECT_FALSE(t.driver->inputEnded());
  EXPECT_EQ(t.driver->readKey(-1), 0);
  EXPECT_TRUE(t.driver->inputEnded());
}

TEST(ConsoleBufferDriver, CursorShapesAsSizesOfTheCell) {
  OnConsole t(5, 20);
  struct {
    int shape, percent;
    bool visible;
  } cases[] = {{2, 50, true}, {3, 99, true}, {4, 66, true},
               {9, 66, true}, {1, 13, true}, {0, 13, false}};
  for (const auto& c : cases) {
    t.driver->setCursorShape(c.shape);
    EXPECT_EQ(t.console->cursorPercent(), c.percent) << c.shape;
    EXPECT_EQ(t.console->cursorVisible(), c.visible) << c.shape;
  }
  // A hidden cursor stays where it is while the text goes on.
  int moves = t.console->cursorMoves();
  t.write("abc");
  EXPECT_EQ(t.console->cursorMoves(), moves);
  t.driver->setCursorShape(1);
  EXPECT_EQ(t.console->cursorRow, 0);
  EXPECT_EQ(t.console->cursorCol, 3);
}

TEST(ConsoleBufferDriver, AConsoleThatCannotBeReadIsNotTakenOver) {
  auto b = shellConsole(25, 80);
  b->readable = false;
  const std::vector<ConsoleCell> before = b->cells;
  OnConsole t(std::move(b));
  EXPECT_FALSE(t.driver->ok());
  EXPECT_FALSE(t.console->inputStarted());
  t.write("lost");
  EXPECT_EQ(t.driver->readKey(-1), 0);
  t.driver->release();
  EXPECT_EQ(t.console->cellsWritten(), 0);
  EXPECT_FALSE(t.console->givenBack());  // nothing was changed to give back
  EXPECT_EQ(t.console->cells, before);
}

}  // namespace
}  // namespace vorlix

/*
 * Checks the alert dialog at three levels: the pure placement of text and frame, the dialog driven
 * by scripted keys on a fake terminal, and the ALERT call on a whole runtime. The layout tests
 * compare computed columns and rows with fixed numbers. The dialog tests build a console over a
 * fake terminal that already shows a shell's lines, queue the keys, call alert, then compare the
 * answer, the snapshots taken as input was read, and the screen left afterwards. Those snapshots
 * are the one view of the box itself, since it is gone again by the time alert returns. Answers
 * count choices from 1, with 0 for Esc, while highlight positions count from 0.
 */
#include "runtime/console/alert_box.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/console/console.h"
#include "runtime/console/terminal_screen_driver.h"
#include "runtime/runtime.h"
#include "support/fake_clock.h"
#include "support/fake_terminal.h"

namespace vorlix {
namespace {

using testing::FakeScreen;
using testing::FakeTerminal;

// The three first letters differ, so a letter key names exactly one choice. The order matters too:
// tests expect 1, 2 and 3 for these, and the end of input is expected to give 1, Quit.
const std::vector<std::string> kQuitRetryDefault = {"Quit", "Retry", "Default"};
// The line feed makes two lines of 39 and 13 columns. The fixed positions used further down (rows
// 9 to 14, columns 18 to 60, choices on row 13) follow from this text on a 25 by 80 screen, so
// changing it moves all of them.
const std::string kOpenError = "Error DBFNTX/1001  Open error: core.dbf\n(DOS Error 2)";

// Layout ------------------------------------------------------------------------

struct LayoutCase {
  const char* name;
  int rows, cols;
  std::string message;
  std::vector<std::string> choices;
  // The message as broken into rows, holding just those that fit the screen.
  std::vector<std::string> lines;
  // The width is that of the text area, without the frame and the blank inside it on either side,
  // so right - left is width + 3: 60 - 18 = 42 for a width of 39. All positions count from 0, and
  // bottom and right are the frame's own cells.
  int width, top, left, bottom, right;
  // A line's column is where its text starts. A choice's column is the blank before its text,
  // which is highlighted along with it, so the first letter stands one further right.
  std::vector<int> lineCols, choiceCols;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it a failing case would be printed as raw bytes instead of its name.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class AlertLayoutTable : public ::testing::TestWithParam<LayoutCase> {};

// The layout function reports success and fills b. A refusal stops the test at once, as the fields
// would then say nothing about the case.
TEST_P(AlertLayoutTable, GivesLinesBoxAndColumns) {
  const LayoutCase& c = GetParam();
  AlertLayout b;
  ASSERT_TRUE(layoutAlert(c.rows, c.cols, c.message, c.choices, b));
  EXPECT_EQ(b.lines, c.lines);
  EXPECT_EQ(b.width, c.width);
  EXPECT_EQ(b.top, c.top);
  EXPECT_EQ(b.left, c.left);
  EXPECT_EQ(b.bottom, c.bottom);
  EXPECT_EQ(b.right, c.right);
  EXPECT_EQ(b.lineCols, c.lineCols);
  EXPECT_EQ(b.choiceCols, c.choiceCols);
}

// The first case, worked through: the text is 39 wide, so the box takes 43 columns and starts at
// (80 - 43) / 2 = 18. Two lines plus two frame rows, a blank row and the choices row make 6 rows,
// starting at (25 - 6) / 2 = 9. The short line starts at 18 + 2 + (39 - 13) / 2 = 33. An odd
// remainder puts the extra blank on the left: 9 letters in 14 columns are indented by 3. Three
// choices need 16 letters plus 4 for each, which is the 28 of the case where they are wider than
// the message.
INSTANTIATE_TEST_SUITE_P(
    Alert, AlertLayoutTable,
    ::testing::Values(LayoutCase{"OpenErrorOnTwentyFiveByEighty",
                                 25,
                                 80,
                                 kOpenError,
                                 kQuitRetryDefault,
                                 {"Error DBFNTX/1001  Open error: core.dbf", "(DOS Error 2)"},
                                 39,
                                 9,
                                 18,
                                 14,
                                 60,
                                 {20, 33},
                                 {26, 34, 43}},
                      // 24 columns: at most 20 wide, 15 preferred.
                      LayoutCase{"BreaksAtTheLastBlankWithinThePreferredWidth",
                                 10,
                                 24,
                                 "aaaa bbbb cccc dddd eeee",
                                 {"Ok"},
                                 {"aaaa bbbb cccc", "dddd eeee"},
                                 14,
                                 2,
                                 3,
                                 7,
                                 20,
                                 {5, 8},
                                 {10}},
                      // 14 columns: at most 10 wide, 7 preferred.
                      LayoutCase{"ALongWordBreaksHardAtTheMaximum",
                                 10,
                                 14,
                                 "abcdefghijklm",
                                 {"Ok"},
                                 {"abcdefghij", "klm"},
                                 10,
                                 2,
                                 0,
                                 7,
                                 13,
                                 {2, 6},
                                 {5}},
                      LayoutCase{"WithoutABlankWithinThePreferredWidthTheFirstBlankBeyondIt",
                                 10,
                                 14,
                                 "abcdefgh ijk lmn",
                                 {"Ok"},
                                 {"abcdefgh", "ijk lmn"},
                                 8,
                                 2,
                                 1,
                                 7,
                                 12,
                                 {3, 4},
                                 {5}},
                      LayoutCase{"ABlankOpeningTheMessageIsNoBreak",
                                 10,
                                 14,
                                 " abcdefghijk",
                                 {"Ok"},
                                 {" abcdefghi", "jk"},
                                 10,
                                 2,
                                 0,
                                 7,
                                 13,
                                 {2, 6},
                                 {5}},
                      LayoutCase{"OneShortLineCountsFourWider",
                                 10,
                                 24,
                                 "Hello",
                                 {"Ok"},
                                 {"Hello"},
                                 9,
                                 2,
                                 5,
                                 6,
                                 17,
                                 {9},
                                 {9}},
                      LayoutCase{"OneLineNearThePreferredWidthGrowsToIt",
                                 10,
                                 24,
                                 "abcdefghijklm",
                                 {"Ok"},
                                 {"abcdefghijklm"},
                                 15,
                                 2,
                                 2,
                                 6,
                                 20,
                                 {5},
                                 {9}},
                      LayoutCase{"ChoicesWiderThanTheMessage",
                                 25,
                                 80,
                                 "x",
                                 kQuitRetryDefault,
                                 {"x"},
                                 28,
                                 10,
                                 24,
                                 14,
                                 55,
                                 {40},
                                 {27, 35, 44}},
                      LayoutCase{"LinesBeyondTheScreenAreNotShown",
                                 6,
                                 30,
                                 "1\n2\n3\n4",
                                 {"Ok"},
                                 {"1", "2"},
                                 6,
                                 0,
                                 10,
                                 5,
                                 19,
                                 {15, 15},
                                 {13}},
                      LayoutCase{"LineFeedEndsALine",
                                 25,
                                 80,
                                 "first\n\nthird",
                                 {"Ok"},
                                 {"first", "", "third"},
                                 6,
                                 9,
                                 35,
                                 15,
                                 44,
                                 {38, 40, 38},
                                 {38}}),
    [](const auto& info) { return std::string(info.param.name); });

// The smallest box is 5 by 5: one text row plus four for the frame, blank and choices rows, and
// one text column plus four for the frame and its inner blanks. One row or one column less is
// refused, and the caller has to ask in the text form.
TEST(Alert, SmallScreensGetTheTextForm) {
  AlertLayout b;
  EXPECT_FALSE(layoutAlert(4, 80, "m", {"Ok"}, b));
  EXPECT_FALSE(layoutAlert(25, 4, "m", {"Ok"}, b));
  EXPECT_TRUE(layoutAlert(5, 5, "m", {"Ok"}, b));
}

// The dialog on a terminal ---------------------------------------------------------

// What a shell left on the screen before the run.
std::vector<std::string> shellScreen(int rows) {
  // Each row gets a different text, so a comparison of row r with row r + 1 proves that the screen
  // scrolled by exactly one line.
  std::vector<std::string> out;
  for (int r = 0; r < rows; ++r) out.push_back("shell line " + std::to_string(r));
  return out;
}

// A console on a fake terminal, ready to ask. The driver inside the console owns the terminal;
// term merely points at it and is valid as long as the console lives.
struct OnTerminal {
  // Has to stay above console: make() assigns it while console is being initialised, and members
  // are initialised in the order of their declaration.
  FakeTerminal* term;
  Console console;
  explicit OnTerminal(int rows = 25, int cols = 80, std::vector<std::string> keys = {},
                      TerminalOptions options = {})
      : console(make(rows, cols, options)) {
    // The terminal exists only once console has been built, so the keys are queued here and not in
    // the initialiser list.
    term->script.assign(keys.begin(), keys.end());
    // Connects the box under test to the console. The tests then go through console.alert, which
    // also covers the choice between the box and the text form.
    console.boxAlert = showAlertBox;
  }
  std::unique_ptr<TerminalDriver> make(int rows, int cols, TerminalOptions options) {
    auto t = std::make_unique<FakeTerminal>(rows, cols);
    term = t.get();
    // The cursor starts on the bottom row, as after a shell prompt, so the first line feed the
    // program writes already scrolls the screen.
    term->preset(shellScreen(rows), rows - 1, 0);
    return std::make_unique<TerminalScreenDriver>(std::move(t), rows, cols, options,
                                                  testing::slowWriterClock());
  }
  // Seconds is the time limit; the tests that wait for their scripted keys leave it at 0.
  int alert(const std::string& message = kOpenError,
            const std::vector<std::string>& choices = kQuitRetryDefault, double seconds = 0) {
    return console.alert(message, choices, 0, 0, seconds);
  }
};

// The choice shown in the highlight colour on the choices row (13) of the open
// error dialog on 25 rows of 80 columns; -1 for none.
int highlighted(const FakeScreen& s, const std::vector<int>& cols = {26, 34, 43}) {
  int found = -1;
  for (size_t j = 0; j < cols.size(); ++j)
    if (s.at(13, cols[j] + 1).colour == 0x1F) found = static_cast<int>(j);
  return found;
}

// No key is queued, so the first read meets the end of the input, which answers Quit. The one
// snapshot is taken at that read and shows the box in its first state.
TEST(Alert, OpenErrorBoxCellsAndColours) {
  OnTerminal t;
  EXPECT_EQ(t.alert(), 1);
  ASSERT_EQ(t.term->snapshots().size(), 1u);
  const FakeScreen& s = t.term->snapshots()[0];
  // The counts given to text() are cells, not bytes: 43 cells are two corners and 41 line pieces,
  // although every frame character takes three bytes in UTF-8.
  EXPECT_EQ(
      s.text(9, 18, 43), "┌" + [] {
        std::string line;
        for (int i = 0; i < 41; ++i) line += "─";
        return line;
      }() + "┐");
  EXPECT_EQ(s.text(10, 18, 43), "│ Error DBFNTX/1001  Open error: core.dbf │");
  EXPECT_EQ(s.text(11, 18, 43), "│              (DOS Error 2)              │");
  EXPECT_EQ(s.text(12, 18, 43), "│                                         │");
  EXPECT_EQ(s.text(13, 18, 43), "│        Quit    Retry    Default         │");
  EXPECT_EQ(s.text(14, 18, 1), "└");
  EXPECT_EQ(s.text(14, 60, 1), "┘");
  for (int c = 18; c <= 60; ++c) {
    for (int r = 9; r <= 14; ++r) {
      // The highlight is six cells wide for the four letters of Quit, because the blank on either
      // side belongs to it: columns 26 to 31.
      bool quit = r == 13 && c >= 26 && c <= 31;
      EXPECT_EQ(s.at(r, c).colour, quit ? 0x1F : 0x4F) << r << "," << c;
    }
  }
  // Outside the box the screen is what the model holds; the cursor is hidden.
  EXPECT_EQ(s.at(8, 18).colour, 0x07);
  EXPECT_FALSE(s.cursorVisible);
  EXPECT_TRUE(s.mouse);
}

// Two records have to come back: the cells of the terminal and the model the program keeps of
// them. They are compared separately, because the shell's lines were written before the program
// ran and not by it.
TEST(Alert, ClosingGivesBackTheScreenTheCursorAndTheModes) {
  OnTerminal t(25, 80, {"\x1b[C", "\r"});
  // Output before the dialog moves the cursor away from column 0 and scrolls the shell's lines
  // once, so a cursor put back to a default position would be noticed.
  t.console.write("\r\nhello");
  FakeScreen before = t.term->screen();
  ScreenModel& model = *t.console.driver().screen();
  std::vector<Cell> modelBefore = model.save(0, 0, 24, 79);
  EXPECT_EQ(t.alert(), 2);
  FakeScreen after = t.term->screen();
  EXPECT_EQ(after.cells, before.cells);  // the shell's lines under the box included
  EXPECT_EQ(after.cursorRow, before.cursorRow);
  EXPECT_EQ(after.cursorCol, before.cursorCol);
  EXPECT_TRUE(after.cursorVisible);
  EXPECT_FALSE(after.mouse);
  EXPECT_FALSE(after.alternate);
  // The model has to be as if the box had never been drawn; later output is painted from it.
  EXPECT_EQ(model.save(0, 0, 24, 79), modelBefore);
  EXPECT_EQ(t.console.cursor(), 1);
  // Every display bracket opened for the box has been closed again. The next check rules out a
  // restore by erasing, which would lose the shell's lines.
  EXPECT_EQ(model.displayNesting(), 0);
  EXPECT_EQ(t.term->erases(), 0);
}

struct KeysCase {
  const char* name;
  std::vector<std::string> keys;
  // Counted from 1, with 0 for Esc, whereas the highlights below count from 0: choosing Retry
  // gives 2 and shows as 1.
  int result;
  std::vector<int> highlights;  // the highlighted choice as each key was pressed
};

void PrintTo(const KeysCase& c, std::ostream* os) { *os << c.name; }

class AlertKeys : public ::testing::TestWithParam<KeysCase> {};

TEST_P(AlertKeys, SelectAndChoose) {
  const KeysCase& c = GetParam();
  OnTerminal t(25, 80, c.keys);
  EXPECT_EQ(t.alert(), c.result);
  std::vector<int> seen;
  for (const FakeScreen& s : t.term->snapshots()) seen.push_back(highlighted(s));
  // Cuts off snapshots beyond those the case lists, but never lengthens the list, so a run with
  // too few snapshots still fails the comparison.
  seen.resize(std::min(seen.size(), c.highlights.size()));
  EXPECT_EQ(seen, c.highlights);
}

// Mouse reports count from 1. The report 36;14 is column 35 of row 13, the R of Retry, while 35;14
// is the blank before it, which is highlighted but cannot be clicked. A small m at the end is a
// release. The older X10 form adds 32 to each number: 33 + 50 is column 50, the last letter of
// Default, which runs from 44 to 50. Escape and c are separate literals because "\x1bc" would be
// read as one longer hexadecimal escape.
INSTANTIATE_TEST_SUITE_P(
    Alert, AlertKeys,
    ::testing::Values(
        KeysCase{"EnterTakesTheFirst", {"\r"}, 1, {0}},
        KeysCase{"SpaceTakesTheSelected", {"\x1b[C", " "}, 2, {0, 1}},
        KeysCase{"RightThenLeft", {"\x1b[C", "\x1b[D", "\r"}, 1, {0, 1, 0}},
        KeysCase{"LeftFromTheFirstGoesToTheLast", {"\x1b[D", "\r"}, 3, {0, 2}},
        KeysCase{"TabGoesRoundFromTheLast", {"\t", "\t", "\t", "\r"}, 1, {0, 1, 2, 0}},
        KeysCase{"ShiftTab", {"\x1b[Z", "\x1b[Z", "\r"}, 2, {0, 2, 1}},
        KeysCase{"ALetterChoosesAtOnce", {"r"}, 2, {0}},
        KeysCase{"LettersIgnoreCase", {"D"}, 3, {0}},
        KeysCase{"ALetterOfNoChoiceDoesNothing", {"x", "\x1b[C", "\r"}, 2, {0, 0, 1}},
        KeysCase{"EscGivesZero", {"\x1b[C", "\x1b"}, 0, {0, 1}},
        KeysCase{"AltCIsNoChoice",
                 {"\x1b"
                  "c",
                  "\r"},
                 1,
                 {0, 0}},
        KeysCase{"MouseOnAChoicesText", {"\x1b[<0;36;14M"}, 2, {0}},
        KeysCase{"X10MouseOnTheLastLetter",
                 {std::string("\x1b[M") + char(32) + char(33 + 50) + char(33 + 13)},
                 3,
                 {0}},
        KeysCase{"MouseOnTheBlankBesideATextIsNothing", {"\x1b[<0;35;14M", "\r"}, 1, {0, 0}},
        KeysCase{"MouseOnAnotherRowIsNothing", {"\x1b[<0;36;13M", "\r"}, 1, {0, 0}},
        KeysCase{"MouseReleaseIsNothing", {"\x1b[<0;36;14m", "\r"}, 1, {0, 0}},
        KeysCase{"EndOfInputTakesQuitAsTheTextFormDoes", {"\x1b[C"}, 1, {0, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

// The limit runs out before any key is read, so the answer is the choice selected at the start,
// and no snapshot exists.
TEST(Alert, TimeLimitTakesTheSelectedChoice) {
  OnTerminal t(25, 80, {"\x1b[C"});  // not handed over within the short limit
  EXPECT_EQ(t.alert(kOpenError, kQuitRetryDefault, 0.2), 1);
  EXPECT_TRUE(t.term->snapshots().empty());
}

// An exception leaves alert() from inside its wait for a key, so the clean-up has to happen while
// the stack unwinds and not just on the normal way out.
TEST(Alert, ACancelWhileWaitingTakesTheBoxDown) {
  OnTerminal t(25, 80,
               {"\x1b"
                "c"});
  // A type of this test's own, so that no other exception can satisfy the EXPECT_THROW below.
  struct Cancelled {};
  // As the run time cancels: the trace on the error channel, then the quit request.
  t.console.specialKey = [&t](int code) -> bool {
    if (code == key::kAltC) {
      // Written while the dialog is still waiting. The text has to survive the removal of the box,
      // which it would not if it went to the alternate screen.
      t.console.errorWrite("Cancelled at: VORLIX (2)\r\n");
      throw Cancelled{};
    }
    return false;
  };
  FakeScreen before = t.term->screen();
  EXPECT_THROW(t.alert(), Cancelled);
  FakeScreen after = t.term->screen();
  // The trace is on the screen itself, not on the dialog's alternate screen,
  // written at the cursor's row, which then scrolled once.
  EXPECT_FALSE(after.alternate);
  EXPECT_EQ(after.text(23, 0, 24), "Cancelled at: VORLIX (2)");
  // The trace replaced the shell's last row, then its line break moved everything up by one. That
  // is why it stands on row 23 and rows 0 to 22 hold what rows 1 to 23 held before.
  for (int r = 0; r < 23; ++r) EXPECT_EQ(after.text(r), before.text(r + 1)) << r;
  EXPECT_FALSE(after.mouse);
  EXPECT_TRUE(after.cursorVisible);
}

// An open bracket holds painting back, yet a dialog nobody can see could not be answered. The
// snapshot proves that the box was shown in spite of it, and the nesting of 1 that the program's
// own bracket is still open for it to close.
TEST(Alert, ShowsInsideADisplayBracketAndLeavesItOpen) {
  OnTerminal t(25, 80, {"\r"});
  ScreenModel& model = *t.console.driver().screen();
  model.beginDisplay();
  EXPECT_EQ(t.alert(), 1);
  ASSERT_EQ(t.term->snapshots().size(), 1u);
  EXPECT_EQ(t.term->snapshots()[0].text(13, 27, 4), "Quit");
  EXPECT_EQ(model.displayNesting(), 1);
}

TEST(Alert, StoppedAndContinuedTheWholeDialogComesBackAndTheShellsLinesStay) {
  // The stop is an entry of the script like a key, so three snapshots result: before the cursor
  // key, before the stop with Retry selected, and after the return when Enter is read.
  OnTerminal t(25, 80, {"\x1b[C", FakeTerminal::kStop, "\r"});
  EXPECT_EQ(t.alert(), 2);  // the selection outlived the stop
  const std::vector<FakeScreen>& shots = t.term->snapshots();
  ASSERT_EQ(shots.size(), 3u);
  // Continued, the user sees the picture of before the stop: box, selection, modes.
  EXPECT_EQ(shots[2].cells, shots[1].cells);
  EXPECT_EQ(highlighted(shots[2]), 1);
  EXPECT_TRUE(shots[2].alternate);
  EXPECT_TRUE(shots[2].mouse);
  EXPECT_FALSE(shots[2].cursorVisible);
  EXPECT_EQ(t.term->retakes(), 1);
  // Closed, the screen under it is the one the shell left, and the output
  // goes on at the shell's cursor.
  FakeScreen after = t.term->screen();
  // The screen as the shell left it when the program went on. Comparing with the screen of before
  // the stop would be wrong, as the shell has written to it in between.
  const FakeScreen& shell = t.term->whenContinued();
  EXPECT_FALSE(after.alternate);
  EXPECT_FALSE(after.mouse);
  EXPECT_TRUE(after.cursorVisible);
  EXPECT_EQ(after.cells, shell.cells);
  EXPECT_EQ(after.cursorRow, shell.cursorRow);
  EXPECT_EQ(after.cursorCol, shell.cursorCol);
  t.console.write("\r\nTI next");
  FakeScreen next = t.term->screen();
  EXPECT_EQ(next.text(24, 0, 8), "TI next ");
  // Row 23 is left out: it holds the shell's cursor row, where the program's output carried on.
  for (int r = 0; r < 23; ++r) EXPECT_EQ(next.text(r), shell.text(r + 1)) << r;
}

// Without an alternate screen the box is drawn on the screen itself, which
// gives back exactly only the cells the program knows: those it wrote or
// that scrolled in. Over anything else the question comes in the text form.
TEST(Alert, WithoutAnAlternateScreenTheBoxCoversOnlyWhatTheProgramWrote) {
  TerminalOptions noAlternate;
  noAlternate.alternateScreen = false;
  // The cursor starts on the bottom row: n line feeds make the rows from
  // 25 - n on the program's own; the box needs rows 9 to 14.
  for (int lines : {0, 15, 16, 30}) {
    SCOPED_TRACE(std::to_string(lines) + " lines");
    OnTerminal t(25, 80, {"r"}, noAlternate);
    // The line feed comes before the text, so the cursor stays at the end of the last line, where
    // the text form then continues.
    for (int i = 0; i < lines; ++i) t.console.write("\r\nAU line " + std::to_string(i));
    FakeScreen before = t.term->screen();
    // The letter r chooses Retry in both forms, so the answer does not tell which one was used;
    // the snapshot does.
    EXPECT_EQ(t.alert(), 2);
    ASSERT_EQ(t.term->snapshots().size(), 1u);
    const FakeScreen& asked = t.term->snapshots()[0];
    FakeScreen after = t.term->screen();
    EXPECT_FALSE(asked.alternate);
    if (lines >= 16) {
      EXPECT_EQ(asked.text(10, 18, 43), "│ Error DBFNTX/1001  Open error: core.dbf │");
      EXPECT_EQ(after.cells, before.cells);
      EXPECT_EQ(after.cursorRow, before.cursorRow);
      EXPECT_EQ(after.cursorCol, before.cursorCol);
    } else {
      // The question at the cursor: after the last line written, or over the
      // shell's last row from its start.
      std::string last = lines ? "AU line " + std::to_string(lines - 1) : "";
      // No frame corner was drawn where the box would have had its top left one.
      EXPECT_EQ(asked.text(9, 18, 1), before.text(9, 18, 1));
      EXPECT_EQ(after.text(23, 0, static_cast<int>(last.size()) + 39),
                last + "Error DBFNTX/1001  Open error: core.dbf");
      // The r at the end is the echo of the key. The line feed inside the message scrolled the
      // screen once, which puts the first half of the question on row 23.
      EXPECT_EQ(after.text(24, 0, 38), "(DOS Error 2) (Quit, Retry, Default) r");
      for (int r = 0; r < 23; ++r) EXPECT_EQ(after.text(r), before.text(r + 1)) << r;
    }
  }
}

TEST(Alert, WithoutAnAlternateScreenAStopRepaintsTheBoxAndItsScreen) {
  TerminalOptions noAlternate;
  noAlternate.alternateScreen = false;
  // With 30 lines written, the whole screen is the program's own, so the box is allowed here and
  // everything under it can be painted again from the model.
  OnTerminal t(25, 80, {FakeTerminal::kStop, "r"}, noAlternate);
  for (int i = 0; i < 30; ++i) t.console.write("\r\nAU line " + std::to_string(i));
  FakeScreen before = t.term->screen();
  EXPECT_EQ(t.alert(), 2);
  const std::vector<FakeScreen>& shots = t.term->snapshots();
  ASSERT_EQ(shots.size(), 2u);
  EXPECT_EQ(shots[1].cells, shots[0].cells);  // over what the shell wrote meanwhile
  EXPECT_FALSE(shots[1].cursorVisible);
  // What the shell wrote during the stop is gone as well: the rows are repainted as the program
  // last had them, since there is no separate screen to return to.
  EXPECT_EQ(t.term->screen().cells, before.cells);
}

// Four rows are one below the smallest box. The x matches no choice, so it is neither accepted nor
// echoed, and the r after it answers.
TEST(Alert, SmallTerminalUsesTheTextForm) {
  OnTerminal t(4, 40, {"x", "r"});
  EXPECT_EQ(t.alert("Open error\n(DOS Error 2)", {"Quit", "Retry"}), 2);
  FakeScreen s = t.term->screen();
  // Written at the bottom row: the screen scrolled once for the line break.
  EXPECT_EQ(s.text(2, 0, 10), "Open error");
  EXPECT_EQ(s.text(3, 0, 29), "(DOS Error 2) (Quit, Retry) r");
}

// ALERT ---------------------------------------------------------------------------

struct AlertCallCase {
  const char* name;
  std::vector<std::string> args;  // the command line after the program
  Value message, choices, colour;
  // When false, ALERT gives an empty value without asking, and the rows and colours of the case
  // are not looked at.
  bool shown;
  std::vector<std::string> rows;  // texts inside the frame, row by row
  // Colour bytes with the background in the high half and the text colour in the low half.
  uint8_t normal, highlight;
};

void PrintTo(const AlertCallCase& c, std::ostream* os) { *os << c.name; }

class AlertCall : public ::testing::TestWithParam<AlertCallCase> {};

// Goes through a complete Runtime, so the command line, the conversion of the arguments and the
// box are tested together. The box is searched for on the screen, because its place depends on the
// case's text.
TEST_P(AlertCall, LinesChoicesAndColours) {
  const AlertCallCase& c = GetParam();
  FakeTerminal* term = nullptr;
  RuntimeEnvironment env;
  env.args = {"vorlix"};
  env.args.insert(env.args.end(), c.args.begin(), c.args.end());
  // Hides the real environment, so settings on the machine running the test cannot change the
  // result.
  env.getenv = [](const char*) -> const char* { return nullptr; };
  // The runtime owns the driver and with it the terminal. The pointer kept in term is read even
  // when nothing is shown, so it has to be used before rt is destroyed.
  env.driverFactory = [&term](const std::string&) -> std::unique_ptr<TerminalDriver> {
    auto t = std::make_unique<FakeTerminal>(25, 80);
    term = t.get();
    t->script = {"\r"};
    return std::make_unique<TerminalScreenDriver>(std::move(t), 25, 80);
  };
  Runtime rt(env);
  Value result = ALERT(rt, c.message, c.choices, c.colour);
  if (!c.shown) {
    EXPECT_EQ(result.kind, Value::Kind::None);
    EXPECT_TRUE(term->snapshots().empty());
    return;
  }
  EXPECT_EQ(result.kind, Value::Kind::Integer);
  EXPECT_EQ(result.integer, 1);
  ASSERT_EQ(term->snapshots().size(), 1u);
  const FakeScreen& s = term->snapshots()[0];
  // The frame's top-left corner is the first cell in the normal colour.
  int top = -1, left = -1;
  // The break leaves just the inner loop; the test on top ends the outer one. Reading row by row,
  // the first corner met is the frame's top left.
  for (int r = 0; r < 25 && top < 0; ++r)
    for (int col = 0; col < 80; ++col)
      if (s.at(r, col).ch == U'┌') {
        top = r;
        left = col;
        break;
      }
  ASSERT_GE(top, 0);
  EXPECT_EQ(s.at(top, left).colour, c.normal);
  int right = left;
  while (s.at(top, right).ch != U'┐') ++right;
  std::vector<std::string> inside;
  int highlightCells = 0;
  // Ends at the bottom row, whose left cell is a corner and not a side of the frame.
  for (int r = top + 1; s.at(r, left).ch == U'│'; ++r) {
    std::string text = s.text(r, left + 1, right - left - 1);
    // A blank row becomes empty: the search finds nothing and gives npos, which erases the whole
    // text. In the next line npos + 1 wraps to 0, which is harmless on the empty string.
    text.erase(0, text.find_first_not_of(' '));
    text.erase(text.find_last_not_of(' ') + 1);
    inside.push_back(text);
    for (int col = left; col <= right; ++col) highlightCells += s.at(r, col).colour == c.highlight;
  }
  EXPECT_EQ(inside, c.rows);
  // That some cells are highlighted is enough here; which ones is checked by the key tests above.
  EXPECT_GT(highlightCells, 0);
}

Value T(const std::string& s) { return Value::string(s); }

// GR+/B gives 0x1E, bright text 0xE on background 1. Its reverse is 0x61: the text colour becomes
// the background without its bright bit, 0xE to 6, and the old background becomes the text.
// Without a slash the background is 0, so W+ gives 0x0F and 0x70. The four blanks in the row of
// two choices are the highlight blank of each text and two between them.
INSTANTIATE_TEST_SUITE_P(
    Alert, AlertCall,
    ::testing::Values(
        AlertCallCase{"SemicolonsBreakLines",
                      {},
                      T("one;two"),
                      Value::list({T("Quit"), T("Retry")}),
                      Value(),
                      true,
                      {"one", "two", "", "Quit    Retry"},
                      0x4F,
                      0x1F},
        AlertCallCase{"EmptyAndNonTextChoicesAreDropped",
                      {},
                      T("m"),
                      Value::list({T(""), T("   "), Value::number(int64_t{5}), T("Go")}),
                      Value(),
                      true,
                      {"m", "", "Go"},
                      0x4F,
                      0x1F},
        AlertCallCase{"NoChoiceLeftGivesOk",
                      {},
                      T("m"),
                      Value::list({T(" ")}),
                      Value(),
                      true,
                      {"m", "", "Ok"},
                      0x4F,
                      0x1F},
        AlertCallCase{"ColourTextAndItsReverse",
                      {},
                      T("m"),
                      Value(),
                      T("GR+/B"),
                      true,
                      {"m", "", "Ok"},
                      0x1E,
                      0x61},
        AlertCallCase{
            "ColourWithoutSlash", {}, T("m"), Value(), T("W+"), true, {"m", "", "Ok"}, 0x0F, 0x70},
        AlertCallCase{"MessageNotTextShowsNothing",
                      {},
                      Value::number(int64_t{1}),
                      Value(),
                      Value(),
                      false,
                      {},
                      0,
                      0},
        AlertCallCase{
            "NoAlertShowsNothing", {"//NOALERT"}, T("m"), Value(), Value(), false, {}, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorlix

/*
 * Drives the terminal screen driver, the key decoder and the choice of driver at start-up, mostly
 * without a real terminal. An OnTerminal pairs a driver with the in-memory terminal it writes to,
 * so a test can compare what the terminal shows with the driver's screen model. Table tests feed
 * byte strings to decodeKey() and command line or environment settings to Runtime. Two tests use a
 * pseudo-terminal: they put the cursor report into its input before openTerminalDriver() asks for
 * it, and compare the termios settings from before the opening with those after release().
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/codepage.h"
#include "runtime/console_opening.h"
#include "runtime/key_decoding.h"
#include "runtime/runtime.h"
#include "runtime/stream_driver.h"
#include "runtime/terminal_screen_driver.h"
#include "support/fake_terminal.h"
#include "support/program_run.h"

namespace vorlix {
namespace {

using testing::FakeScreen;
using testing::FakeTerminal;

// A driver on an in-memory terminal that the test keeps looking at.
struct OnTerminal {
  // Borrowed: the driver owns the terminal, so this pointer is good only while driver lives.
  FakeTerminal* term;
  std::unique_ptr<TerminalScreenDriver> driver;
  OnTerminal(int rows, int cols, std::vector<std::string> preset = {}, int row = 0, int col = 0,
             bool answers = true) {
    auto t = std::make_unique<FakeTerminal>(rows, cols);
    // Taken before the move below, which leaves t empty.
    term = t.get();
    // The picture, the cursor and the willingness to answer are set before the driver exists,
    // because its constructor already asks for the cursor position.
    term->preset(preset, row, col);
    term->answers = answers;
    driver = std::make_unique<TerminalScreenDriver>(std::move(t), rows, cols);
  }
  void write(const std::string& s) { driver->write(s.data(), s.size()); }
  ScreenModel& model() { return *driver->screen(); }
};

// The terminal shows exactly the model: every cell's glyph and colour.
void expectTerminalShowsModel(OnTerminal& s) {
  // A failed ASSERT in here leaves only this helper; the calling test runs on.
  FakeScreen shown = s.term->screen();
  ScreenModel& m = s.model();
  for (int r = 0; r < m.rows(); ++r)
    for (int c = 0; c < m.cols(); ++c) {
      // The model holds host code page bytes and the terminal Unicode characters, so the byte is
      // converted before the two are compared.
      ASSERT_EQ(shown.at(r, c).ch, hostToUnicode(m.at(r, c).ch)) << "row " << r << " col " << c;
      ASSERT_EQ(shown.at(r, c).colour, m.at(r, c).colour) << "row " << r << " col " << c;
    }
}

TEST(TerminalDriver, StartsAtTheTerminalsCursorAndChangesNothingOnTheScreen) {
  OnTerminal s(5, 20, {"$ ls", "a b c", "$ vorlix"}, 3, 0);
  EXPECT_EQ(s.model().rows(), 5);
  EXPECT_EQ(s.model().cols(), 20);
  // Rows and columns count from 0 here, while the terminal's report counts from 1: a report of 4;1
  // is row 3, column 0.
  EXPECT_EQ(s.model().cursorRow(), 3);
  EXPECT_EQ(s.model().cursorCol(), 0);
  EXPECT_EQ(s.term->sent(), "\x1b[6n");  // the question, and nothing else
  EXPECT_EQ(s.term->screen().text(2, 0, 8), "$ vorlix");
}

TEST(TerminalDriver, WithoutAnAnswerTheCursorIsTakenAsTheBottomRow) {
  OnTerminal s(5, 20, {}, 1, 7, /*answers=*/false);
  // The last of 5 rows is row 4. The preset cursor (1, 7) must not come through, since nothing
  // told the driver about it.
  EXPECT_EQ(s.model().cursorRow(), 4);
  EXPECT_EQ(s.model().cursorCol(), 0);
}

TEST(TerminalDriver, OutputScrollsTheTerminalKeepingWhatWasThereInItsScrollback) {
  OnTerminal s(4, 30, {"before 1", "before 2", "$ vorlix"}, 3, 0);
  // Read after the driver is built, so that the cursor question is not counted.
  int sendsBefore = s.term->sends();
  const int lines = 50;
  int textCells = 0;
  for (int i = 0; i < lines; ++i) {
    std::string line = "AU Line " + std::to_string(i);
    for (char c : line) textCells += c != ' ';  // a blank over a blank needs no sending
    // The break and the text are two calls of write() but may cost only one send: 100 calls, 50
    // sends.
    s.write("\r\n");
    s.write(line);
  }
  expectTerminalShowsModel(s);
  EXPECT_EQ(s.term->screen().text(3, 0, 10), "AU Line 49");
  const auto& back = s.term->scrollback();
  // The cursor starts on the bottom row, so each break pushes one row off the top, and the three
  // preset rows go first, in order. The ASSERT keeps the indexing below within bounds.
  ASSERT_GE(back.size(), 3u);
  EXPECT_EQ(back[0].substr(0, 8), "before 1");
  EXPECT_EQ(back[1].substr(0, 8), "before 2");
  EXPECT_EQ(back[2].substr(0, 8), "$ vorlix");
  // Scrolled, not repainted: only the letters themselves were written, one write a line.
  EXPECT_EQ(s.term->cellsWritten(), textCells);
  EXPECT_EQ(s.term->sends() - sendsBefore, lines);
  EXPECT_EQ(s.term->erases(), 0);
}

TEST(TerminalDriver, BytesShowThroughTheCodePageAndColoursAsTerminalColours) {
  OnTerminal s(3, 40);
  s.driver->setStandardColour(0x1F);
  // The length is given because the text holds a zero byte, which would otherwise end it. The
  // literal is split before the A because A is a hexadecimal digit and would be read as part of
  // \x7f.
  s.write(
      std::string("\x01\t\x00\xb3\xc9\x7f"
                  "A",
                  7));
  s.driver->setStandardColour(0x4E);
  s.write("z");
  FakeScreen shown = s.term->screen();
  // Control bytes draw their code page glyph: the tab is one circle in one cell and not a jump,
  // and the zero byte shows as a blank.
  std::u32string expected = U"\u263A\u25CB \u2502\u2554\u2302Az";
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(shown.at(0, static_cast<int>(i)).ch, expected[i]) << i;
  EXPECT_EQ(shown.at(0, 0).colour, 0x1F);
  // Seven bytes filled columns 0 to 6, so the z stands in column 7. A change of colour must leave
  // the cells already written as they were.
  EXPECT_EQ(shown.at(0, 7).colour, 0x4E);
  expectTerminalShowsModel(s);
}

TEST(TerminalDriver, OnlyChangedCellsAreSent) {
  OnTerminal s(3, 40);
  s.write("hello world");
  int cells = s.term->cellsWritten();
  // Column 6 is the w of "world". After it is written again the cursor is on the o, which the x
  // then replaces: one changed cell.
  s.model().setCursor(0, 6);
  s.write("w");  // the same letter again: the terminal already shows it
  EXPECT_EQ(s.term->cellsWritten(), cells);
  s.write("x");
  EXPECT_EQ(s.term->cellsWritten(), cells + 1);
  expectTerminalShowsModel(s);
}

TEST(TerminalDriver, BlanksTheProgramWritesReplaceWhatWasThereBefore) {
  // The model starts blank but the terminal showed a shell's text.
  OnTerminal s(3, 20, {"old text here"}, 0, 0);
  // The six spaces equal what the model already holds, yet they must be sent, because the terminal
  // shows "ld tex" in those columns. The rest, " here", was not written to and stays, so terminal
  // and model differ there and are not compared.
  s.write("A      B");
  EXPECT_EQ(s.term->screen().text(0, 0, 13), "A      B here");
}

TEST(TerminalDriver, BellAndBackspace) {
  OnTerminal s(3, 20);
  // The bell takes no cell. The backspace moves from column 2 to column 1 without erasing, and the
  // c then replaces the b.
  s.write("ab\a\bc");
  EXPECT_EQ(s.term->bells(), 1);
  EXPECT_EQ(s.term->screen().text(0, 0, 3), "ac ");
  expectTerminalShowsModel(s);
}

TEST(TerminalDriver, ErrorChannelComesAfterTheScreenAndTheModelFollowsIt) {
  OnTerminal s(4, 10, {}, 0, 0);
  s.write("12345");
  // The second break is a bare LF, yet "next" must start in column 0. Its line has 15 characters
  // on a screen 10 wide, so "67890" wraps to row 3.
  std::string text = "\r\nError X\nnext 1234567890";
  // Handle 2 shows on the same terminal, so the model has to move as the terminal does, or later
  // console writes would land in the wrong cells.
  s.driver->errorWrite(2, text.data(), text.size());
  // The terminal wrapped the long line late and returned the carriage on LF.
  FakeScreen shown = s.term->screen();
  EXPECT_EQ(shown.text(0), "12345     ");
  EXPECT_EQ(shown.text(1), "Error X   ");
  EXPECT_EQ(shown.text(2), "next 12345");
  EXPECT_EQ(shown.text(3), "67890     ");
  expectTerminalShowsModel(s);
  // The next console write goes on where the terminal's cursor is.
  s.write("!");
  EXPECT_EQ(s.term->screen().text(3), "67890!    ");
  expectTerminalShowsModel(s);
}

TEST(TerminalDriver, ErrorChannelElsewhereLeavesTheModelAlone) {
  OnTerminal s(4, 10);
  s.write("abc");
  // Handle 7 does not show on this terminal, so neither the cells nor the cursor of the model may
  // move.
  s.driver->errorWrite(7, "elsewhere\n", 10);
  EXPECT_EQ(s.term->channel(7), "elsewhere\n");
  EXPECT_EQ(s.model().cursorCol(), 3);
  expectTerminalShowsModel(s);
}

TEST(TerminalDriver, CursorShapesAndReleaseGiveTheTerminalBack) {
  OnTerminal s(4, 20, {"keep me"}, 2, 0);
  s.driver->setCursorShape(0);
  EXPECT_FALSE(s.term->screen().cursorVisible);
  s.driver->setCursorShape(2);
  EXPECT_TRUE(s.term->screen().cursorVisible);
  EXPECT_EQ(s.term->cursorStyle(), 1);
  s.driver->setCursorShape(1);
  EXPECT_EQ(s.term->cursorStyle(), 0);  // the terminal's own cursor
  s.driver->setMouseReporting(true);
  EXPECT_TRUE(s.term->screen().mouse);
  // The cursor is left hidden and the mouse on, so that release() has both to undo.
  s.driver->setCursorShape(0);
  s.write("xy");
  s.driver->release();
  FakeScreen shown = s.term->screen();
  EXPECT_FALSE(shown.mouse);
  EXPECT_TRUE(shown.cursorVisible);
  EXPECT_TRUE(s.term->givenBack());
  EXPECT_EQ(shown.text(0, 0, 7), "keep me");  // nothing cleared
  EXPECT_EQ(shown.cursorRow, 2);
  // The cursor started at (2, 0) and "xy" moved it two columns; release() leaves it there for
  // whatever writes next.
  EXPECT_EQ(shown.cursorCol, 2);
  EXPECT_EQ(s.term->erases(), 0);
}

// Key decoding ------------------------------------------------------------------

struct KeyCase {
  // Also the end of the test's name, so it must be unique and made of letters, digits and
  // underscores, as GoogleTest demands.
  const char* name;
  std::string bytes;
  // 0 means that the bytes are consumed but give no key.
  int code;
  // How many bytes the key takes from the front; bytes after it belong to the next key.
  size_t used;
  // Counted from 0 and compared only for kMouseLeft.
  int row = -1, col = -1;
};

// GoogleTest finds this by argument type, so it must stay in the namespace of KeyCase. Failures
// then show the name instead of raw bytes.
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class TerminalKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(TerminalKeys, DecodeFromTerminalInput) {
  const KeyCase& c = GetParam();
  // With true no more bytes are to come, so a lone ESC is the Esc key and not the start of a
  // sequence.
  DecodedKey k = decodeKey(c.bytes.data(), c.bytes.size(), true);
  EXPECT_EQ(k.code, c.code);
  EXPECT_EQ(k.used, c.used);
  if (c.code == key::kMouseLeft) {
    EXPECT_EQ(k.row, c.row);
    EXPECT_EQ(k.col, c.col);
  }
}

// Mouse reports count from 1: "27;14" is column 26, row 13. The X10 form adds 32 to each value, so
// column 26 arrives as the byte 33 + 26. The high bit form of Alt is the letter plus 0x80, c
// (0x63) giving 0xE3. Such a byte can also begin a UTF-8 character, so in "\xe4x" it counts as
// Alt+D only because x cannot continue one. Skipped sequences must still report their full length,
// or their tail would be read as typed letters.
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
  // Each of these is the beginning of something longer; 0xC3, for one, is the first byte of a
  // two-byte UTF-8 character.
  for (std::string bytes : {"\x1b", "\x1b[", "\x1b[1;", "\x1b[<0;2", "\x1b[M ", "\xc3"}) {
    EXPECT_EQ(decodeKey(bytes.data(), bytes.size(), false).code, DecodedKey::kNeedMore)
        << bytes.size() << " bytes";
    // At least one byte must go even when the rest never comes, or a caller would meet the same
    // bytes again and make no progress.
    EXPECT_GT(decodeKey(bytes.data(), bytes.size(), true).used, 0u);
  }
}

TEST(TerminalDriver, KeysArriveThroughTheDriver) {
  OnTerminal s(4, 20);
  // One burst per wait: ESC alone is Esc (after the short wait), ESC c in one
  // burst is Alt+C, a sequence cut across bursts is still one key.
  s.term->script = {"\x1b",
                    "\x1b"
                    "c",
                    "\x1b[<0;5;2M", "r"};
  EXPECT_EQ(s.driver->readKey(-1), key::kEsc);
  EXPECT_EQ(s.driver->readKey(-1), key::kAltC);
  EXPECT_EQ(s.driver->readKey(-1), key::kMouseLeft);
  int row = 0, col = 0;
  s.driver->lastMouse(row, col);
  // The report said column 5, row 2, counted from 1.
  EXPECT_EQ(row, 1);
  EXPECT_EQ(col, 4);
  EXPECT_EQ(s.driver->pollKey(), 0);  // nothing pending: a poll does not wait
  EXPECT_EQ(s.driver->readKey(-1), 'r');
  EXPECT_EQ(s.driver->readKey(-1), 0);  // input ended
}

TEST(TerminalDriver, KeysTypedBeforeTheCursorAnswerAreKept) {
  // The answer arrives after a key typed early.
  struct Typed : TerminalIO {
    // The q comes before the report 3;5, which stands for row 2, column 4.
    std::string input = "q\x1b[3;5R";
    void send(const char*, size_t) override {}
    // Hands out each byte once, in order, at most n at a time, then -1. It does not wait, so the
    // time limit is ignored.
    int receive(char* p, size_t n, int) override {
      size_t k = std::min(n, input.size());
      input.copy(p, k);
      input.erase(0, k);
      return k ? static_cast<int>(k) : -1;
    }
    bool writeChannel(int, const char*, size_t) override { return false; }
  };
  TerminalScreenDriver driver(std::make_unique<Typed>(), 4, 20);
  EXPECT_EQ(driver.screen()->cursorRow(), 2);
  EXPECT_EQ(driver.screen()->cursorCol(), 4);
  // The constructor had to read past the q to find the report, so it must have kept the key for
  // later.
  EXPECT_EQ(driver.readKey(-1), 'q');
}

TEST(TerminalDriver, KeysFromAnotherStreamLeaveTheTerminalsInputAloneAndEnd) {
  OnTerminal s(4, 20);
  // Set after the driver is built, so the cursor answer still came from the terminal itself.
  s.term->separateKeys = true;
  s.term->script = {"q"};  // typed at the terminal, which is not the keyboard
  s.term->keys = {"\x1b[C", "r"};
  EXPECT_EQ(s.driver->readKey(-1), key::kRight);
  EXPECT_EQ(s.driver->readKey(-1), 'r');
  // Handing out the last key does not yet count as the end; only the next read, which finds
  // nothing, does.
  EXPECT_FALSE(s.driver->inputEnded());
  EXPECT_EQ(s.driver->readKey(-1), 0);
  EXPECT_TRUE(s.driver->inputEnded());
  EXPECT_EQ(s.driver->readKey(-1), 0);
  // The q is still in the script: the terminal's input was not read for keys.
  EXPECT_EQ(s.term->script.size(), 1u);
}

TEST(TerminalDriver, ContinuedWithoutADialogTheOutputGoesOnWhereTheShellLeftTheCursor) {
  OnTerminal s(6, 30, {"$ vorlix"}, 1, 0);
  s.write("\r\nAU one");
  s.term->stopNow();
  s.write("\r\nAU two");
  // By the time the second write is through, the terminal has been taken back exactly once.
  EXPECT_EQ(s.term->retakes(), 1);
  const FakeScreen& shell = s.term->whenContinued();
  FakeScreen shown = s.term->screen();
  EXPECT_EQ(shell.cursorCol, 0);
  // The loop below relies on this: from the bottom row the line break scrolls by exactly one, so
  // row r now shows what was row r + 1.
  ASSERT_EQ(shell.cursorRow, 5);
  // What the shell wrote stays; the line goes below it, as on a terminal
  // taken over at the start.
  for (int r = 0; r < 5; ++r) EXPECT_EQ(shown.text(r), shell.text(r + 1)) << r;
  EXPECT_EQ(shown.text(5, 0, 7), "AU two ");
  EXPECT_EQ(shown.text(1, 0, 13), "[1]+  Stopped");
  EXPECT_EQ(s.model().cursorRow(), 5);
  EXPECT_EQ(s.model().cursorCol(), 6);
}

// The platform layer on a real pseudo-terminal.
TEST(TerminalPty, TakesOverARealTerminalAndGivesItBack) {
  // O_NOCTTY keeps the pair from becoming the controlling terminal of the test process.
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  // The slave side can be opened only after grantpt() and unlockpt().
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  struct winsize ws = {};
  ws.ws_row = 30;
  ws.ws_col = 100;
  // The size must be set before the driver is opened, since the model takes its 30 rows and 100
  // columns from it.
  ASSERT_EQ(ioctl(master, TIOCSWINSZ, &ws), 0);
  struct termios before {};
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  // The terminal's answer to the cursor question, already waiting.
  ASSERT_EQ(write(master, "\x1b[5;7R", 6), 6);

  // The report has been waiting since before the switch to raw mode, so that switch must not
  // discard pending input. 5;7 becomes row 4, column 6.
  TerminalOpening opening = openTerminalDriver(slave, slave, "xterm");
  ASSERT_TRUE(opening.driver) << opening.failure;
  ScreenModel* model = opening.driver->screen();
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->rows(), 30);
  EXPECT_EQ(model->cols(), 100);
  EXPECT_EQ(model->cursorRow(), 4);
  EXPECT_EQ(model->cursorCol(), 6);
  struct termios raw {};
  ASSERT_EQ(tcgetattr(slave, &raw), 0);
  EXPECT_FALSE(raw.c_lflag & ECHO);
  // Without line mode a key arrives at once and not only after Enter.
  EXPECT_FALSE(raw.c_lflag & ICANON);
  EXPECT_TRUE(raw.c_lflag & ISIG);    // Ctrl+C stays the break signal, Ctrl+Z the stop
  EXPECT_TRUE(raw.c_lflag & NOFLSH);  // and neither throws away output on its way
  EXPECT_NE(raw.c_cc[VSUSP], _POSIX_VDISABLE);
  // Output processing stays on, so that a bare LF can still return the carriage.
  EXPECT_TRUE(raw.c_oflag & OPOST);

  // A key typed at the terminal.
  ASSERT_EQ(write(master, "r", 1), 1);
  // The limit lets the test fail instead of hanging when the key does not arrive.
  EXPECT_EQ(opening.driver->readKey(2000), 'r');
  opening.driver->write("hi", 2);
  std::string shown;
  char buf[256];
  struct pollfd pfd = {master, POLLIN, 0};
  // The output may come in pieces, so it is gathered until "hi" is in it, two seconds pass in
  // silence or the reading ends.
  while (shown.find("hi") == std::string::npos && poll(&pfd, 1, 2000) > 0) {
    ssize_t got = read(master, buf, sizeof buf);
    if (got <= 0) break;
    shown.append(buf, static_cast<size_t>(got));
  }
  EXPECT_NE(shown.find("\x1b[6n"), std::string::npos);
  EXPECT_NE(shown.find("hi"), std::string::npos);
  EXPECT_EQ(shown.find("\x1b[2J"), std::string::npos);  // never a clear

  opening.driver->release();
  struct termios after {};
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_cc[VSUSP], before.c_cc[VSUSP]);
  // The driver goes before the descriptors it was opened on, so that its destructor cannot meet a
  // closed one.
  opening.driver.reset();
  close(slave);
  close(master);
}

TEST(TerminalPty, KeysFromAPipeWhileTheTerminalIsHeld) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  struct termios before {};
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  int keys[2];
  ASSERT_EQ(pipe(keys), 0);
  // The answer to the cursor question comes from the terminal, a key typed
  // there too; the keys come from the pipe.
  static const char kTyped[] = "x\x1b[3;9R";
  // The terminating zero of the literal is left out. 3;9 is row 2, column 8.
  ASSERT_EQ(write(master, kTyped, sizeof kTyped - 1), static_cast<ssize_t>(sizeof kTyped - 1));
  TerminalOpening opening = openTerminalDriver(keys[0], slave, "xterm");
  ASSERT_TRUE(opening.driver) << opening.failure;
  EXPECT_EQ(opening.driver->screen()->cursorRow(), 2);
  EXPECT_EQ(opening.driver->screen()->cursorCol(), 8);
  struct termios raw {};
  ASSERT_EQ(tcgetattr(slave, &raw), 0);
  EXPECT_FALSE(raw.c_lflag & ECHO);  // nothing typed there shows in the picture
  EXPECT_FALSE(raw.c_lflag & ICANON);
  ASSERT_EQ(write(keys[1], "d", 1), 1);
  // The x typed at the terminal came earlier but must not be taken for a key.
  EXPECT_EQ(opening.driver->readKey(-1), 'd');
  // This is the only write end, so closing it gives the reader end of file.
  close(keys[1]);
  EXPECT_EQ(opening.driver->readKey(-1), 0);
  EXPECT_TRUE(opening.driver->inputEnded());
  opening.driver->release();
  struct termios after {};
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  opening.driver.reset();
  close(keys[0]);
  close(slave);
  close(master);
}

TEST(TerminalPty, ATerminalThatCannotAddressTheCursorIsLeftToTheStreamDriver) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  struct termios before {};
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  // The null pointer stands for an unset TERM; the cast gives the list one element type.
  for (const char* term : {"dumb", "", static_cast<const char*>(nullptr)}) {
    TerminalOpening opening = openTerminalDriver(slave, slave, term);
    EXPECT_FALSE(opening.driver) << (term ? term : "no TERM");
    // No driver and an empty failure text together mean that this driver does not apply, which is
    // not reported as an error.
    EXPECT_EQ(opening.failure, "");
  }
  struct termios after {};
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  struct pollfd pfd = {master, POLLIN, 0};
  // A zero time limit only looks at what is there already.
  EXPECT_EQ(poll(&pfd, 1, 0), 0);  // not even the cursor question was sent
  close(slave);
  close(master);
}

TEST(TerminalPty, OutputThatIsNoTerminalLeavesTheStreamDriverToIt) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The terminal type alone does not decide: the output is a pipe, so "xterm" changes nothing.
  TerminalOpening opening = openTerminalDriver(fds[0], fds[1], "xterm");
  EXPECT_FALSE(opening.driver);
  EXPECT_EQ(opening.failure, "");
  close(fds[0]);
  close(fds[1]);
}

// Driver choice -------------------------------------------------------------------

struct ChoiceCase {
  const char* name;
  std::vector<std::string> args;
  // Null when the variable is not set.
  const char* qxGt;
  std::vector<std::string> refused;  // drivers that do not start
  std::vector<std::string> asked;    // the names tried, in order
  std::string started;
};

void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

// The factory keeps a reference to asked, so that vector must outlive the environment and the
// Runtime made from it.
RuntimeEnvironment choiceEnvironment(const ChoiceCase& c, std::vector<std::string>& asked) {
  RuntimeEnvironment env;
  env.args = {"vorlix"};
  env.args.insert(env.args.end(), c.args.begin(), c.args.end());
  const char* qx = c.qxGt;
  env.getenv = [qx](const char* name) -> const char* {
    // Every other variable reads as unset, so the settings of the machine running the tests cannot
    // change the result.
    return std::string(name) == "QX_GT" ? qx : nullptr;
  };
  std::vector<std::string> refused = c.refused;
  env.driverFactory = [&asked,
                       refused](const std::string& name) -> std::unique_ptr<TerminalDriver> {
    // Recorded before the refusal, so asked also lists the drivers that did not start.
    asked.push_back(name);
    for (const std::string& r : refused)
      if (r == name) return nullptr;
    if (name == "NUL") return makeNulDriver();
    // A real screen driver on an in-memory terminal, so the choice can be tested with no terminal
    // present.
    return std::make_unique<TerminalScreenDriver>(std::make_unique<FakeTerminal>(25, 80), 25, 80);
  };
  return env;
}

class TerminalDriverChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(TerminalDriverChoice, SwitchThenEnvironmentThenWinThenNul) {
  const ChoiceCase& c = GetParam();
  std::vector<std::string> asked;
  Runtime rt(choiceEnvironment(c, asked));
  // The choice is made while the Runtime is constructed, so the list is complete here.
  EXPECT_EQ(asked, c.asked);
  EXPECT_EQ(rt.console->driver().name(), c.started);
  // The box form of the dialog exactly where there is a screen for it.
  EXPECT_EQ(static_cast<bool>(rt.console->boxAlert), c.started == "WIN");
}

// Names match in any case, NULL counts as NUL, and a leading "gt" is dropped, so "gtwin" asks for
// WIN. An unknown name such as CURSES never reaches the factory; the next source, here QX_GT,
// decides. A refused driver gives way to the other one: WIN to NUL, and a named NUL to WIN.
INSTANTIATE_TEST_SUITE_P(
    Terminal, TerminalDriverChoice,
    ::testing::Values(
        ChoiceCase{"DefaultIsWin", {}, nullptr, {}, {"WIN"}, "WIN"},
        ChoiceCase{"SwitchNull", {"//GT:NULL"}, nullptr, {}, {"NUL"}, "NUL"},
        ChoiceCase{"SwitchInAnyCase", {"//gt:nul"}, nullptr, {}, {"NUL"}, "NUL"},
        ChoiceCase{"EnvironmentWithPrefix", {}, "gtwin", {}, {"WIN"}, "WIN"},
        ChoiceCase{"EnvironmentNul", {}, "NUL", {}, {"NUL"}, "NUL"},
        ChoiceCase{"SwitchBeforeEnvironment", {"//GT:WIN"}, "NUL", {}, {"WIN"}, "WIN"},
        ChoiceCase{"UnknownSwitchValueIsPassedOver", {"//GT:CURSES"}, "NUL", {}, {"NUL"}, "NUL"},
        ChoiceCase{"WinRefusedFallsToNul", {}, nullptr, {"WIN"}, {"WIN", "NUL"}, "NUL"},
        ChoiceCase{
            "NamedRefusedFallsToWin", {"//GT:NUL"}, nullptr, {"NUL"}, {"NUL", "WIN"}, "WIN"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TerminalDriverChoiceDeathTest, NoDriverStartingIsUnrecoverable9995) {
  // In this style the child process starts the test program anew and runs this test from its
  // beginning up to the statement, instead of only forking.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string dir = testing::makeScratchDir("no-driver");
  // Both drivers refuse, so there is nothing left to fall back to.
  ChoiceCase none{"None", {}, nullptr, {"WIN", "NUL"}, {}, ""};
  // The child changes to the scratch directory first, so files it leaves land there. Code 3 keeps
  // a failed chdir() apart from the expected exit code 1.
  EXPECT_EXIT(
      {
        if (chdir(dir.c_str()) != 0) _exit(3);
        std::vector<std::string> asked;
        Runtime rt(choiceEnvironment(none, asked));
      },
      ::testing::ExitedWithCode(1), "Unrecoverable error 9995: ");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vorlix

#include "runtime/console/terminal_screen_driver.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/codepage.h"
#include "runtime/console/stream_driver.h"
#include "runtime/runtime.h"
#include "support/fake_clock.h"
#include "support/fake_terminal.h"
#include "support/program_run.h"

namespace vorlix {
namespace {

using testing::FakeClock;
using testing::FakeScreen;
using testing::FakeTerminal;

// A driver on an in-memory terminal that the test keeps looking at.
struct OnTerminal {
  FakeTerminal* term;
  std::unique_ptr<TerminalScreenDriver> driver;
  OnTerminal(int rows, int cols, std::vector<std::string> preset = {}, int row = 0, int col = 0,
             bool answers = true, MonotonicClock& clock = testing::slowWriterClock()) {
    auto t = std::make_unique<FakeTerminal>(rows, cols);
    term = t.get();
    term->preset(preset, row, col);
    term->answers = answers;
    driver =
        std::make_unique<TerminalScreenDriver>(std::move(t), rows, cols, TerminalOptions{}, clock);
  }
  void write(const std::string& s) { driver->write(s.data(), s.size()); }
  ScreenModel& model() { return *driver->screen(); }
};

// The terminal shows exactly the model: every cell's glyph and colour.
void expectTerminalShowsModel(OnTerminal& s) {
  FakeScreen shown = s.term->screen();
  ScreenModel& m = s.model();
  for (int r = 0; r < m.rows(); ++r)
    for (int c = 0; c < m.cols(); ++c) {
      ASSERT_EQ(shown.at(r, c).ch, hostToUnicode(m.at(r, c).ch)) << "row " << r << " col " << c;
      ASSERT_EQ(shown.at(r, c).colour, m.at(r, c).colour) << "row " << r << " col " << c;
    }
}

TEST(TerminalDriver, StartsAtTheTerminalsCursorAndChangesNothingOnTheScreen) {
  OnTerminal s(5, 20, {"$ ls", "a b c", "$ vorlix"}, 3, 0);
  EXPECT_EQ(s.model().rows(), 5);
  EXPECT_EQ(s.model().cols(), 20);
  EXPECT_EQ(s.model().cursorRow(), 3);
  EXPECT_EQ(s.model().cursorCol(), 0);
  EXPECT_EQ(s.term->sent(), "\x1b[6n");  // the question, and nothing else
  EXPECT_EQ(s.term->screen().text(2, 0, 8), "$ vorlix");
}

TEST(TerminalDriver, WithoutAnAnswerTheCursorIsTakenAsTheBottomRow) {
  OnTerminal s(5, 20, {}, 1, 7, /*answers=*/false);
  EXPECT_EQ(s.model().cursorRow(), 4);
  EXPECT_EQ(s.model().cursorCol(), 0);
}

TEST(TerminalDriver, OutputScrollsTheTerminalKeepingWhatWasThereInItsScrollback) {
  OnTerminal s(4, 30, {"before 1", "before 2", "$ vorlix"}, 3, 0);
  int sendsBefore = s.term->sends();
  const int lines = 50;
  int textCells = 0;
  for (int i = 0; i < lines; ++i) {
    std::string line = "AU Line " + std::to_string(i);
    for (char c : line) textCells += c != ' ';  // a blank over a blank needs no sending
    s.write("\r\n");
    s.write(line);
  }
  expectTerminalShowsModel(s);
  EXPECT_EQ(s.term->screen().text(3, 0, 10), "AU Line 49");
  const auto& back = s.term->scrollback();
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
  s.write(
      std::string("\x01\t\x00\xb3\xc9\x7f"
                  "A",
                  7));
  s.driver->setStandardColour(0x4E);
  s.write("z");
  FakeScreen shown = s.term->screen();
  std::u32string expected = U"\u263A\u25CB \u2502\u2554\u2302Az";
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(shown.at(0, static_cast<int>(i)).ch, expected[i]) << i;
  EXPECT_EQ(shown.at(0, 0).colour, 0x1F);
  EXPECT_EQ(shown.at(0, 7).colour, 0x4E);
  expectTerminalShowsModel(s);
}

TEST(TerminalDriver, OnlyChangedCellsAreSent) {
  OnTerminal s(3, 40);
  s.write("hello world");
  int cells = s.term->cellsWritten();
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
  s.write("A      B");
  EXPECT_EQ(s.term->screen().text(0, 0, 13), "A      B here");
}

TEST(TerminalDriver, BellAndBackspace) {
  OnTerminal s(3, 20);
  s.write("ab\a\bc");
  EXPECT_EQ(s.term->bells(), 1);
  EXPECT_EQ(s.term->screen().text(0, 0, 3), "ac ");
  expectTerminalShowsModel(s);
}

TEST(TerminalDriver, ErrorChannelComesAfterTheScreenAndTheModelFollowsIt) {
  OnTerminal s(4, 10, {}, 0, 0);
  s.write("12345");
  std::string text = "\r\nError X\nnext 1234567890";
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
  s.driver->setCursorShape(0);
  s.write("xy");
  s.driver->release();
  FakeScreen shown = s.term->screen();
  EXPECT_FALSE(shown.mouse);
  EXPECT_TRUE(shown.cursorVisible);
  EXPECT_TRUE(s.term->givenBack());
  EXPECT_EQ(shown.text(0, 0, 7), "keep me");  // nothing cleared
  EXPECT_EQ(shown.text(2, 0, 3), "xy ");
  // The cursor left after "xy": the shell's prompt comes on a line of its own.
  EXPECT_EQ(shown.cursorRow, 3);
  EXPECT_EQ(shown.cursorCol, 0);
  EXPECT_EQ(s.term->erases(), 0);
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
  EXPECT_EQ(row, 1);
  EXPECT_EQ(col, 4);
  EXPECT_EQ(s.driver->pollKey(), 0);  // nothing pending: a poll does not wait
  EXPECT_EQ(s.driver->readKey(-1), 'r');
  EXPECT_EQ(s.driver->readKey(-1), 0);  // input ended
}

TEST(TerminalDriver, KeysTypedBeforeTheCursorAnswerAreKept) {
  // The answer arrives after a key typed early.
  struct Typed : TerminalIO {
    std::string input = "q\x1b[3;5R";
    void send(const char*, size_t) override {}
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
  EXPECT_EQ(driver.readKey(-1), 'q');
}

TEST(TerminalDriver, KeysFromAnotherStreamLeaveTheTerminalsInputAloneAndEnd) {
  OnTerminal s(4, 20);
  s.term->separateKeys = true;
  s.term->script = {"q"};  // typed at the terminal, which is not the keyboard
  s.term->keys = {"\x1b[C", "r"};
  EXPECT_EQ(s.driver->readKey(-1), key::kRight);
  EXPECT_EQ(s.driver->readKey(-1), 'r');
  EXPECT_FALSE(s.driver->inputEnded());
  EXPECT_EQ(s.driver->readKey(-1), 0);
  EXPECT_TRUE(s.driver->inputEnded());
  EXPECT_EQ(s.driver->readKey(-1), 0);
  EXPECT_EQ(s.term->script.size(), 1u);
}

TEST(TerminalDriver, ContinuedWithoutADialogTheOutputGoesOnWhereTheShellLeftTheCursor) {
  OnTerminal s(6, 30, {"$ vorlix"}, 1, 0);
  s.write("\r\nAU one");
  s.term->stopNow();
  s.write("\r\nAU two");
  EXPECT_EQ(s.term->retakes(), 1);
  const FakeScreen& shell = s.term->whenContinued();
  FakeScreen shown = s.term->screen();
  EXPECT_EQ(shell.cursorCol, 0);
  ASSERT_EQ(shell.cursorRow, 5);
  // What the shell wrote stays; the line goes below it, as on a terminal
  // taken over at the start.
  for (int r = 0; r < 5; ++r) EXPECT_EQ(shown.text(r), shell.text(r + 1)) << r;
  EXPECT_EQ(shown.text(5, 0, 7), "AU two ");
  EXPECT_EQ(shown.text(1, 0, 13), "[1]+  Stopped");
  EXPECT_EQ(s.model().cursorRow(), 5);
  EXPECT_EQ(s.model().cursorCol(), 6);
}

// The pace of the screen --------------------------------------------------------

constexpr int64_t kFrame = ScreenRenderer::kFrameMicros;

// QOUT's two writes for one line.
void line(OnTerminal& s, const std::string& text) {
  s.write("\r\n");
  s.write(text);
}

TEST(TerminalPace, FastOutputIsOneUpdateAFrameAndTheScrollbackTakesFinishedRowsInOrder) {
  FakeClock clock;  // stands still unless advanced
  OnTerminal s(5, 30, {"$ one", "$ two", "$ vorlix"}, 3, 0, true, clock);
  const int sendsBefore = s.term->sends();
  int n = 0;
  for (int frame = 0; frame < 4; ++frame) {
    for (int i = 0; i < 100; ++i) {
      line(s, "AU Line " + std::to_string(n++));
    }
    clock.advance(kFrame);
  }
  // The first line at once, then one update for every frame that came due.
  EXPECT_EQ(s.term->sends() - sendsBefore, 4);
  line(s, "AU last");
  EXPECT_EQ(s.term->sends() - sendsBefore, 5);
  expectTerminalShowsModel(s);
  // What was there before, then whole rows of the output, each later than
  // the one before.
  const auto& back = s.term->scrollback();
  ASSERT_GE(back.size(), 3u);
  EXPECT_EQ(back[0].substr(0, 5), "$ one");
  EXPECT_EQ(back[1].substr(0, 5), "$ two");
  EXPECT_EQ(back[2].substr(0, 8), "$ vorlix");
  int last = -1;
  for (size_t i = 3; i < back.size(); ++i) {
    if (back[i].find_first_not_of(' ') == std::string::npos) {
      EXPECT_EQ(i, 3u) << "only the row the cursor started on is blank";
      continue;
    }
    ASSERT_EQ(back[i].substr(0, 8), "AU Line ") << back[i];
    int k = std::stoi(back[i].substr(8));
    EXPECT_GT(k, last) << back[i];
    last = k;
  }
  EXPECT_EQ(s.term->erases(), 0);
}

// Whatever the pace, the screen is up to date before the program waits, asks,
// reports or ends.
struct UpToDateCase {
  const char* name;
  std::function<void(TerminalScreenDriver&, FakeClock&)> act;
};

void PrintTo(const UpToDateCase& c, std::ostream* os) { *os << c.name; }

class TerminalUpToDate : public ::testing::TestWithParam<UpToDateCase> {};

TEST_P(TerminalUpToDate, BeforeTheProgramWaitsOrEnds) {
  FakeClock clock;
  OnTerminal s(6, 30, {}, 0, 0, true, clock);
  line(s, "shown at once");
  line(s, "held for the frame");
  EXPECT_EQ(s.term->screen().text(1, 0, 13), "shown at once");
  EXPECT_EQ(s.term->screen().text(2, 0, 18), std::string(18, ' '));
  GetParam().act(*s.driver, clock);
  EXPECT_EQ(s.term->screen().text(2, 0, 18), "held for the frame");
}

INSTANTIATE_TEST_SUITE_P(
    Terminal, TerminalUpToDate,
    ::testing::Values(
        UpToDateCase{"KeyAwaited", [](TerminalScreenDriver& d, FakeClock&) { d.readKey(0); }},
        UpToDateCase{"Flushed", [](TerminalScreenDriver& d, FakeClock&) { d.flush(); }},
        UpToDateCase{"ErrorChannel",
                     [](TerminalScreenDriver& d, FakeClock&) { d.errorWrite(7, "x", 1); }},
        // The screen under the dialog's alternate screen, as it comes back.
        UpToDateCase{"DialogOpens",
                     [](TerminalScreenDriver& d, FakeClock&) {
                       d.openOverlay();
                       d.closeOverlay();
                     }},
        UpToDateCase{"Bell", [](TerminalScreenDriver& d, FakeClock&) { d.write("\a", 1); }},
        UpToDateCase{"Released", [](TerminalScreenDriver& d, FakeClock&) { d.release(); }},
        // A poll waits for nothing: it brings the screen up to date only
        // once an update is due, also while nothing is written.
        UpToDateCase{"PollOnceAFrameIsDue",
                     [](TerminalScreenDriver& d, FakeClock& clock) {
                       d.pollKey();
                       EXPECT_EQ(d.screen()->changed(), true);
                       clock.advance(kFrame);
                       d.pollKey();
                     }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TerminalPace, RowsNotShownAtAStopComeBelowTheShellsLines) {
  FakeClock clock;
  OnTerminal s(8, 30, {"$ vorlix"}, 1, 0, true, clock);
  line(s, "AU one");
  line(s, "AU two");
  line(s, "AU three");
  s.term->stopNow();  // the terminal showed "AU one" only
  line(s, "AU four");
  s.driver->flush();
  const FakeScreen& shell = s.term->whenContinued();
  FakeScreen shown = s.term->screen();
  ASSERT_EQ(shell.cursorRow, 6);
  EXPECT_EQ(shell.text(2, 0, 6), "AU one");
  // The shell's lines stay; the rows it never saw, then the new one, below them.
  for (int r = 0; r < 5; ++r) EXPECT_EQ(shown.text(r), shell.text(r + 1)) << r;
  EXPECT_EQ(shown.text(5, 0, 7), "AU two ");
  EXPECT_EQ(shown.text(6, 0, 9), "AU three ");
  EXPECT_EQ(shown.text(7, 0, 8), "AU four ");
  EXPECT_EQ(shown.cursorRow, 7);
  EXPECT_EQ(shown.cursorCol, 7);
}

// Driver choice -------------------------------------------------------------------

struct ChoiceCase {
  const char* name;
  std::vector<std::string> args;
  const char* qxGt;
  std::vector<std::string> refused;  // drivers that do not start
  std::vector<std::string> asked;    // the names tried, in order
  std::string started;
};

void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

RuntimeEnvironment choiceEnvironment(const ChoiceCase& c, std::vector<std::string>& asked) {
  RuntimeEnvironment env;
  env.args = {"vorlix"};
  env.args.insert(env.args.end(), c.args.begin(), c.args.end());
  const char* qx = c.qxGt;
  env.getenv = [qx](const char* name) -> const char* {
    return std::string(name) == "QX_GT" ? qx : nullptr;
  };
  std::vector<std::string> refused = c.refused;
  env.driverFactory = [&asked,
                       refused](const std::string& name) -> std::unique_ptr<TerminalDriver> {
    asked.push_back(name);
    for (const std::string& r : refused)
      if (r == name) return nullptr;
    if (name == "NUL") return makeNulDriver();
    return std::make_unique<TerminalScreenDriver>(std::make_unique<FakeTerminal>(25, 80), 25, 80);
  };
  return env;
}

class TerminalDriverChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(TerminalDriverChoice, SwitchThenEnvironmentThenWinThenNul) {
  const ChoiceCase& c = GetParam();
  std::vector<std::string> asked;
  Runtime rt(choiceEnvironment(c, asked));
  EXPECT_EQ(asked, c.asked);
  EXPECT_EQ(rt.console->driver().name(), c.started);
  // The box form of the dialog exactly where there is a screen for it.
  EXPECT_EQ(static_cast<bool>(rt.console->boxAlert), c.started == "WIN");
}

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
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string dir = testing::makeScratchDir("no-driver");
  ChoiceCase none{"None", {}, nullptr, {"WIN", "NUL"}, {}, ""};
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

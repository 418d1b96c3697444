// The console driver over the Windows console buffer on a real console:
// wine's, in a terminal of 80x25 under tmux (tests/windows/console_under_tmux.sh starts it there
// and plays the user: it types keys and reads the terminal's screen). The cells are read back from
// the console with ReadConsoleOutputW.
//
// The program writes its own report into the file VORLIX_CONSOLE_LOG (the
// console is under test), and says in the file VORLIX_CONSOLE_STATE when it
// waits for the user; without them the tests that need a user are skipped.
#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/codepage.h"
#include "platform/break_event.h"
#include "platform/windows/break_event_windows.h"
#include "platform/windows/console_buffer_windows.h"
#include "runtime/console/console_buffer_driver.h"
#include "runtime/console/screen_model.h"
#include "support/fake_clock.h"

namespace vorlix {
namespace {

constexpr int kRows = 25, kCols = 80;

HANDLE openConsole(const wchar_t* name) {
  return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING, 0, nullptr);
}

bool haveConsole() {
  HANDLE h = openConsole(L"CONOUT$");
  if (h == INVALID_HANDLE_VALUE) return false;
  CONSOLE_SCREEN_BUFFER_INFO info;
  bool ok =
      GetConsoleScreenBufferInfo(h, &info) && info.dwSize.X == kCols && info.dwSize.Y == kRows;
  CloseHandle(h);
  return ok;
}

const char* stateFile() { return std::getenv("VORLIX_CONSOLE_STATE"); }

// Tells the user (the script) what the program waits for.
void waitingFor(const char* what) {
  std::FILE* f = std::fopen(stateFile(), "ab");
  if (!f) return;
  std::fprintf(f, "%s\n", what);
  std::fclose(f);
}

CHAR_INFO charInfo(wchar_t c, WORD attributes) {
  CHAR_INFO ci;
  ci.Char.UnicodeChar = c;
  ci.Attributes = attributes;
  return ci;
}

class WindowsConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!haveConsole()) GTEST_SKIP() << "no console of 80x25 (run under tools/build-windows.sh)";
    out_ = openConsole(L"CONOUT$");
    in_ = openConsole(L"CONIN$");
    FlushConsoleInputBuffer(in_);
  }
  void TearDown() override {
    driver_.reset();
    if (out_ != INVALID_HANDLE_VALUE && out_) CloseHandle(out_);
    if (in_ != INVALID_HANDLE_VALUE && in_) CloseHandle(in_);
  }

  // Row r of the console: its text in `rows[r]`, in `attributes`; the rest blank.
  void paint(const std::vector<std::wstring>& rows, WORD attributes) {
    std::vector<CHAR_INFO> cells(kRows * kCols, charInfo(L' ', attributes));
    for (size_t r = 0; r < rows.size() && r < kRows; ++r)
      for (size_t c = 0; c < rows[r].size() && c < kCols; ++c)
        cells[r * kCols + c] = charInfo(rows[r][c], attributes);
    put(cells);
  }
  void put(const std::vector<CHAR_INFO>& cells) {
    SMALL_RECT all = {0, 0, kCols - 1, kRows - 1};
    ASSERT_TRUE(WriteConsoleOutputW(out_, cells.data(), COORD{kCols, kRows}, COORD{0, 0}, &all));
  }
  std::vector<CHAR_INFO> console() {
    std::vector<CHAR_INFO> cells(kRows * kCols);
    SMALL_RECT all = {0, 0, kCols - 1, kRows - 1};
    ReadConsoleOutputW(out_, cells.data(), COORD{kCols, kRows}, COORD{0, 0}, &all);
    return cells;
  }
  CHAR_INFO at(int row, int col) { return console()[static_cast<size_t>(row * kCols + col)]; }
  std::wstring text(int row, int col, int n) {
    std::vector<CHAR_INFO> cells = console();
    std::wstring s;
    for (int c = col; c < col + n; ++c)
      s += cells[static_cast<size_t>(row * kCols + c)].Char.UnicodeChar;
    return s;
  }
  COORD cursor() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    GetConsoleScreenBufferInfo(out_, &info);
    return info.dwCursorPosition;
  }
  void start() {
    std::unique_ptr<ConsoleBuffer> buffer =
        openWindowsConsoleBuffer(openConsole(L"CONOUT$"), openConsole(L"CONIN$"), true);
    ASSERT_TRUE(buffer);
    // Every write a frame after the one before: the console is looked at after each.
    driver_ = std::make_unique<ConsoleBufferDriver>(std::move(buffer), testing::slowWriterClock());
    ASSERT_TRUE(driver_->ok());
  }
  // Every cell of the model is what the console shows.
  void expectModelIsConsole() {
    std::vector<CHAR_INFO> cells = console();
    ScreenModel& m = *driver_->screen();
    int wrong = 0;
    for (int r = 0; r < kRows; ++r)
      for (int c = 0; c < kCols; ++c) {
        const CHAR_INFO& ci = cells[static_cast<size_t>(r * kCols + c)];
        Cell want{hostByteOf(ci.Char.UnicodeChar), static_cast<uint8_t>(ci.Attributes)};
        if (!(m.at(r, c) == want) && wrong++ < 5)
          ADD_FAILURE() << "cell " << r << "," << c << ": model " << int(m.at(r, c).ch) << "/"
                        << int(m.at(r, c).colour) << ", console " << int(want.ch) << "/"
                        << int(want.colour);
      }
    COORD cur = cursor();
    EXPECT_EQ(cur.Y, m.cursorRow());
    EXPECT_EQ(cur.X, m.cursorCol());
  }

  HANDLE out_ = INVALID_HANDLE_VALUE, in_ = INVALID_HANDLE_VALUE;
  std::unique_ptr<ConsoleBufferDriver> driver_;
};

TEST_F(WindowsConsoleTest, TakesTheBufferOverAsFoundAndGivesItBackUncleared) {
  std::vector<std::wstring> rows;
  for (int r = 0; r < kRows; ++r) rows.push_back(L"row " + std::to_wstring(r) + L" \u263A\u00C7");
  paint(rows, 0x1E);
  // A character and attribute bits that code page 437 and the colour byte lack.
  std::vector<CHAR_INFO> cells = console();
  cells[3 * kCols + 40] = charInfo(0x0151, 0x2E | COMMON_LVB_UNDERSCORE);
  put(cells);
  SetConsoleCursorPosition(out_, COORD{10, 5});
  DWORD inputMode = 0;
  GetConsoleMode(in_, &inputMode);
  CONSOLE_CURSOR_INFO cursorInfo;
  GetConsoleCursorInfo(out_, &cursorInfo);
  const std::vector<CHAR_INFO> before = console();

  start();
  ScreenModel& m = *driver_->screen();
  EXPECT_EQ(m.rows(), kRows);
  EXPECT_EQ(m.cols(), kCols);
  EXPECT_EQ(m.cursorRow(), 5);
  EXPECT_EQ(m.cursorCol(), 10);
  EXPECT_EQ(m.at(7, 0), (Cell{'r', 0x1E}));
  EXPECT_EQ(m.at(7, 6), (Cell{1, 0x1E}));    // the symbol of byte 1
  EXPECT_EQ(m.at(7, 7), (Cell{128, 0x1E}));  // C cedilla
  EXPECT_EQ(m.at(3, 40), (Cell{'?', 0x2E}));
  DWORD raw = 0;
  GetConsoleMode(in_, &raw);
  EXPECT_EQ(raw & (ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT), 0u);

  driver_->release();
  const std::vector<CHAR_INFO> after = console();
  for (size_t i = 0; i < after.size(); ++i) {
    ASSERT_EQ(after[i].Char.UnicodeChar, before[i].Char.UnicodeChar) << i;
    ASSERT_EQ(after[i].Attributes, before[i].Attributes) << i;
  }
  DWORD mode = 0;
  GetConsoleMode(in_, &mode);
  EXPECT_EQ(mode, inputMode);
  CONSOLE_CURSOR_INFO ci;
  GetConsoleCursorInfo(out_, &ci);
  EXPECT_EQ(ci.dwSize, cursorInfo.dwSize);
  EXPECT_EQ(ci.bVisible, cursorInfo.bVisible);
  EXPECT_EQ(cursor().Y, 5);
  EXPECT_EQ(cursor().X, 10);
}

TEST_F(WindowsConsoleTest, WritesCellsInTheStandardColourWrapsAndScrolls) {
  std::vector<std::wstring> rows;
  for (int r = 0; r < kRows; ++r) rows.push_back(std::wstring(kCols, L'.'));
  rows[0] = L"the top row";
  paint(rows, 0x5E);
  SetConsoleCursorPosition(out_, COORD{0, 23});
  start();

  driver_->write("one\ttwo\x01\r\n", 10);
  EXPECT_EQ(text(23, 0, 9), L"one\u25CBtwo\u263A.");
  EXPECT_EQ(at(23, 0).Attributes, 0x07);
  EXPECT_EQ(at(23, 8).Attributes, 0x5E);  // not written, keeps its colour
  EXPECT_EQ(cursor().Y, 24);
  EXPECT_EQ(cursor().X, 0);

  // A line as wide as the screen at the bottom: the screen scrolls by one.
  driver_->write(std::string(kCols, 'x').data(), kCols);
  EXPECT_EQ(text(0, 0, 4), L"....");  // the old top row is gone
  EXPECT_EQ(text(22, 0, 9), L"one\u25CBtwo\u263A.");
  EXPECT_EQ(text(23, 0, kCols), std::wstring(kCols, L'x'));
  EXPECT_EQ(text(24, 0, kCols), std::wstring(kCols, L' '));
  EXPECT_EQ(at(24, 0).Attributes, 0x07);
  EXPECT_EQ(cursor().Y, 24);
  EXPECT_EQ(cursor().X, 0);

  // BS in column 0 blanks the last cell of the row above.
  driver_->write("\b", 1);
  EXPECT_EQ(at(23, kCols - 1).Char.UnicodeChar, L' ');
  EXPECT_EQ(cursor().Y, 23);
  EXPECT_EQ(cursor().X, kCols - 1);
  expectModelIsConsole();

  driver_->setStandardColour(0x1F);
  driver_->write("\r\nblue", 6);
  EXPECT_EQ(text(24, 0, 4), L"blue");
  EXPECT_EQ(at(24, 0).Attributes, 0x1F);
  expectModelIsConsole();
}

TEST_F(WindowsConsoleTest, ErrorChannelTextBecomesPartOfTheScreen) {
  paint({L"earlier"}, 0x07);
  SetConsoleCursorPosition(out_, COORD{0, 2});
  start();
  driver_->write("shown", 5);
  // The console's own handle as a descriptor, as standard error is on a console.
  HANDLE dup = openConsole(L"CONOUT$");
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(dup), 0);
  ASSERT_GE(fd, 0);
  driver_->errorWrite(fd, "\r\nError 1\r\n", 11);
  EXPECT_EQ(text(2, 0, 5), L"shown");
  EXPECT_EQ(text(3, 0, 7), L"Error 1");
  expectModelIsConsole();  // the model read the lines back, cursor included
  EXPECT_EQ(driver_->screen()->cursorRow(), 4);
  driver_->write("after", 5);
  EXPECT_EQ(text(4, 0, 5), L"after");
  _close(fd);
}

// The dialog of an open error on a screen of 25 rows and 80 columns, drawn as
// the alert box draws it: rows 9 to 14, columns 18 to 60.
TEST_F(WindowsConsoleTest, DialogBoxCellForCellAndTheScreenUnderItComesBack) {
  if (!stateFile()) GTEST_SKIP() << "needs the user of console_under_tmux.sh";
  std::vector<std::wstring> rows;
  for (int r = 0; r < kRows; ++r)
    rows.push_back(L"screen row " + std::to_wstring(r) + L" " + std::wstring(50, L'a' + r % 26));
  paint(rows, 0x07);
  std::vector<CHAR_INFO> cells = console();
  cells[10 * kCols + 30] = charInfo(0x0151, 0x2E | COMMON_LVB_UNDERSCORE);  // under the box
  cells[12 * kCols + 50] = charInfo(0x263A, 0x3C);
  put(cells);
  SetConsoleCursorPosition(out_, COORD{5, 20});
  const std::vector<CHAR_INFO> before = console();
  start();
  ScreenModel& m = *driver_->screen();

  const int top = 9, left = 18, bottom = 14, right = 60;
  const uint8_t normal = 0x4F, highlight = 0x1F;
  const std::string line1 = "Error DBFNTX/1001  Open error: core.dbf", line2 = "(DOS Error 2)";
  const char* choices[] = {"Quit", "Retry", "Default"};
  const int choiceCols[] = {26, 34, 43};
  auto drawChoices = [&](int selected) {
    for (int j = 0; j < 3; ++j) {
      uint8_t colour = j == selected ? highlight : normal;
      int col = choiceCols[j];
      m.put(bottom - 1, col++, Cell{' ', colour});
      for (const char* p = choices[j]; *p; ++p)
        m.put(bottom - 1, col++, Cell{static_cast<uint8_t>(*p), colour});
      m.put(bottom - 1, col, Cell{' ', colour});
    }
  };
  m.beginDisplay();
  driver_->setCursorShape(0);
  std::vector<Cell> under = m.save(top, left, bottom, right);
  driver_->openOverlay();
  for (int r = top; r <= bottom; ++r)
    for (int c = left; c <= right; ++c) {
      uint8_t ch = ' ';
      if (r == top)
        ch = c == left ? 218 : c == right ? 191 : 196;
      else if (r == bottom)
        ch = c == left ? 192 : c == right ? 217 : 196;
      else if (c == left || c == right)
        ch = 179;
      m.put(r, c, Cell{ch, normal});
    }
  for (size_t k = 0; k < line1.size(); ++k)
    m.put(10, 20 + static_cast<int>(k), Cell{static_cast<uint8_t>(line1[k]), normal});
  for (size_t k = 0; k < line2.size(); ++k)
    m.put(11, 33 + static_cast<int>(k), Cell{static_cast<uint8_t>(line2[k]), normal});
  drawChoices(0);
  const std::vector<CHAR_INFO> held = console();
  EXPECT_EQ(held[9 * kCols + 18].Char.UnicodeChar, before[9 * kCols + 18].Char.UnicodeChar)
      << "nothing is sent while the display bracket is open";
  m.endDisplay();
  driver_->flush();

  // Every cell of the box, and nothing around it changed.
  std::vector<CHAR_INFO> shown = console();
  auto expectBox = [&](const std::vector<CHAR_INFO>& got, int selected) {
    for (int r = 0; r < kRows; ++r)
      for (int c = 0; c < kCols; ++c) {
        const CHAR_INFO& ci = got[static_cast<size_t>(r * kCols + c)];
        if (r < top || r > bottom || c < left || c > right) {
          const CHAR_INFO& was = before[static_cast<size_t>(r * kCols + c)];
          ASSERT_EQ(ci.Char.UnicodeChar, was.Char.UnicodeChar) << r << "," << c;
          ASSERT_EQ(ci.Attributes, was.Attributes) << r << "," << c;
          continue;
        }
        wchar_t want = L' ';
        if (r == top)
          want = c == left ? 0x250C : c == right ? 0x2510 : 0x2500;
        else if (r == bottom)
          want = c == left ? 0x2514 : c == right ? 0x2518 : 0x2500;
        else if (c == left || c == right)
          want = 0x2502;
        else if (r == 10 && c >= 20 && c < 20 + static_cast<int>(line1.size()))
          want = static_cast<wchar_t>(line1[static_cast<size_t>(c - 20)]);
        else if (r == 11 && c >= 33 && c < 33 + static_cast<int>(line2.size()))
          want = static_cast<wchar_t>(line2[static_cast<size_t>(c - 33)]);
        WORD colour = normal;
        for (int j = 0; j < 3; ++j) {
          int from = choiceCols[j], to = from + static_cast<int>(std::strlen(choices[j])) + 1;
          if (r == bottom - 1 && c >= from && c <= to) {
            if (c > from && c < to) want = static_cast<wchar_t>(choices[j][c - from - 1]);
            if (j == selected) colour = highlight;
          }
        }
        ASSERT_EQ(ci.Char.UnicodeChar, want) << r << "," << c;
        ASSERT_EQ(ci.Attributes, colour) << r << "," << c;
      }
  };
  expectBox(shown, 0);
  CONSOLE_CURSOR_INFO ci;
  GetConsoleCursorInfo(out_, &ci);
  EXPECT_FALSE(ci.bVisible);

  // The user looks at the terminal and presses Right.
  waitingFor("box");
  driver_->setMouseReporting(true);
  EXPECT_EQ(driver_->readKey(60000), key::kRight);
  drawChoices(1);
  driver_->flush();
  expectBox(console(), 1);

  // Closing: the screen under the box as it was, cell for cell.
  driver_->setMouseReporting(false);
  m.beginDisplay();
  m.restore(top, left, bottom, right, under);
  driver_->closeOverlay();
  m.endDisplay();
  driver_->setCursorShape(1);
  driver_->flush();
  const std::vector<CHAR_INFO> after = console();
  for (size_t i = 0; i < after.size(); ++i) {
    ASSERT_EQ(after[i].Char.UnicodeChar, before[i].Char.UnicodeChar) << i;
    ASSERT_EQ(after[i].Attributes, before[i].Attributes) << i;
  }
  EXPECT_EQ(cursor().Y, 20);
  EXPECT_EQ(cursor().X, 5);
  waitingFor("restored");
  EXPECT_EQ(driver_->readKey(60000), key::kEnter);
}

TEST_F(WindowsConsoleTest, TypedKeysArriveAsKeyCodes) {
  if (!stateFile()) GTEST_SKIP() << "needs the user of console_under_tmux.sh";
  // Ctrl+C comes as a key on a Windows console with raw input, as a control
  // event from wine's terminal console: the break either way.
  ASSERT_TRUE(installBreakHandler());
  gBreakPending = 0;
  auto keyWait = [this] {
    int k = driver_->readKey(30000);
    if (k == 0 && gBreakPending) {
      gBreakPending = 0;
      k = key::kBreak;
    }
    return k;
  };
  paint({L"keys"}, 0x07);
  start();
  waitingFor("keys");
  // What console_under_tmux.sh types, in this order.
  const int expected[] = {
      key::kLeft, key::kRight, key::kTab,  key::kShiftTab, key::kEnter, key::kEsc, key::kSpace,
      'r',        'D',         key::kAltC, key::kAltD,     5,           24,        key::kBreak};
  for (int want : expected) EXPECT_EQ(keyWait(), want);
  EXPECT_EQ(driver_->readKey(0), 0);  // nothing more
  removeBreakHandler();
}

// Wine's terminal console has no mouse: the events are put into the
// console's input queue as the console puts them there.
TEST_F(WindowsConsoleTest, LeftButtonPressArrivesWithItsCell) {
  paint({L"mouse"}, 0x07);
  start();
  auto mouse = [](SHORT col, SHORT row, DWORD buttons, DWORD flags) {
    INPUT_RECORD r = {};
    r.EventType = MOUSE_EVENT;
    r.Event.MouseEvent.dwMousePosition = COORD{col, row};
    r.Event.MouseEvent.dwButtonState = buttons;
    r.Event.MouseEvent.dwEventFlags = flags;
    return r;
  };
  auto key = [](WORD vk, wchar_t ch) {
    INPUT_RECORD r = {};
    r.EventType = KEY_EVENT;
    r.Event.KeyEvent.bKeyDown = TRUE;
    r.Event.KeyEvent.wRepeatCount = 1;
    r.Event.KeyEvent.wVirtualKeyCode = vk;
    r.Event.KeyEvent.uChar.UnicodeChar = ch;
    return r;
  };
  INPUT_RECORD events[] = {
      mouse(5, 5, FROM_LEFT_1ST_BUTTON_PRESSED, 0),  // before reporting is on: nothing
      mouse(5, 5, 0, 0),
      key('A', L'a'),
  };
  DWORD put = 0;
  ASSERT_TRUE(WriteConsoleInputW(in_, events, 3, &put));
  EXPECT_EQ(driver_->readKey(5000), 'a');

  driver_->setMouseReporting(true);
  INPUT_RECORD clicks[] = {
      mouse(40, 2, RIGHTMOST_BUTTON_PRESSED, 0),  // the right button: nothing
      mouse(40, 2, 0, 0),
      mouse(27, 13, FROM_LEFT_1ST_BUTTON_PRESSED, 0),
      mouse(28, 13, FROM_LEFT_1ST_BUTTON_PRESSED, MOUSE_MOVED),  // dragging: nothing
      mouse(28, 13, 0, 0),
      mouse(44, 13, FROM_LEFT_1ST_BUTTON_PRESSED, DOUBLE_CLICK),
      key('B', L'b'),
  };
  ASSERT_TRUE(WriteConsoleInputW(in_, clicks, 7, &put));
  int row = -1, col = -1;
  EXPECT_EQ(driver_->readKey(5000), key::kMouseLeft);
  driver_->lastMouse(row, col);
  EXPECT_EQ(row, 13);
  EXPECT_EQ(col, 27);
  EXPECT_EQ(driver_->readKey(5000), key::kMouseLeft);
  driver_->lastMouse(row, col);
  EXPECT_EQ(col, 44);
  EXPECT_EQ(driver_->readKey(5000), 'b');
  driver_->setMouseReporting(false);
}

// Ctrl+Break and the closing of the window reach a read that waits for a key
// through the control handler.
TEST_F(WindowsConsoleTest, BreakEventWakesAWaitingKeyRead) {
  ASSERT_TRUE(installBreakHandler());
  paint({L"break"}, 0x07);
  start();
  gBreakPending = 0;
  HANDLE input = in_;
  HANDLE read = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread press([input, read] {
    Sleep(200);
    onConsoleControl(CTRL_BREAK_EVENT);
    // A read the handler failed to wake gets a key instead, and the test fails.
    if (WaitForSingleObject(read, 20000) != WAIT_OBJECT_0) {
      INPUT_RECORD r = {};
      r.EventType = KEY_EVENT;
      r.Event.KeyEvent.bKeyDown = TRUE;
      r.Event.KeyEvent.wRepeatCount = 1;
      r.Event.KeyEvent.wVirtualKeyCode = 'X';
      r.Event.KeyEvent.uChar.UnicodeChar = L'x';
      DWORD put = 0;
      WriteConsoleInputW(input, &r, 1, &put);
    }
  });
  EXPECT_EQ(driver_->readKey(-1), 0);  // woken, no key
  SetEvent(read);
  press.join();
  CloseHandle(read);
  EXPECT_EQ(gBreakPending.load(), 1);
  gBreakPending = 0;
  removeBreakHandler();
}

}  // namespace
}  // namespace vorlix

int main(int argc, char** argv) {
  // The report goes to a file: the console is what is being tested.
  if (const char* log = std::getenv("VORLIX_CONSOLE_LOG")) {
    std::freopen(log, "w", stdout);
    std::freopen(log, "a", stderr);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
  }
  ::testing::InitGoogleTest(&argc, argv);
  int result = RUN_ALL_TESTS();
  std::fflush(stdout);
  return result;
}

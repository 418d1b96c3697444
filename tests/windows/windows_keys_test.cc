// Console key events as the program's key codes, and the host bytes of
// console characters; the console itself is tested under tmux
// (windows_console_test.cc).
#include <gtest/gtest.h>
#include <windows.h>

#include "base/codepage.h"
#include "platform/key_codes.h"
#include "platform/windows/console_buffer_windows.h"

namespace vorlix {
namespace {

// The record is zeroed first, so a case depends on nothing but the key, character, control state
// and direction it names. Without further arguments it is one press with no modifier held.
KEY_EVENT_RECORD keyEvent(WORD vk, wchar_t ch, DWORD state = 0, bool down = true) {
  KEY_EVENT_RECORD k = {};
  k.bKeyDown = down;
  k.wRepeatCount = 1;
  k.wVirtualKeyCode = vk;
  k.uChar.UnicodeChar = ch;
  k.dwControlKeyState = state;
  return k;
}

// Each row is one event and the code expected for it, with 0 where no code comes out. Some rows
// differ in one respect that decides the case: R pressed gives 'r' but R going up gives 0, while
// Alt going up still gives 130 because it carries the character composed on the keypad. Right Alt
// with D is Alt+D, yet right Alt together with left Ctrl is AltGr, and there the character '@'
// counts.
TEST(WindowsKeys, EventsGiveTheKeyCodesOfTheTerminalDriver) {
  struct Case {
    const char* what;
    KEY_EVENT_RECORD event;
    int code;
  } cases[] = {
      {"Left", keyEvent(VK_LEFT, 0, ENHANCED_KEY), key::kLeft},
      {"Right", keyEvent(VK_RIGHT, 0, ENHANCED_KEY), key::kRight},
      {"Up", keyEvent(VK_UP, 0), 5},
      {"Down", keyEvent(VK_DOWN, 0), 24},
      {"Home", keyEvent(VK_HOME, 0), 1},
      {"End", keyEvent(VK_END, 0), 6},
      {"Insert", keyEvent(VK_INSERT, 0), 22},
      {"Delete", keyEvent(VK_DELETE, 0), 7},
      {"PageUp", keyEvent(VK_PRIOR, 0), 18},
      {"PageDown", keyEvent(VK_NEXT, 0), 3},
      {"Tab", keyEvent(VK_TAB, L'\t'), key::kTab},
      {"Shift+Tab", keyEvent(VK_TAB, L'\t', SHIFT_PRESSED), key::kShiftTab},
      {"Enter", keyEvent(VK_RETURN, L'\r'), key::kEnter},
      {"Esc", keyEvent(VK_ESCAPE, 0x1b), key::kEsc},
      {"Space", keyEvent(VK_SPACE, L' '), key::kSpace},
      {"Backspace", keyEvent(VK_BACK, 8), 8},
      {"r", keyEvent('R', L'r'), 'r'},
      {"D", keyEvent('D', L'D', SHIFT_PRESSED), 'D'},
      {"Alt+C", keyEvent('C', L'c', LEFT_ALT_PRESSED), key::kAltC},
      {"Alt+D", keyEvent('D', L'd', RIGHT_ALT_PRESSED), key::kAltD},
      {"Alt+X", keyEvent('X', L'x', LEFT_ALT_PRESSED), 0},
      {"Ctrl+C", keyEvent('C', 3, LEFT_CTRL_PRESSED), key::kBreak},
      {"Ctrl+A", keyEvent('A', 1, RIGHT_CTRL_PRESSED), 1},
      {"AltGr+Q types @", keyEvent('Q', L'@', RIGHT_ALT_PRESSED | LEFT_CTRL_PRESSED), '@'},
      {"e acute is byte 130", keyEvent(0, 0x00E9), 130},
      {"euro sign is not in the code page", keyEvent(0, 0x20AC), 0},
      {"Ctrl+Break comes through the handler", keyEvent(VK_CANCEL, 0, LEFT_CTRL_PRESSED), 0},
      {"Shift alone", keyEvent(VK_SHIFT, 0, SHIFT_PRESSED), 0},
      {"F1", keyEvent(VK_F1, 0), 0},
      {"a key going up", keyEvent('R', L'r', 0, false), 0},
      {"Alt+0130 on the keypad, as Alt goes up", keyEvent(VK_MENU, 0x00E9, 0, false), 130},
  };
  // A failed row does not stop the loop, and its name is printed with the failure.
  for (const Case& c : cases) EXPECT_EQ(keyCodeOf(c.event), c.code) << c.what;
}

// Symbols that code page 437 shows for control bytes go back to those bytes, so U+263A gives 1. A
// character outside the code page becomes '?', whereas keyCodeOf gives 0 for one.
TEST(WindowsKeys, ConsoleCharactersAsCodePage437Bytes) {
  EXPECT_EQ(hostByteOf(L'A'), 'A');
  EXPECT_EQ(hostByteOf(0x263A), 1);    // the symbol byte 1 shows as
  EXPECT_EQ(hostByteOf(0x25CB), 9);    // TAB's white circle
  EXPECT_EQ(hostByteOf(0x250C), 218);  // the frame's top-left corner
  EXPECT_EQ(hostByteOf(0x00C7), 128);
  EXPECT_EQ(hostByteOf(0x00A0), 255);
  EXPECT_EQ(hostByteOf(0x0151), '?');  // not in code page 437
  EXPECT_EQ(hostByteOf(L' '), ' ');
}

TEST(WindowsConsoleOpening, NoConsoleOnStandardOutputMeansTheStreamDriver) {
  // ctest gives the test programs a pipe for standard output.
  DWORD mode = 0;
  // GetConsoleMode succeeds only for a console handle, so success means the expectations below do
  // not apply to this run.
  if (GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode))
    GTEST_SKIP() << "standard output is a console here";
  ConsoleBufferOpening opening = openConsoleBuffer(0, 1);
  EXPECT_EQ(opening.buffer, nullptr);
  EXPECT_EQ(opening.failure, "");
}

}  // namespace
}  // namespace vorlix

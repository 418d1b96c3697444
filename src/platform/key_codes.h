// The key codes the console delivers, whatever the keyboard behind it: a
// character is its host byte (1 to 255), the other keys have the codes
// below. A terminal's byte sequences (runtime/key_decoding.h) and a console's
// key events are both turned into these codes, so that the dialog and the
// keyboard poll see the same keys on every platform.
#pragma once

namespace vorlix::key {

constexpr int kTab = 9, kEnter = 13, kEsc = 27, kSpace = 32, kShiftTab = 271, kLeft = 19,
              kRight = 4, kAltC = 302, kAltD = 288, kBreak = 256, kMouseLeft = 1002;

// Keys that are not characters and that the dialog ignores.
constexpr int kUp = 5, kDown = 24, kHome = 1, kEnd = 6, kInsert = 22, kDelete = 7, kPageUp = 18,
              kPageDown = 3, kBackspace = 8;

}  // namespace vorlix::key

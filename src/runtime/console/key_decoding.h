// Terminal input as key codes (platform/key_codes.h): the bytes and escape
// sequences that xterm-like terminals send for characters, the cursor and
// editing keys, Shift+Tab, Alt with a letter (as ESC and the letter, or with
// the high bit set), and mouse reports (X10 and SGR). A UTF-8 character
// becomes its host byte; what the program has no code for is skipped.
#pragma once

#include <cstddef>

namespace vorlix {

// One key from the front of terminal input. `code` is a key code (key:: or a
// byte 1 to 255); 0 when the bytes used are to be skipped (an unknown escape
// sequence, a mouse event other than a left press, a late cursor report);
// kNeedMore when the bytes may be the start of a longer sequence and
// `complete` was false. For key::kMouseLeft, row and col are 0-based.
struct DecodedKey {
  static constexpr int kNeedMore = -1;
  int code = 0;
  size_t used = 0;
  int row = -1, col = -1;
};
DecodedKey decodeKey(const char* p, size_t n, bool complete);

}  // namespace vorlix

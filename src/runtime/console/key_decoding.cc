#include "runtime/console/key_decoding.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "base/codepage.h"
#include "platform/key_codes.h"

namespace vorlix {

namespace {

DecodedKey decoded(int code, size_t used) {
  DecodedKey k;
  k.code = code;
  k.used = used;
  return k;
}

DecodedKey needMore() { return decoded(DecodedKey::kNeedMore, 0); }

// A left button press (not a release, not motion, not the wheel) in the
// button byte of a mouse report.
bool leftPress(int button) { return (button & 3) == 0 && (button & (32 | 64 | 128)) == 0; }

// ESC [ ... : the sequences the cursor keys, Shift+Tab, the editing keys and
// the mouse send.
DecodedKey decodeCsi(const char* p, size_t n, bool complete) {
  // X10 mouse report: ESC [ M and three bytes, each offset by 32.
  if (n >= 3 && p[2] == 'M') {
    if (n < 6) return complete ? decoded(0, n) : needMore();
    int button = static_cast<uint8_t>(p[3]) - 32;
    DecodedKey k = decoded(0, 6);
    if (leftPress(button)) {
      k.code = key::kMouseLeft;
      k.col = static_cast<uint8_t>(p[4]) - 33;
      k.row = static_cast<uint8_t>(p[5]) - 33;
    }
    return k;
  }
  size_t i = 2;
  char marker = 0;
  if (i < n && (p[i] == '<' || p[i] == '?' || p[i] == '>' || p[i] == '=')) marker = p[i++];
  int params[4] = {0, 0, 0, 0};
  int count = 0;
  for (; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(p[i]);
    if (c >= '0' && c <= '9') {
      if (count == 0) count = 1;
      if (count <= 4) params[count - 1] = std::min(params[count - 1] * 10 + (c - '0'), 100000);
    } else if (c == ';' || c == ':') {
      count = std::max(count, 1) + 1;
    } else if (c >= 0x20 && c <= 0x2F) {
      // intermediate bytes: none of the keys wanted here has one
    } else if (c >= 0x40 && c <= 0x7E) {
      break;
    } else {
      return decoded(key::kEsc, 1);  // not a sequence after all: ESC typed, then the rest
    }
    if (i > 40) return decoded(key::kEsc, 1);
  }
  if (i >= n) return complete ? decoded(key::kEsc, 1) : needMore();
  char final = p[i];
  DecodedKey k = decoded(0, i + 1);
  if (marker == '<') {
    if (final == 'M' && leftPress(params[0])) {
      k.code = key::kMouseLeft;
      k.col = params[1] - 1;
      k.row = params[2] - 1;
    }
    return k;
  }
  if (marker) return k;
  switch (final) {
    case 'A':
      k.code = key::kUp;
      break;
    case 'B':
      k.code = key::kDown;
      break;
    case 'C':
      k.code = key::kRight;
      break;
    case 'D':
      k.code = key::kLeft;
      break;
    case 'H':
      k.code = key::kHome;
      break;
    case 'F':
      k.code = key::kEnd;
      break;
    case 'Z':
      k.code = key::kShiftTab;
      break;
    case '~':
      switch (params[0]) {
        case 1:
        case 7:
          k.code = key::kHome;
          break;
        case 2:
          k.code = key::kInsert;
          break;
        case 3:
          k.code = key::kDelete;
          break;
        case 4:
        case 8:
          k.code = key::kEnd;
          break;
        case 5:
          k.code = key::kPageUp;
          break;
        case 6:
          k.code = key::kPageDown;
          break;
      }
      break;
    default:
      break;  // a late cursor report (R), function keys: nothing for us
  }
  return k;
}

DecodedKey decodeEscape(const char* p, size_t n, bool complete) {
  if (n < 2) return complete ? decoded(key::kEsc, 1) : needMore();
  unsigned char c = static_cast<unsigned char>(p[1]);
  if (c == '[') {
    if (n < 3) return complete ? decoded(key::kEsc, 1) : needMore();
    return decodeCsi(p, n, complete);
  }
  if (c == 'O') {  // keypad and cursor keys in application mode
    if (n < 3) return complete ? decoded(key::kEsc, 1) : needMore();
    switch (p[2]) {
      case 'A':
        return decoded(key::kUp, 3);
      case 'B':
        return decoded(key::kDown, 3);
      case 'C':
        return decoded(key::kRight, 3);
      case 'D':
        return decoded(key::kLeft, 3);
      case 'H':
        return decoded(key::kHome, 3);
      case 'F':
        return decoded(key::kEnd, 3);
      case 'M':
        return decoded(key::kEnter, 3);
      default:
        return decoded(0, 3);
    }
  }
  if (c == 0x1b) return decoded(key::kEsc, 1);
  // ESC and a key: that key with Alt held.
  if (c == 'c' || c == 'C') return decoded(key::kAltC, 2);
  if (c == 'd' || c == 'D') return decoded(key::kAltD, 2);
  return decoded(0, 2);
}

// A byte with its high bit set from a terminal that sends Alt that way.
int altOfHighByte(unsigned char b) {
  unsigned char low = b & 0x7F;
  if (low == 'c' || low == 'C') return key::kAltC;
  if (low == 'd' || low == 'D') return key::kAltD;
  return b;
}

}  // namespace

DecodedKey decodeKey(const char* p, size_t n, bool complete) {
  if (n == 0) return complete ? decoded(0, 0) : needMore();
  unsigned char b = static_cast<unsigned char>(p[0]);
  if (b == 0x1b) return decodeEscape(p, n, complete);
  if (b == '\r' || b == '\n') return decoded(key::kEnter, 1);
  if (b == 127) return decoded(key::kBackspace, 1);
  if (b == 0) return decoded(0, 1);
  if (b >= 0xC2 && b <= 0xF4) {
    // A UTF-8 terminal sends a character as its sequence; it becomes its host byte.
    size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    size_t have = 1;
    while (have < n && have < len && (static_cast<unsigned char>(p[have]) & 0xC0) == 0x80) ++have;
    if (have == len) {
      char32_t cp = b & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
      for (size_t i = 1; i < len; ++i) cp = (cp << 6) | (static_cast<unsigned char>(p[i]) & 0x3F);
      if (cp >= 0x10000) return decoded(0, len);
      uint8_t utf16[2] = {static_cast<uint8_t>(cp & 0xFF), static_cast<uint8_t>(cp >> 8)};
      std::string host = utf16leToHost(utf16, 1);
      if (host == "?" && cp != '?') return decoded(0, len);  // not in the code page
      return decoded(static_cast<unsigned char>(host[0]), len);
    }
    if (have == n && !complete) return needMore();
  }
  if (b >= 0x80) return decoded(altOfHighByte(b), 1);
  return decoded(b, 1);
}

}  // namespace vorlix

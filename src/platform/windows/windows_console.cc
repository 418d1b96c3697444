#include "platform/windows/windows_console.h"

#include <io.h>

#include <algorithm>
#include <atomic>
#include <unordered_map>

#include "platform/windows/windows_break.h"
#include "base/codepage.h"

namespace vorlix {

namespace {

// The most cells one ReadConsoleOutputW or WriteConsoleOutputW call moves:
// older consoles refuse calls of more than 64 KiB.
constexpr int kMaxCellsPerCall = 8000;

// Key codes of the keys that are not characters (console.h has the rest).
constexpr int kUp = 5, kDown = 24, kHome = 1, kEnd = 6, kInsert = 22, kDelete = 7, kPageUp = 18,
              kPageDown = 3, kBackspace = 8;

// The cursor sizes of SET 16 in percent of the cell: none, normal, insert,
// and two block sizes.
constexpr DWORD kCursorPercent[] = {13, 13, 50, 99, 66};

struct HostTable {
  std::unordered_map<wchar_t, uint8_t> byGlyph;
  HostTable() {
    for (int b = 1; b < 256; ++b)
      byGlyph.emplace(static_cast<wchar_t>(hostToUnicode(static_cast<uint8_t>(b))),
                      static_cast<uint8_t>(b));
  }
};

const HostTable& hostTable() {
  static const HostTable t;
  return t;
}

CHAR_INFO toCharInfo(const Cell& cell) {
  CHAR_INFO ci;
  ci.Char.UnicodeChar = static_cast<WCHAR>(hostToUnicode(cell.ch));
  ci.Attributes = cell.colour;
  return ci;
}

bool sameCharInfo(const CHAR_INFO& a, const CHAR_INFO& b) {
  return a.Char.UnicodeChar == b.Char.UnicodeChar && a.Attributes == b.Attributes;
}

bool altHeld(DWORD state) { return (state & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) != 0; }
bool ctrlHeld(DWORD state) { return (state & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) != 0; }

// What restoreConsoleNow gives back; set while a driver holds the console.
struct SavedConsole {
  std::atomic<HANDLE> input{nullptr}, output{nullptr};
  DWORD inputMode = 0;
  CONSOLE_CURSOR_INFO cursor = {};
};
SavedConsole gSaved;

}  // namespace

uint8_t hostByteOf(wchar_t c) {
  if (c >= 0x20 && c < 0x7F) return static_cast<uint8_t>(c);
  if (c > 0 && c < 0x20) return static_cast<uint8_t>(c);  // a raw control character
  const HostTable& t = hostTable();
  auto it = t.byGlyph.find(c);
  return it == t.byGlyph.end() ? '?' : it->second;
}

int keyCodeOf(const KEY_EVENT_RECORD& key) {
  const DWORD state = key.dwControlKeyState;
  const wchar_t ch = key.uChar.UnicodeChar;
  if (!key.bKeyDown) {
    // A character composed on the numeric keypad with Alt comes when Alt goes up.
    if (key.wVirtualKeyCode == VK_MENU && ch != 0) return hostByteOf(ch);
    return 0;
  }
  // AltGr is Ctrl and the right Alt together; it types characters.
  const bool altGr = (state & RIGHT_ALT_PRESSED) && (state & LEFT_CTRL_PRESSED);
  switch (key.wVirtualKeyCode) {
    case VK_LEFT:
      return key::kLeft;
    case VK_RIGHT:
      return key::kRight;
    case VK_UP:
      return kUp;
    case VK_DOWN:
      return kDown;
    case VK_HOME:
      return kHome;
    case VK_END:
      return kEnd;
    case VK_INSERT:
      return kInsert;
    case VK_DELETE:
      return kDelete;
    case VK_PRIOR:
      return kPageUp;
    case VK_NEXT:
      return kPageDown;
    case VK_TAB:
      return (state & SHIFT_PRESSED) ? key::kShiftTab : key::kTab;
    case VK_RETURN:
      return key::kEnter;
    case VK_ESCAPE:
      return key::kEsc;
    case VK_BACK:
      return kBackspace;
    case VK_CANCEL:
      return 0;  // Ctrl+Break: the control handler has it
    default:
      break;
  }
  if (altHeld(state) && !altGr) {
    if (key.wVirtualKeyCode == 'C') return key::kAltC;
    if (key.wVirtualKeyCode == 'D') return key::kAltD;
    return 0;
  }
  // Ctrl+C is the break event, as the interrupt key is on a POSIX terminal.
  if (key.wVirtualKeyCode == 'C' && ctrlHeld(state) && !altGr) return key::kBreak;
  if (ch == 0 || (ch >= 0xD800 && ch <= 0xDFFF)) return 0;
  uint8_t b = hostByteOf(ch);
  if (b == '?' && ch != L'?') return 0;  // not in the code page
  return b;
}

WindowsConsoleDriver::WindowsConsoleDriver(HANDLE output, HANDLE input, bool ownsHandles)
    : out_(output), in_(input), ownsHandles_(ownsHandles) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(out_, &info)) return;
  bufferSize_ = info.dwSize;
  window_ = info.srWindow;
  // The window is asked to show the buffer from its top-left corner down to
  // its present bottom row; a console that would need a taller window than
  // it allows refuses, and the window stays.
  SMALL_RECT fromTop = {0, 0, static_cast<SHORT>(window_.Right - window_.Left), window_.Bottom};
  SetConsoleWindowInfo(out_, TRUE, &fromTop);

  model_ = ScreenModel(bufferSize_.Y, bufferSize_.X);
  shown_.assign(static_cast<size_t>(model_.rows()) * static_cast<size_t>(model_.cols()),
                CHAR_INFO{});
  if (!readScreen()) return;

  haveOutputMode_ = GetConsoleMode(out_, &outputMode_) != 0;
  haveInputMode_ = GetConsoleMode(in_, &inputMode_) != 0;
  if (!GetConsoleCursorInfo(out_, &cursorInfo_)) cursorInfo_ = CONSOLE_CURSOR_INFO{25, TRUE};
  gSaved.inputMode = inputMode_;
  gSaved.cursor = cursorInfo_;
  gSaved.output.store(out_);
  gSaved.input.store(haveInputMode_ ? in_ : nullptr);
  applyInputMode();
  setCursorShape(1);
  ok_ = true;
}

WindowsConsoleDriver::~WindowsConsoleDriver() { release(); }

bool WindowsConsoleDriver::readScreen() {
  const int rows = model_.rows(), cols = model_.cols();
  const int band = std::max(1, kMaxCellsPerCall / cols);
  std::vector<CHAR_INFO> buf;
  for (int top = 0; top < rows; top += band) {
    int height = std::min(band, rows - top);
    buf.resize(static_cast<size_t>(height) * static_cast<size_t>(cols));
    SMALL_RECT region = {0, static_cast<SHORT>(top), static_cast<SHORT>(cols - 1),
                         static_cast<SHORT>(top + height - 1)};
    if (!ReadConsoleOutputW(out_, buf.data(),
                            COORD{static_cast<SHORT>(cols), static_cast<SHORT>(height)},
                            COORD{0, 0}, &region))
      return false;
    for (int r = 0; r < height; ++r) {
      for (int c = 0; c < cols; ++c) {
        const CHAR_INFO& ci =
            buf[static_cast<size_t>(r) * static_cast<size_t>(cols) + static_cast<size_t>(c)];
        shown_[index(top + r, c)] = ci;
        model_.put(top + r, c,
                   Cell{hostByteOf(ci.Char.UnicodeChar), static_cast<uint8_t>(ci.Attributes)});
      }
    }
  }
  model_.clearChanges();
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(out_, &info)) {
    model_.setCursor(info.dwCursorPosition.Y, info.dwCursorPosition.X);
    cursorRow_ = info.dwCursorPosition.Y;
    cursorCol_ = info.dwCursorPosition.X;
  }
  return true;
}

void WindowsConsoleDriver::applyInputMode() {
  if (!haveInputMode_) return;
  // Raw key events: no line editing, no echo, Ctrl+C as a key, no escape
  // sequences for keys. Mouse events only while the dialog wants them, so
  // that the user can select text with the mouse meanwhile.
  DWORD mode = inputMode_ &
               ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT |
                                   ENABLE_WINDOW_INPUT | ENABLE_VIRTUAL_TERMINAL_INPUT);
  if (mouse_) {
    mode |= ENABLE_MOUSE_INPUT | ENABLE_EXTENDED_FLAGS;
    mode &= ~static_cast<DWORD>(ENABLE_QUICK_EDIT_MODE);
  } else {
    mode &= ~static_cast<DWORD>(ENABLE_MOUSE_INPUT);
  }
  SetConsoleMode(in_, mode);
}

void WindowsConsoleDriver::write(const char* p, size_t n) {
  if (released_ || !ok_) return;
  model_.write(p, n, standard_, [this](bool bell) {
    render(false);
    if (bell) Beep(700, 164);
  });
}

void WindowsConsoleDriver::flush() {
  if (released_ || !ok_) return;
  render(false);
}

void WindowsConsoleDriver::render(bool force) {
  if (model_.displayNesting() > 0 && !force) return;
  const int rows = model_.rows(), cols = model_.cols();
  if (int k = model_.scrolled(); k > 0) {
    // The console scrolls its own buffer; the rows that come in at the
    // bottom are written below like any other change.
    CHAR_INFO fill;
    fill.Char.UnicodeChar = L' ';
    fill.Attributes = standard_;
    if (k < rows) {
      SMALL_RECT below = {0, static_cast<SHORT>(k), static_cast<SHORT>(cols - 1),
                          static_cast<SHORT>(rows - 1)};
      ScrollConsoleScreenBufferW(out_, &below, nullptr, COORD{0, 0}, &fill);
    }
    const size_t shift = static_cast<size_t>(k) * static_cast<size_t>(cols);
    std::move(shown_.begin() + static_cast<std::ptrdiff_t>(shift), shown_.end(), shown_.begin());
    std::fill(shown_.end() - static_cast<std::ptrdiff_t>(shift), shown_.end(), fill);
    if (overlay_) {
      std::move(underRaw_.begin() + static_cast<std::ptrdiff_t>(shift), underRaw_.end(),
                underRaw_.begin());
      std::fill(underRaw_.end() - static_cast<std::ptrdiff_t>(shift), underRaw_.end(), fill);
      std::move(underModel_.begin() + static_cast<std::ptrdiff_t>(shift), underModel_.end(),
                underModel_.begin());
      std::fill(underModel_.end() - static_cast<std::ptrdiff_t>(shift), underModel_.end(),
                Cell{' ', standard_});
    }
  }
  std::vector<CHAR_INFO> run;
  for (int r = 0; r < rows; ++r) {
    int from = 0, to = -1;
    if (!model_.rowChange(r, from, to)) continue;
    // Runs of cells that differ from what the console holds.
    int start = -1;
    run.clear();
    for (int c = from; c <= to + 1; ++c) {
      bool differs = false;
      CHAR_INFO want{};
      if (c <= to) {
        const size_t i = index(r, c);
        const Cell& cell = model_.at(r, c);
        // A cell the dialog gave back is what the console had there.
        want = overlay_ && cell == underModel_[i] ? underRaw_[i] : toCharInfo(cell);
        differs = !sameCharInfo(want, shown_[i]);
      }
      if (differs) {
        if (start < 0) start = c;
        run.push_back(want);
        continue;
      }
      if (start >= 0) {
        writeRun(r, start, c - 1, run);
        start = -1;
        run.clear();
      }
    }
  }
  model_.clearChanges();
  placeCursor();
}

void WindowsConsoleDriver::writeRun(int row, int from, int to,
                                    const std::vector<CHAR_INFO>& cells) {
  for (int c = from; c <= to; c += kMaxCellsPerCall) {
    const int last = std::min(to, c + kMaxCellsPerCall - 1);
    const int width = last - c + 1;
    SMALL_RECT region = {static_cast<SHORT>(c), static_cast<SHORT>(row), static_cast<SHORT>(last),
                         static_cast<SHORT>(row)};
    WriteConsoleOutputW(out_, cells.data() + (c - from), COORD{static_cast<SHORT>(width), 1},
                        COORD{0, 0}, &region);
    std::copy(cells.begin() + (c - from), cells.begin() + (c - from) + width,
              shown_.begin() + static_cast<std::ptrdiff_t>(index(row, c)));
  }
}

void WindowsConsoleDriver::placeCursor() {
  if (shape_ == 0) return;
  const int row = model_.cursorRow(), col = model_.cursorCol();
  if (row == cursorRow_ && col == cursorCol_) return;
  // Moving the cursor makes the console window follow it.
  SetConsoleCursorPosition(out_, COORD{static_cast<SHORT>(col), static_cast<SHORT>(row)});
  cursorRow_ = row;
  cursorCol_ = col;
}

void WindowsConsoleDriver::errorWrite(int fd, const char* p, size_t n) {
  intptr_t osHandle = _get_osfhandle(fd);
  HANDLE h = osHandle == -1 || osHandle == -2 ? nullptr : reinterpret_cast<HANDLE>(osHandle);
  if (released_ || !ok_) {
    DWORD put = 0;
    if (h) WriteFile(h, p, static_cast<DWORD>(n), &put, nullptr);
    return;
  }
  // The screen first, and the console cursor where the model has it: that
  // is where the console puts these bytes.
  render(true);
  SetConsoleCursorPosition(
      out_, COORD{static_cast<SHORT>(model_.cursorCol()), static_cast<SHORT>(model_.cursorRow())});
  cursorRow_ = model_.cursorRow();
  cursorCol_ = model_.cursorCol();
  if (!h) return;
  size_t done = 0;
  while (done < n) {
    DWORD put = 0;
    DWORD want = static_cast<DWORD>(std::min<size_t>(n - done, 1u << 20));
    if (!WriteFile(h, p + done, want, &put, nullptr) || put == 0) break;
    done += put;
  }
  // Bytes that went to this console are now part of the screen: the model
  // reads them back, with what the console did to the rest (a scroll).
  DWORD mode = 0;
  if (GetConsoleMode(h, &mode)) readScreen();
}

int WindowsConsoleDriver::nextKey(DWORD waitMs) {
  const ULONGLONG deadline = waitMs == INFINITE ? 0 : GetTickCount64() + waitMs;
  for (;;) {
    if (!pending_.empty()) {
      int k = pending_.front();
      pending_.erase(pending_.begin());
      if (k == key::kMouseLeft) {
        mouseRow_ = pendingMouse_.front().first;
        mouseCol_ = pendingMouse_.front().second;
        pendingMouse_.erase(pendingMouse_.begin());
      }
      return k;
    }
    DWORD left = INFINITE;
    if (waitMs != INFINITE) {
      ULONGLONG now = GetTickCount64();
      left = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
    }
    HANDLE waits[2] = {in_, breakEvent()};
    DWORD count = waits[1] ? 2 : 1;
    DWORD w = WaitForMultipleObjects(count, waits, FALSE, left);
    if (w == WAIT_OBJECT_0 + 1) {
      ResetEvent(waits[1]);
      if (gBreakPending) return 0;  // the caller turns the flag into the break key
      continue;
    }
    if (w != WAIT_OBJECT_0) return 0;  // the time is up, or input is gone
    INPUT_RECORD records[32];
    DWORD got = 0;
    if (!ReadConsoleInputW(in_, records, 32, &got) || got == 0) return 0;
    for (DWORD i = 0; i < got; ++i) {
      const INPUT_RECORD& rec = records[i];
      if (rec.EventType == KEY_EVENT) {
        int k = keyCodeOf(rec.Event.KeyEvent);
        if (k == 0) continue;
        WORD repeat = std::clamp<WORD>(rec.Event.KeyEvent.wRepeatCount, 1, 16);
        for (WORD j = 0; j < repeat; ++j) pending_.push_back(k);
      } else if (rec.EventType == MOUSE_EVENT) {
        const MOUSE_EVENT_RECORD& m = rec.Event.MouseEvent;
        DWORD before = buttons_;
        if (m.dwEventFlags == 0 || m.dwEventFlags == DOUBLE_CLICK) buttons_ = m.dwButtonState;
        bool pressed = (m.dwEventFlags == 0 || m.dwEventFlags == DOUBLE_CLICK) &&
                       (m.dwButtonState & FROM_LEFT_1ST_BUTTON_PRESSED) &&
                       !(before & FROM_LEFT_1ST_BUTTON_PRESSED);
        if (pressed && mouse_) {
          pending_.push_back(key::kMouseLeft);
          pendingMouse_.emplace_back(m.dwMousePosition.Y, m.dwMousePosition.X);
        }
      }
    }
  }
}

int WindowsConsoleDriver::readKey(int timeoutMs) {
  if (released_ || !ok_) return 0;
  flush();
  if (!haveInputMode_) return 0;
  return nextKey(timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
}

void WindowsConsoleDriver::setCursorShape(int shape) {
  if (released_) return;
  shape_ = std::clamp(shape, 0, 4);
  CONSOLE_CURSOR_INFO ci;
  ci.dwSize = kCursorPercent[shape_];
  ci.bVisible = shape_ != 0;
  SetConsoleCursorInfo(out_, &ci);
  cursorRow_ = cursorCol_ = -1;
  placeCursor();
}

void WindowsConsoleDriver::setMouseReporting(bool on) {
  if (released_ || mouse_ == on) return;
  mouse_ = on;
  buttons_ = 0;
  applyInputMode();
}

void WindowsConsoleDriver::openOverlay() {
  if (released_ || !ok_ || overlay_) return;
  render(true);
  underRaw_ = shown_;
  underModel_.resize(shown_.size());
  for (int r = 0; r < model_.rows(); ++r)
    for (int c = 0; c < model_.cols(); ++c) underModel_[index(r, c)] = model_.at(r, c);
  overlay_ = true;
}

void WindowsConsoleDriver::closeOverlay() {
  if (released_ || !ok_ || !overlay_) return;
  // The model is back as it was; what the console had there goes back too.
  render(true);
  overlay_ = false;
  underRaw_.clear();
  underModel_.clear();
}

void WindowsConsoleDriver::release() {
  if (released_) return;
  if (ok_) {
    while (model_.displayNesting() > 0) model_.endDisplay();
    closeOverlay();
    render(true);
    // The buffer size as found (the driver never changes it) and a window
    // of the size found, at the top-left corner of the buffer.
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(out_, &info) &&
        (info.dwSize.X != bufferSize_.X || info.dwSize.Y != bufferSize_.Y))
      SetConsoleScreenBufferSize(out_, bufferSize_);
    SMALL_RECT window = {0, 0, static_cast<SHORT>(window_.Right - window_.Left),
                         static_cast<SHORT>(window_.Bottom - window_.Top)};
    SetConsoleWindowInfo(out_, TRUE, &window);
    SetConsoleCursorPosition(out_, COORD{static_cast<SHORT>(model_.cursorCol()),
                                         static_cast<SHORT>(model_.cursorRow())});
  }
  if (ok_) {
    SetConsoleCursorInfo(out_, &cursorInfo_);
    if (haveInputMode_) SetConsoleMode(in_, inputMode_);
    if (haveOutputMode_) SetConsoleMode(out_, outputMode_);
    gSaved.input.store(nullptr);
    gSaved.output.store(nullptr);
  }
  if (ownsHandles_) {
    CloseHandle(out_);
    CloseHandle(in_);
  }
  released_ = true;
}

void restoreConsoleNow() {
  if (HANDLE in = gSaved.input.exchange(nullptr)) SetConsoleMode(in, gSaved.inputMode);
  if (HANDLE out = gSaved.output.exchange(nullptr)) SetConsoleCursorInfo(out, &gSaved.cursor);
}

ConsoleOpening openWindowsConsole() {
  ConsoleOpening opening;
  HANDLE stdOut = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (stdOut == nullptr || stdOut == INVALID_HANDLE_VALUE || !GetConsoleMode(stdOut, &mode))
    return opening;  // a file, a pipe, or nothing: the stream driver
  // The console's own input, also when standard input is redirected, as the
  // POSIX driver reads keys from the terminal.
  HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (in == INVALID_HANDLE_VALUE) {
    opening.failure = "Can't allocate console (input)";
    return opening;
  }
  HANDLE out;
  if (!DuplicateHandle(GetCurrentProcess(), stdOut, GetCurrentProcess(), &out, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    CloseHandle(in);
    opening.failure = "Can't allocate console (output)";
    return opening;
  }
  auto driver = std::make_unique<WindowsConsoleDriver>(out, in, true);
  if (!driver->ok()) {
    opening.failure = "Can't allocate console (output)";
    return opening;
  }
  opening.driver = std::move(driver);
  return opening;
}

}  // namespace vorlix

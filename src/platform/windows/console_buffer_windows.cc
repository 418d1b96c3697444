#include "platform/windows/console_buffer_windows.h"

#include <io.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "base/codepage.h"
#include "platform/break_event.h"
#include "platform/console_streams.h"
#include "platform/key_codes.h"
#include "platform/terminal_restore.h"
#include "platform/windows/break_event_windows.h"

namespace vorlix {

namespace {

// The most cells one ReadConsoleOutputW or WriteConsoleOutputW call moves:
// older consoles refuse calls of more than 64 KiB.
constexpr int kMaxCellsPerCall = 8000;

// The most key events one read takes; a key held down repeats at most this often.
constexpr DWORD kEventsPerRead = 32;
constexpr WORD kMaxRepeat = 16;

bool altHeld(DWORD state) { return (state & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) != 0; }
bool ctrlHeld(DWORD state) { return (state & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) != 0; }

// What restoreTerminalNow gives back; set while a console buffer holds the
// console's input.
struct SavedConsole {
  std::atomic<HANDLE> input{nullptr}, output{nullptr};
  DWORD inputMode = 0;
  CONSOLE_CURSOR_INFO cursor = {};
};
SavedConsole gSaved;

ConsoleCell fromCharInfo(const CHAR_INFO& ci) {
  return ConsoleCell{static_cast<char16_t>(ci.Char.UnicodeChar), ci.Attributes};
}

CHAR_INFO toCharInfo(const ConsoleCell& cell) {
  CHAR_INFO ci;
  ci.Char.UnicodeChar = static_cast<WCHAR>(cell.ch);
  ci.Attributes = cell.attributes;
  return ci;
}

HANDLE handleOf(int fd) {
  const intptr_t raw = _get_osfhandle(fd);
  return raw == -1 || raw == -2 ? nullptr : reinterpret_cast<HANDLE>(raw);
}

class WindowsConsoleBuffer : public ConsoleBuffer {
 public:
  WindowsConsoleBuffer(HANDLE output, HANDLE input, bool ownsHandles, int keysFd, const COORD& size,
                       const SMALL_RECT& window)
      : out_(output),
        in_(input),
        ownsHandles_(ownsHandles),
        keysFd_(keysFd),
        bufferSize_(size),
        window_(window) {
    // The window shows the buffer from its top-left corner down to its
    // present bottom row; a console that would need a taller window than it
    // allows refuses, and the window stays.
    SMALL_RECT fromTop = {0, 0, static_cast<SHORT>(window_.Right - window_.Left), window_.Bottom};
    SetConsoleWindowInfo(out_, TRUE, &fromTop);
    haveOutputMode_ = GetConsoleMode(out_, &outputMode_) != 0;
    haveInputMode_ = GetConsoleMode(in_, &inputMode_) != 0;
    if (!GetConsoleCursorInfo(out_, &cursorInfo_)) cursorInfo_ = CONSOLE_CURSOR_INFO{25, TRUE};
  }
  ~WindowsConsoleBuffer() override {
    giveBack(-1, -1);
    if (ownsHandles_) {
      CloseHandle(out_);
      CloseHandle(in_);
    }
  }
  WindowsConsoleBuffer(const WindowsConsoleBuffer&) = delete;
  WindowsConsoleBuffer& operator=(const WindowsConsoleBuffer&) = delete;

  int rows() const override { return bufferSize_.Y; }
  int cols() const override { return bufferSize_.X; }

  bool read(ConsoleCell* cells) override {
    const int rows = this->rows(), cols = this->cols();
    const int band = std::max(1, kMaxCellsPerCall / cols);
    std::vector<CHAR_INFO> buf;
    for (int top = 0; top < rows; top += band) {
      const int height = std::min(band, rows - top);
      buf.resize(static_cast<size_t>(height) * static_cast<size_t>(cols));
      SMALL_RECT region = {0, static_cast<SHORT>(top), static_cast<SHORT>(cols - 1),
                           static_cast<SHORT>(top + height - 1)};
      if (!ReadConsoleOutputW(out_, buf.data(),
                              COORD{static_cast<SHORT>(cols), static_cast<SHORT>(height)},
                              COORD{0, 0}, &region))
        return false;
      std::transform(buf.begin(), buf.end(),
                     cells + static_cast<size_t>(top) * static_cast<size_t>(cols), fromCharInfo);
    }
    return true;
  }

  bool cursor(int& row, int& col) override {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(out_, &info)) return false;
    row = info.dwCursorPosition.Y;
    col = info.dwCursorPosition.X;
    return true;
  }

  void startInput() override {
    if (started_) return;
    started_ = true;
    gSaved.inputMode = inputMode_;
    gSaved.cursor = cursorInfo_;
    gSaved.output.store(out_);
    gSaved.input.store(haveInputMode_ ? in_ : nullptr);
    applyInputMode();
  }

  void write(int row, int col, const ConsoleCell* cells, int count) override {
    std::vector<CHAR_INFO> buf;
    for (int done = 0; done < count; done += kMaxCellsPerCall) {
      const int width = std::min(kMaxCellsPerCall, count - done);
      buf.resize(static_cast<size_t>(width));
      std::transform(cells + done, cells + done + width, buf.begin(), toCharInfo);
      SMALL_RECT region = {static_cast<SHORT>(col + done), static_cast<SHORT>(row),
                           static_cast<SHORT>(col + done + width - 1), static_cast<SHORT>(row)};
      WriteConsoleOutputW(out_, buf.data(), COORD{static_cast<SHORT>(width), 1}, COORD{0, 0},
                          &region);
    }
  }

  // A block in as few calls as the limit of cells per call allows: every
  // call waits for the console, which costs far more than its cells.
  void writeBlock(int top, int left, int height, int width, const ConsoleCell* cells) override {
    if (width <= 0 || height <= 0) return;
    if (width > kMaxCellsPerCall) {
      ConsoleBuffer::writeBlock(top, left, height, width, cells);
      return;
    }
    const int rowsPerCall = std::max(1, kMaxCellsPerCall / width);
    std::vector<CHAR_INFO> buf;
    for (int done = 0; done < height; done += rowsPerCall) {
      const int n = std::min(rowsPerCall, height - done);
      const size_t first = static_cast<size_t>(done) * static_cast<size_t>(width);
      buf.resize(static_cast<size_t>(n) * static_cast<size_t>(width));
      std::transform(cells + first, cells + first + buf.size(), buf.begin(), toCharInfo);
      SMALL_RECT region = {static_cast<SHORT>(left), static_cast<SHORT>(top + done),
                           static_cast<SHORT>(left + width - 1),
                           static_cast<SHORT>(top + done + n - 1)};
      WriteConsoleOutputW(out_, buf.data(), COORD{static_cast<SHORT>(width), static_cast<SHORT>(n)},
                          COORD{0, 0}, &region);
    }
  }

  void scrollUp(int count, ConsoleCell fill) override {
    if (count <= 0 || count >= rows()) return;
    // A line break on the bottom row makes the console scroll its own
    // buffer, which costs it the rows that come in; a copy of the buffer by
    // ScrollConsoleScreenBufferW costs every row, and a console's buffer may
    // have thousands. The new rows take the console's text attributes, set
    // to the fill's meanwhile; the cursor goes back where it was.
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (haveOutputMode_ && (outputMode_ & ENABLE_PROCESSED_OUTPUT) &&
        GetConsoleScreenBufferInfo(out_, &info)) {
      SetConsoleTextAttribute(out_, fill.attributes);
      SetConsoleCursorPosition(out_, COORD{0, static_cast<SHORT>(rows() - 1)});
      const std::wstring breaks(static_cast<size_t>(count), L'\n');
      DWORD put = 0;
      const BOOL written =
          WriteConsoleW(out_, breaks.data(), static_cast<DWORD>(count), &put, nullptr);
      SetConsoleTextAttribute(out_, info.wAttributes);
      SetConsoleCursorPosition(out_, info.dwCursorPosition);
      if (written && put == static_cast<DWORD>(count)) return;
    }
    SMALL_RECT below = {0, static_cast<SHORT>(count), static_cast<SHORT>(cols() - 1),
                        static_cast<SHORT>(rows() - 1)};
    const CHAR_INFO f = toCharInfo(fill);
    ScrollConsoleScreenBufferW(out_, &below, nullptr, COORD{0, 0}, &f);
  }

  void moveCursor(int row, int col) override {
    SetConsoleCursorPosition(out_, COORD{static_cast<SHORT>(col), static_cast<SHORT>(row)});
  }

  void setCursorShape(int percent, bool visible) override {
    CONSOLE_CURSOR_INFO ci;
    ci.dwSize = static_cast<DWORD>(std::clamp(percent, 1, 100));
    ci.bVisible = visible ? TRUE : FALSE;
    SetConsoleCursorInfo(out_, &ci);
  }

  void setMouseInput(bool on) override {
    if (mouse_ == on) return;
    mouse_ = on;
    buttons_ = 0;
    applyInputMode();
  }

  void beep(int hz, int ms) override { Beep(static_cast<DWORD>(hz), static_cast<DWORD>(ms)); }

  bool keysFromConsole() const override { return keysFd_ < 0; }

  int readKey(int timeoutMs, int& row, int& col) override {
    if (keysFd_ >= 0) return streamKey(timeoutMs);
    if (!haveInputMode_) return 0;
    const DWORD waitMs = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
    const ULONGLONG deadline = waitMs == INFINITE ? 0 : GetTickCount64() + waitMs;
    for (;;) {
      if (!pending_.empty()) {
        const Pending p = pending_.front();
        pending_.erase(pending_.begin());
        row = p.row;
        col = p.col;
        return p.key;
      }
      DWORD left = INFINITE;
      if (waitMs != INFINITE) {
        const ULONGLONG now = GetTickCount64();
        left = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
      }
      HANDLE waits[2] = {in_, breakEvent()};
      const DWORD w = WaitForMultipleObjects(waits[1] ? 2 : 1, waits, FALSE, left);
      if (w == WAIT_OBJECT_0 + 1) {
        ResetEvent(waits[1]);
        if (breakPending()) return 0;  // the console turns the event into the break key
        continue;
      }
      if (w != WAIT_OBJECT_0) return 0;  // the time is up, or the input is gone
      INPUT_RECORD records[kEventsPerRead];
      DWORD got = 0;
      if (!ReadConsoleInputW(in_, records, kEventsPerRead, &got) || got == 0) return 0;
      for (DWORD i = 0; i < got; ++i) take(records[i]);
    }
  }

  bool writeChannel(int fd, const char* p, size_t n) override {
    HANDLE h = handleOf(fd);
    if (!h) return false;
    size_t done = 0;
    while (done < n) {
      DWORD put = 0;
      const DWORD want = static_cast<DWORD>(std::min<size_t>(n - done, size_t{1} << 20));
      if (!WriteFile(h, p + done, want, &put, nullptr) || put == 0) break;
      done += put;
    }
    DWORD mode = 0;
    return GetConsoleMode(h, &mode) != 0;
  }

  void giveBack(int row, int col) override {
    if (givenBack_) return;
    givenBack_ = true;
    // The buffer size as found (the driver never changes it) and a window
    // of the size found, at the top-left corner of the buffer.
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(out_, &info) &&
        (info.dwSize.X != bufferSize_.X || info.dwSize.Y != bufferSize_.Y))
      SetConsoleScreenBufferSize(out_, bufferSize_);
    SMALL_RECT window = {0, 0, static_cast<SHORT>(window_.Right - window_.Left),
                         static_cast<SHORT>(window_.Bottom - window_.Top)};
    SetConsoleWindowInfo(out_, TRUE, &window);
    if (row >= 0 && col >= 0) moveCursor(row, col);
    SetConsoleCursorInfo(out_, &cursorInfo_);
    if (started_) {
      if (haveInputMode_) SetConsoleMode(in_, inputMode_);
      if (haveOutputMode_) SetConsoleMode(out_, outputMode_);
      gSaved.input.store(nullptr);
      gSaved.output.store(nullptr);
    }
  }

 private:
  struct Pending {
    int key;
    int row, col;
  };

  // A key from the stream the keys come from, one byte a key as the stream
  // driver reads them: CR and LF are Enter.
  int streamKey(int timeoutMs) {
    const int c = readInputByte(keysFd_, timeoutMs);
    if (c == kInputEnded) return kEnded;
    if (c < 0) return 0;
    if (c == '\r' || c == '\n') return key::kEnter;
    return c;
  }

  void applyInputMode() {
    if (!haveInputMode_) return;
    // Raw key events: no line editing, no echo, Ctrl+C as a key, no escape
    // sequences for keys. Mouse events only while the dialog wants them, so
    // that the user can select text with the mouse meanwhile. While the keys
    // come from another stream nobody reads the console's own, so Ctrl+C
    // stays the interrupt there (the control handler's break event).
    DWORD mode = inputMode_ & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                                                  ENABLE_PROCESSED_INPUT | ENABLE_WINDOW_INPUT |
                                                  ENABLE_VIRTUAL_TERMINAL_INPUT);
    if (keysFd_ >= 0) mode |= ENABLE_PROCESSED_INPUT;
    if (mouse_) {
      mode |= ENABLE_MOUSE_INPUT | ENABLE_EXTENDED_FLAGS;
      mode &= ~static_cast<DWORD>(ENABLE_QUICK_EDIT_MODE);
    } else {
      mode &= ~static_cast<DWORD>(ENABLE_MOUSE_INPUT);
    }
    SetConsoleMode(in_, mode);
  }

  // One input event: the keys it means, or a press of the left button.
  void take(const INPUT_RECORD& rec) {
    if (rec.EventType == KEY_EVENT) {
      const int k = keyCodeOf(rec.Event.KeyEvent);
      if (k == 0) return;
      const WORD repeat = std::clamp<WORD>(rec.Event.KeyEvent.wRepeatCount, 1, kMaxRepeat);
      for (WORD j = 0; j < repeat; ++j) pending_.push_back({k, -1, -1});
    } else if (rec.EventType == MOUSE_EVENT) {
      const MOUSE_EVENT_RECORD& m = rec.Event.MouseEvent;
      const DWORD before = buttons_;
      const bool click = m.dwEventFlags == 0 || m.dwEventFlags == DOUBLE_CLICK;
      if (click) buttons_ = m.dwButtonState;
      const bool pressed = click && (m.dwButtonState & FROM_LEFT_1ST_BUTTON_PRESSED) &&
                           !(before & FROM_LEFT_1ST_BUTTON_PRESSED);
      if (pressed && mouse_)
        pending_.push_back({key::kMouseLeft, m.dwMousePosition.Y, m.dwMousePosition.X});
    }
  }

  HANDLE out_, in_;
  bool ownsHandles_;
  int keysFd_;  // the stream the keys come from; -1: the console's input
  COORD bufferSize_;
  SMALL_RECT window_;
  DWORD inputMode_ = 0, outputMode_ = 0;
  bool haveInputMode_ = false, haveOutputMode_ = false;
  CONSOLE_CURSOR_INFO cursorInfo_ = {};
  bool started_ = false;
  bool givenBack_ = false;
  bool mouse_ = false;
  DWORD buttons_ = 0;             // mouse buttons held at the last mouse event
  std::vector<Pending> pending_;  // keys decoded from events but not yet returned
};

}  // namespace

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
      return key::kUp;
    case VK_DOWN:
      return key::kDown;
    case VK_HOME:
      return key::kHome;
    case VK_END:
      return key::kEnd;
    case VK_INSERT:
      return key::kInsert;
    case VK_DELETE:
      return key::kDelete;
    case VK_PRIOR:
      return key::kPageUp;
    case VK_NEXT:
      return key::kPageDown;
    case VK_TAB:
      return (state & SHIFT_PRESSED) ? key::kShiftTab : key::kTab;
    case VK_RETURN:
      return key::kEnter;
    case VK_ESCAPE:
      return key::kEsc;
    case VK_BACK:
      return key::kBackspace;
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
  const uint8_t b = hostByteOf(ch);
  if (b == '?' && ch != L'?') return 0;  // not in the code page
  return b;
}

std::unique_ptr<ConsoleBuffer> openWindowsConsoleBuffer(HANDLE output, HANDLE input,
                                                        bool ownsHandles, int keysFd) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(output, &info) || info.dwSize.X <= 0 || info.dwSize.Y <= 0) {
    if (ownsHandles) {
      CloseHandle(output);
      CloseHandle(input);
    }
    return nullptr;
  }
  return std::make_unique<WindowsConsoleBuffer>(output, input, ownsHandles, keysFd, info.dwSize,
                                                info.srWindow);
}

ConsoleBufferOpening openConsoleBuffer(int inFd, int outFd) {
  ConsoleBufferOpening opening;
  HANDLE out = handleOf(outFd);
  DWORD mode = 0;
  if (!out || !GetConsoleMode(out, &mode)) return opening;  // a file, a pipe: no console
  // The console's own input, for its modes, and for the keys unless they
  // come from another stream (standard input redirected), as on a POSIX
  // terminal.
  HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (in == INVALID_HANDLE_VALUE) {
    opening.failure = "Can't allocate console (input)";
    return opening;
  }
  HANDLE own;
  if (!DuplicateHandle(GetCurrentProcess(), out, GetCurrentProcess(), &own, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    CloseHandle(in);
    opening.failure = "Can't allocate console (output)";
    return opening;
  }
  opening.buffer = openWindowsConsoleBuffer(own, in, true, isTerminal(inFd) ? -1 : inFd);
  if (!opening.buffer) opening.failure = "Can't allocate console (output)";
  return opening;
}

void restoreTerminalNow() {
  if (HANDLE in = gSaved.input.exchange(nullptr)) SetConsoleMode(in, gSaved.inputMode);
  if (HANDLE out = gSaved.output.exchange(nullptr)) SetConsoleCursorInfo(out, &gSaved.cursor);
}

}  // namespace vorlix

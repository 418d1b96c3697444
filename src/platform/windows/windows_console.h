// The full-screen console on the Windows console ("WIN").
//
// At the start the whole screen buffer (not only its window) becomes the
// screen model: its size, every character and colour, and the cursor; nothing
// is written. Afterwards the cells that differ from what the console shows are
// written with WriteConsoleOutputW, run by run, in the colours of the model,
// with no interpretation of control characters; a scroll of the model is one
// ScrollConsoleScreenBufferW. Characters are code page 437 bytes shown as
// their Unicode glyphs (bytes 1 to 31 as the symbols, 0 as a blank).
//
// Keys and the left mouse button come as console input events and are given
// the key codes of the program (key:: in console.h; the same codes the POSIX
// driver decodes from terminal input). Ctrl+C is the break event, as it is on
// POSIX; Ctrl+Break and closing the window reach the program through the
// control handler (windows_break.h), which also wakes a waiting key read.
//
// The console's input and output modes, the cursor's size and visibility and
// the buffer size and window are saved at the start and given back at release,
// and by restoreConsoleNow() on the way out after a fault.
//
// The dialog needs no second screen: the model holds every cell of the
// buffer, and the cells under the box are put back as the console had them,
// also characters and attribute bits that code page 437 and the colour byte
// cannot express.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "runtime/console.h"
#include "runtime/screen_model.h"

namespace vorlix {

// A console key event as the program's key code; 0 when it means nothing to
// the program (a key going up, Shift alone, a function key ...).
int keyCodeOf(const KEY_EVENT_RECORD& key);

// The code page 437 byte that shows as this character; '?' when none does.
uint8_t hostByteOf(wchar_t c);

class WindowsConsoleDriver : public TerminalDriver {
 public:
  // Takes over the console behind the two handles (a screen buffer and the
  // console input), which the driver closes at release when it owns them.
  // `ok()` is false when the console could not be read.
  WindowsConsoleDriver(HANDLE output, HANDLE input, bool ownsHandles);
  ~WindowsConsoleDriver() override;
  WindowsConsoleDriver(const WindowsConsoleDriver&) = delete;
  WindowsConsoleDriver& operator=(const WindowsConsoleDriver&) = delete;

  bool ok() const { return ok_; }

  const char* name() const override { return "WIN"; }
  bool hasKeyboard() const override { return true; }
  ScreenModel* screen() override { return &model_; }
  void write(const char* p, size_t n) override;
  void flush() override;
  void errorWrite(int fd, const char* p, size_t n) override;
  int readKey(int timeoutMs) override;
  int pollKey() override { return readKey(0); }
  void release() override;
  void lastMouse(int& row, int& col) const override {
    row = mouseRow_;
    col = mouseCol_;
  }
  void setStandardColour(int colour) override { standard_ = static_cast<uint8_t>(colour); }
  void setCursorShape(int shape) override;
  void setMouseReporting(bool on) override;
  void openOverlay() override;
  void closeOverlay() override;

 private:
  // Reads the whole buffer into the model and into shown_; the model's
  // changes are cleared.
  bool readScreen();
  void render(bool force);
  void writeRun(int row, int from, int to, const std::vector<CHAR_INFO>& cells);
  void placeCursor();
  void applyInputMode();
  // The next key from the input events already read or now waiting; waits up
  // to waitMs (INFINITE without limit). 0 when there is none.
  int nextKey(DWORD waitMs);
  size_t index(int row, int col) const {
    return static_cast<size_t>(row) * static_cast<size_t>(model_.cols()) + static_cast<size_t>(col);
  }

  HANDLE out_, in_;
  bool ownsHandles_;
  bool ok_ = false;
  ScreenModel model_{1, 1};
  std::vector<CHAR_INFO> shown_;  // what the console buffer holds
  // While the dialog is up: the console's cells and the model's cells from
  // before it, so that what comes back is what the console had.
  std::vector<CHAR_INFO> underRaw_;
  std::vector<Cell> underModel_;
  bool overlay_ = false;
  uint8_t standard_ = 0x07;
  int shape_ = 1;
  int cursorRow_ = -1, cursorCol_ = -1;  // where the console cursor was last put
  bool mouse_ = false;
  DWORD buttons_ = 0;         // mouse buttons held at the last mouse event
  std::vector<int> pending_;  // keys decoded from events but not yet returned
  std::vector<std::pair<int, int>> pendingMouse_;
  int mouseRow_ = -1, mouseCol_ = -1;
  bool released_ = false;

  // Found at the start, given back at release.
  DWORD inputMode_ = 0, outputMode_ = 0;
  bool haveInputMode_ = false, haveOutputMode_ = false;
  CONSOLE_CURSOR_INFO cursorInfo_ = {};
  COORD bufferSize_ = {};
  SMALL_RECT window_ = {};
};

// The console of this process when standard output is one. `failure` is the
// message of unrecoverable error 10001 when there is a console that cannot
// be taken over; neither set: standard output is no console (use the stream
// driver).
struct ConsoleOpening {
  std::unique_ptr<TerminalDriver> driver;
  std::string failure;
};
ConsoleOpening openWindowsConsole();

// Gives the console its input mode and cursor back; for the fault hook and
// exit paths. Does nothing when no driver holds the console.
void restoreConsoleNow();

}  // namespace vorlix

// TerminalDriver: the console's screen and keyboard as the Console
// (runtime/console.h) uses them. Each driver is the run time's logic over a
// small interface of the platform layer:
//   - the stream driver (runtime/stream_driver.h), when standard output is no
//     terminal or one that cannot address the cursor: console bytes pass
//     through, the dialog uses its text form, keys come from standard input;
//   - the NUL driver (same header): no screen and no keyboard;
//   - the full-screen driver, one renderer over the screen model
//     (runtime/screen_renderer.h) with a surface for each kind of screen: a
//     terminal, in escape sequences over a TerminalIO (platform/terminal_io.h,
//     runtime/terminal_screen_driver.h), and a console of cells (the Windows
//     console), cell by cell into a ConsoleBuffer (platform/console_buffer.h,
//     runtime/console_buffer_driver.h).
// runtime/console_opening.h opens the full-screen driver the platform has.
// Key codes are those of platform/key_codes.h on every driver.
#pragma once

#include <cstddef>

#include "platform/key_codes.h"

namespace vorlix {

class ScreenModel;

class TerminalDriver {
 public:
  virtual ~TerminalDriver() = default;
  virtual const char* name() const = 0;
  virtual bool hasKeyboard() const = 0;
  // The full-screen model, for drivers that have one (the dialog draws a box there).
  virtual ScreenModel* screen() { return nullptr; }
  // Console write: the bytes at the cursor, control characters interpreted.
  virtual void write(const char* p, size_t n) = 0;
  // Brings the screen up to date (sends anything held back).
  virtual void flush() {}
  // At a keyboard poll, so that the console keeps up while the program works:
  // a stream sends what it holds back; a full-screen console brings the
  // screen up to date when an update is due.
  virtual void catchUp() { flush(); }
  // The error channel: flushes the screen, writes the bytes unchanged to `fd`.
  virtual void errorWrite(int fd, const char* p, size_t n);
  // Reads one key: waits up to timeoutMs (-1 without limit, 0 not at all).
  // Returns the key code, or 0 when there is none.
  virtual int readKey(int timeoutMs) = 0;
  // Reading at a keyboard poll (between steps of the procedure): 0 when none.
  virtual int pollKey() { return 0; }
  // True once the key input has ended: no key will ever come.
  virtual bool inputEnded() const { return false; }
  // The text-form question and its answer: console output, also shown on
  // the terminal of the process when the console output goes to none.
  virtual void writePrompt(const char* p, size_t n) { write(p, n); }
  // Shutdown: brings the screen up to date and gives the terminal back, on a
  // terminal with the cursor at the start of a line.
  virtual void release() { flush(); }
  // Mouse position of the last kMouseLeft key.
  virtual void lastMouse(int& row, int& col) const { row = col = -1; }
  // The colour byte that console writes use (the first colour of COLOR).
  virtual void setStandardColour(int) {}
  // The cursor shape of SET 16: 0 none, 1 normal, 2 insert, 3 and 4 larger blocks.
  virtual void setCursorShape(int) {}
  // While on, left mouse button presses arrive as key::kMouseLeft.
  virtual void setMouseReporting(bool) {}
  // A dialog covers part of the screen from openOverlay to closeOverlay; by
  // closeOverlay the screen model must be back as it was. A terminal whose
  // earlier contents the model does not know keeps them safe meanwhile.
  virtual void openOverlay() {}
  virtual void closeOverlay() {}
  // False when the screen under a box over these cells (inclusive) could
  // not be given back exactly: the dialog then asks in the text form.
  virtual bool canOverlay(int /*top*/, int /*left*/, int /*bottom*/, int /*right*/) { return true; }
};

}  // namespace vorlix

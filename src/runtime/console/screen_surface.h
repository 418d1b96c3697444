// ScreenSurface: what the full-screen console (runtime/screen_renderer.h)
// puts its cells on. The renderer keeps the screen model, what the screen is
// known to show, the dialog's saved screen, the mouse and the end of the key
// input; a surface only puts cells, scrolls, moves the cursor and reads keys
// on one kind of screen. There are two: a terminal, in escape sequences
// (runtime/terminal_screen_driver.h), and a console of cells, written cell by
// cell (runtime/console_buffer_driver.h).
//
// A surface may buffer what it is asked to do until send(); the renderer
// sends at the end of every step of output.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/console/screen_model.h"

namespace vorlix {

// One cell as a screen holds it: the character in the surface's own terms (a
// host byte on a terminal; the UTF-16 character a console of cells holds,
// which the model cannot always express) and the attribute word, whose low
// byte is the colour byte. `known` is false where nobody knows what the
// screen shows (a terminal's cells from before the start).
struct ShownCell {
  char16_t ch = u' ';
  uint16_t attributes = 0x07;
  bool known = false;
  bool operator==(const ShownCell&) const = default;
};

class ScreenSurface {
 public:
  // readKey's answers besides a key code and 0 (none in time).
  static constexpr int kEnded = -1;        // the key input has ended for good
  static constexpr int kInterrupted = -2;  // stopped and continued meanwhile (takeResume)

  virtual ~ScreenSurface() = default;

  virtual int rows() const = 0;
  virtual int cols() const = 0;

  // A surface that can be read back holds cells the model cannot express:
  // readCells gives every cell (rows() x cols(), row by row) as the screen
  // holds it and as the model takes it, false when the screen refuses.
  virtual bool readsBack() const { return false; }
  virtual bool readCells(ShownCell* /*shown*/, Cell* /*cells*/) { return false; }
  // Where the screen's cursor is; false when that cannot be found out.
  virtual bool findCursor(int& row, int& col) = 0;
  // After the take-over: key input switched to what the console needs.
  virtual void startInput() {}

  // True when rows that scroll off the top are kept (a terminal's
  // scrollback): the screen is then not brought up to date just after a line
  // break, so that a row the scrollback takes is a finished row.
  virtual bool keepsScrollback() const { return false; }

  // True when a put costs far more than the cells in it (a console of
  // cells, written through calls that each wait for the console): an update
  // then puts one block, the rectangle from the first to the last row and
  // column that differ, the cells in it that do not differ included, as the
  // screen already holds them.
  virtual bool putsBlocks() const { return false; }
  // height rows of width cells from (top, left), row by row.
  virtual void putBlock(int top, int left, int height, int width, const ShownCell* cells) {
    for (int r = 0; r < height; ++r)
      put(top + r, left, cells + static_cast<size_t>(r) * static_cast<size_t>(width), width);
  }

  // How the screen holds a cell of the model.
  virtual ShownCell shownFor(const Cell& cell) const = 0;
  // Puts `count` cells of one row from (row, col).
  virtual void put(int row, int col, const ShownCell* cells, int count) = 0;
  // The model has scrolled up by count rows (0 < count <= rows()) since the
  // screen was last brought up to date, when its cursor was on `cursorRow`.
  // Scrolls the whole screen up by as many rows as the surface sees fit and
  // returns that number (0 to count); the rows that came in hold `fill`. The
  // renderer draws over whatever the screen did not scroll.
  virtual int scrollUp(int count, int cursorRow, uint8_t colour, ShownCell& fill) = 0;
  // Moves the screen's cursor there (nothing when it is there already).
  virtual void placeCursor(int row, int col) = 0;
  // The screen's cursor is at (row, col) now, or not known (-1).
  virtual void cursorAt(int row, int col) = 0;
  // What the surface knew of its cursor and colour is lost.
  virtual void forget() {}
  virtual void bell() = 0;
  // Sends what was put; sendVisible sends only when something that shows is
  // waiting (a line break alone waits for its line).
  virtual void send() {}
  virtual void sendVisible() {}

  // The cursor shape of SET 16; true when the cursor shows.
  virtual bool setCursorShape(int shape) = 0;
  virtual void setMouseReporting(bool on) = 0;

  // The next key code within timeoutMs (-1 without limit, 0 not at all), 0
  // when none came, kEnded, or kInterrupted; for key::kMouseLeft row and col
  // are the cell pressed.
  virtual int readKey(int timeoutMs, int& row, int& col) = 0;
  // False when the keys come from a stream other than this screen: they are
  // read only when one is awaited, never at a keyboard poll.
  virtual bool keysFromScreen() const = 0;

  // The error channel: the cursor and colour made ready for bytes the
  // screen will show by its own rules at (row, col); then the bytes, true
  // when they landed on this screen.
  virtual void prepareChannel(int row, int col) = 0;
  virtual bool writeChannel(int fd, const char* p, size_t n) = 0;

  // A second screen for the dialog, which starts blank in colour 0x07 and
  // gives back the first one exactly when it is left.
  virtual bool hasSecondScreen() const { return false; }
  virtual void enterSecondScreen() {}
  virtual void leaveSecondScreen() {}

  // Job control: true once after the process was stopped and continued;
  // retake() takes the screen again and tells whether it had been given back
  // meanwhile.
  virtual bool takeResume() { return false; }
  virtual bool retake() { return false; }
  // Around a step of output, so that a stop waits for its end (nested).
  virtual void beginStep() {}
  virtual void endStep() {}

  // Console bytes written after the release.
  virtual void writeReleased(const char* /*p*/, size_t /*n*/) {}
  // The end of the run: everything the surface switched on switched off
  // again, the cursor at (row, col); nothing cleared.
  virtual void giveBack(int row, int col) = 0;
};

}  // namespace vorlix

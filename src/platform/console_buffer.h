// A console that is a buffer of character cells, read and written cell by
// cell (the Windows console): the platform side of the full-screen console
// there (runtime/console_buffer_driver.h keeps the screen model and decides
// what to write). Abstract so that the driver is tested on an in-memory
// buffer; the real one is openConsoleBuffer().
//
// The buffer is written as cells, with no interpretation of control
// characters; its characters and attribute words are kept whole, so that
// cells put back come back exactly as the console had them, also characters
// and attribute bits that code page 437 and the colour byte cannot express.
// Keys come as the console's input events, turned into the key codes of
// platform/key_codes.h. Everything the console had at the start (input and
// output modes, cursor size and visibility, buffer size and window) is given
// back at giveBack(), and by restoreTerminalNow() (platform/terminal_restore.h)
// on the way out after a fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace vorlix {

// One cell as the console holds it: a UTF-16 character and the attribute
// word, whose low byte is the colour byte.
struct ConsoleCell {
  char16_t ch = u' ';
  uint16_t attributes = 0x07;
  bool operator==(const ConsoleCell&) const = default;
};

class ConsoleBuffer {
 public:
  virtual ~ConsoleBuffer() = default;

  // The size of the whole buffer, not only of its window.
  virtual int rows() const = 0;
  virtual int cols() const = 0;
  // Reads the whole buffer into cells (rows() x cols(), row by row), in as
  // many calls as the console needs. False when it refuses.
  virtual bool read(ConsoleCell* cells) = 0;
  // The console's cursor; false when it cannot be read.
  virtual bool cursor(int& row, int& col) = 0;

  // Switches key input to raw key events: no echo, no line editing, Ctrl+C
  // as a key and not as an interrupt, mouse events only while
  // setMouseInput(true). (While the keys come from another stream the
  // console's own keys are not read, and Ctrl+C stays the interrupt, the
  // break event.) From here on giveBack() has something to give back.
  virtual void startInput() = 0;
  // False when the keys come from a stream other than the console (standard
  // input redirected): they are then read only when one is awaited, as from
  // any stream, and not at the keyboard polls.
  virtual bool keysFromConsole() const { return true; }

  // Writes `count` cells of one row from (row, col), as they are, in as many
  // calls as the console needs.
  virtual void write(int row, int col, const ConsoleCell* cells, int count) = 0;
  // Writes a block of height rows of width cells from (top, left), row by
  // row, as they are; one call of the console where it can be.
  virtual void writeBlock(int top, int left, int height, int width, const ConsoleCell* cells) {
    for (int r = 0; r < height; ++r)
      write(top + r, left, cells + static_cast<size_t>(r) * static_cast<size_t>(width), width);
  }
  // Scrolls the whole buffer up by count rows (0 < count < rows()); the rows
  // that come in at the bottom are `fill`.
  virtual void scrollUp(int count, ConsoleCell fill) = 0;
  // Moves the cursor; the console's window follows it.
  virtual void moveCursor(int row, int col) = 0;
  // The cursor's size in percent of the cell, and whether it shows.
  virtual void setCursorShape(int percent, bool visible) = 0;
  // Mouse events on or off (while the dialog waits for a choice).
  virtual void setMouseInput(bool on) = 0;
  // A tone of `hz` for `ms` milliseconds (the bell).
  virtual void beep(int hz, int ms) = 0;

  // The next key, as a key code, waiting up to timeoutMs (-1 without limit,
  // 0 not at all): 0 when none came in time, when the break event
  // (platform/break_event.h) cut the wait short, or when the console has no
  // input; kEnded once the key input has ended for good (keys taken from a
  // stream other than the console, which ends). For key::kMouseLeft, row and
  // col are the cell pressed.
  static constexpr int kEnded = -1;
  virtual int readKey(int timeoutMs, int& row, int& col) = 0;

  // Writes bytes to another channel (the error channel) as they are; true
  // when they went to this console, which then shows them by its own rules.
  virtual bool writeChannel(int fd, const char* p, size_t n) = 0;

  // The end of the run: the buffer size as found, a window of the size found
  // at the top-left corner of the buffer, the cursor at (row, col), its size
  // and visibility and the console's modes as found. The cells stay as they
  // are: nothing is cleared. Only the first call does anything.
  virtual void giveBack(int row, int col) = 0;
};

// The console behind outFd, with keys from inFd: the console's input events
// when inFd is that console (the platform says what it does with another
// stream). The window is asked to show the buffer from its top-left corner
// down to its present bottom row; nothing else changes until startInput().
struct ConsoleBufferOpening {
  std::unique_ptr<ConsoleBuffer> buffer;
  // Set when there is a console that cannot be taken over: the message of
  // unrecoverable error 10001. Neither set: outFd is no console (on POSIX
  // never: a terminal is a TerminalIO, platform/terminal_io.h).
  std::string failure;
};
ConsoleBufferOpening openConsoleBuffer(int inFd, int outFd);

}  // namespace vorlix

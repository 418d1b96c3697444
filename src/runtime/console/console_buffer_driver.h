// The full-screen console on a console of cells (the Windows console),
// named "WIN": the screen model written cell by cell into a ConsoleBuffer
// (platform/console_buffer.h).
//
// At the start the whole buffer (not only its window) becomes the screen
// model: its size, every character (as its code page 437 byte) and colour,
// and the cursor; nothing is written. Afterwards the cells that differ from
// what the console holds are written run by run, in the colours of the
// model; a scroll of the model is one scroll of the buffer. Characters are
// code page 437 bytes shown as their Unicode glyphs (bytes 1 to 31 as the
// symbols, 0 as a blank).
//
// The dialog needs no second screen: the model holds every cell of the
// buffer, and the cells under the box are put back as the console had them,
// also characters and attribute bits that code page 437 and the colour byte
// cannot express. Text on the error channel that reaches the console is read
// back into the model, so that it becomes part of the screen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/console_buffer.h"
#include "runtime/console/screen_model.h"
#include "runtime/console/terminal_driver.h"

namespace vorlix {

class ConsoleBufferDriver : public TerminalDriver {
 public:
  // Takes over the console. ok() is false when its buffer could not be
  // read; the console's modes are then left alone.
  explicit ConsoleBufferDriver(std::unique_ptr<ConsoleBuffer> console);
  ~ConsoleBufferDriver() override;
  ConsoleBufferDriver(const ConsoleBufferDriver&) = delete;
  ConsoleBufferDriver& operator=(const ConsoleBufferDriver&) = delete;

  bool ok() const { return ok_; }

  const char* name() const override { return "WIN"; }
  bool hasKeyboard() const override { return true; }
  ScreenModel* screen() override { return &model_; }
  void write(const char* p, size_t n) override;
  void flush() override;
  void errorWrite(int fd, const char* p, size_t n) override;
  int readKey(int timeoutMs) override;
  // Keys that do not come from the console are read only when one is
  // awaited, as the stream driver does.
  int pollKey() override;
  bool inputEnded() const override { return inputEnded_; }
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
  void writeRun(int row, int from, const std::vector<ConsoleCell>& cells);
  void placeCursor();
  // shown_ (and the cells kept under the dialog) is a ring of rows whose
  // first row is shownTop_, so that a scroll of a tall buffer costs the rows
  // it brings in.
  size_t slot(int row) const {
    const int at = row + shownTop_;
    return static_cast<size_t>(at >= model_.rows() ? at - model_.rows() : at);
  }
  size_t index(int row, int col) const {
    return slot(row) * static_cast<size_t>(model_.cols()) + static_cast<size_t>(col);
  }

  std::unique_ptr<ConsoleBuffer> console_;
  bool ok_ = false;
  ScreenModel model_{1, 1};
  std::vector<ConsoleCell> shown_;  // what the console buffer holds
  int shownTop_ = 0;
  // While the dialog is up: the console's cells and the model's cells from
  // before it, so that what comes back is what the console had.
  std::vector<ConsoleCell> underRaw_;
  std::vector<Cell> underModel_;
  bool overlay_ = false;
  uint8_t standard_ = 0x07;
  int shape_ = 1;
  int cursorRow_ = -1, cursorCol_ = -1;  // where the console cursor was last put
  bool mouse_ = false;
  int mouseRow_ = -1, mouseCol_ = -1;
  bool inputEnded_ = false;
  bool released_ = false;
};

}  // namespace vorlix

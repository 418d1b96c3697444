// An in-memory console of cells behind ConsoleBuffer, as the Windows console
// keeps one: every cell a UTF-16 character and an attribute word, a cursor,
// the cursor's size and visibility, the input modes. Text on a channel that
// reaches it is shown as a console shows it (CR, LF, BS, wrapping and
// scrolling at the cursor, in colour 0x07). Keys are handed out from a
// script; just before each key is handed out to a wait, the cells are
// recorded, so a test can look at what the user saw when pressing it.
#pragma once

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "platform/console_buffer.h"

namespace vorlix::testing {

// The console's cells at one moment.
struct ConsoleScreen {
  int rows = 0, cols = 0;
  std::vector<ConsoleCell> cells;
  bool cursorVisible = true;
  bool mouse = false;
  const ConsoleCell& at(int row, int col) const {
    return cells[static_cast<size_t>(row * cols + col)];
  }
  // Row `row` from column `col`, `len` cells, as UTF-8.
  std::string text(int row, int col = 0, int len = -1) const;
};

class FakeConsoleBuffer : public ConsoleBuffer {
 public:
  FakeConsoleBuffer(int rows, int cols);

  struct Key {
    int code;
    int row = -1, col = -1;  // for key::kMouseLeft
  };
  std::deque<Key> keys;
  bool inputEnds = false;  // after the last key the input ends (else: no key in time)
  bool keysHere = true;    // false: the keys come from another stream (keysFromConsole)
  bool readable = true;    // false: the buffer cannot be read
  std::vector<int> screenFds = {1, 2};

  std::vector<ConsoleCell> cells;
  int cursorRow = 0, cursorCol = 0;
  ConsoleCell& at(int row, int col) { return cells[static_cast<size_t>(row * cols_ + col)]; }
  ConsoleScreen screen() const;

  // What the driver did.
  const std::vector<ConsoleScreen>& snapshots() const { return snapshots_; }
  int cellsWritten() const { return cellsWritten_; }
  const std::vector<int>& scrolls() const { return scrolls_; }
  int cursorMoves() const { return cursorMoves_; }
  int cursorPercent() const { return cursorPercent_; }
  bool cursorVisible() const { return cursorVisible_; }
  bool inputStarted() const { return inputStarted_; }
  bool mouse() const { return mouse_; }
  const std::vector<std::pair<int, int>>& beeps() const { return beeps_; }
  bool givenBack() const { return givenBack_; }
  std::string channel(int fd) const;  // bytes written to a channel that is not this console

  // ConsoleBuffer.
  int rows() const override { return rows_; }
  int cols() const override { return cols_; }
  bool read(ConsoleCell* out) override;
  bool cursor(int& row, int& col) override;
  void startInput() override { inputStarted_ = true; }
  bool keysFromConsole() const override { return keysHere; }
  void write(int row, int col, const ConsoleCell* p, int count) override;
  void scrollUp(int count, ConsoleCell fill) override;
  void moveCursor(int row, int col) override;
  void setCursorShape(int percent, bool visible) override;
  void setMouseInput(bool on) override { mouse_ = on; }
  void beep(int hz, int ms) override { beeps_.emplace_back(hz, ms); }
  int readKey(int timeoutMs, int& row, int& col) override;
  bool writeChannel(int fd, const char* p, size_t n) override;
  void giveBack(int row, int col) override;

 private:
  void shiftUp(int count, ConsoleCell fill);
  void lineFeed();

  int rows_, cols_;
  std::vector<ConsoleScreen> snapshots_;
  int cellsWritten_ = 0;
  std::vector<int> scrolls_;
  int cursorMoves_ = 0;
  int cursorPercent_ = 25;
  bool cursorVisible_ = true;
  bool inputStarted_ = false, mouse_ = false, givenBack_ = false;
  std::vector<std::pair<int, int>> beeps_;
  std::vector<std::pair<int, std::string>> channels_;
};

}  // namespace vorlix::testing

/*
 * Applies cell writes, scrolls and channel text to one row-major vector of cells, and records the
 * calls so a test can check them. Direct cell writes leave the cursor alone, while text on a
 * screen channel lands at the cursor and moves it. Both ways of scrolling go through shiftUp, but
 * only scrollUp is entered in scrolls_.
 */
#include "support/fake_console_buffer.h"

#include <algorithm>

#include "runtime/console/terminal_text.h"

namespace vorlix::testing {

FakeConsoleBuffer::FakeConsoleBuffer(int rows, int cols)
    : cells(static_cast<size_t>(rows * cols)), rows_(rows), cols_(cols) {}

std::string ConsoleScreen::text(int row, int col, int len) const {
  std::string out;
  int end = len < 0 ? cols : std::min(cols, col + len);
  for (int c = col; c < end; ++c) appendUtf8(out, at(row, c).ch);
  return out;
}

ConsoleScreen FakeConsoleBuffer::screen() const {
  return ConsoleScreen{rows_, cols_, cells, cursorVisible_, mouse_};
}

std::string FakeConsoleBuffer::channel(int fd) const {
  std::string out;
  for (const auto& [f, bytes] : channels_)
    if (f == fd) out += bytes;
  return out;
}

bool FakeConsoleBuffer::read(ConsoleCell* out) {
  if (!readable) return false;
  std::copy(cells.begin(), cells.end(), out);
  return true;
}

bool FakeConsoleBuffer::cursor(int& row, int& col) {
  row = cursorRow;
  col = cursorCol;
  return true;
}

void FakeConsoleBuffer::write(int row, int col, const ConsoleCell* p, int count) {
  for (int i = 0; i < count && col + i < cols_; ++i) at(row, col + i) = p[i];
  // Counts the cells asked for, not those stored: on 80 columns, 5 cells from column 78 store two
  // but add 5.
  cellsWritten_ += count;
}

void FakeConsoleBuffer::scrollUp(int count, ConsoleCell fill) {
  scrolls_.push_back(count);
  shiftUp(count, fill);
}

void FakeConsoleBuffer::shiftUp(int count, ConsoleCell fill) {
  // Rows lie end to end, so scrolling 2 rows of 80 moves the cells 160 places. count must be from
  // 0 to the number of rows, or the iterators leave the vector.
  const auto shift = static_cast<std::ptrdiff_t>(count * cols_);
  std::move(cells.begin() + shift, cells.end(), cells.begin());
  std::fill(cells.end() - shift, cells.end(), fill);
}

void FakeConsoleBuffer::moveCursor(int row, int col) {
  ++cursorMoves_;
  cursorRow = row;
  cursorCol = col;
}

void FakeConsoleBuffer::setCursorShape(int percent, bool visible) {
  cursorPercent_ = percent;
  cursorVisible_ = visible;
}

int FakeConsoleBuffer::readKey(int timeoutMs, int& row, int& col) {
  // A timeout of 0 is a poll and leaves no snapshot; any other wait records the screen, even when
  // no key is queued.
  if (timeoutMs != 0) snapshots_.push_back(screen());
  if (keys.empty()) return inputEnds ? kEnded : 0;
  Key k = keys.front();
  keys.pop_front();
  row = k.row;
  col = k.col;
  return k.code;
}

void FakeConsoleBuffer::lineFeed() {
  cursorCol = 0;
  if (++cursorRow < rows_) return;
  cursorRow = rows_ - 1;
  shiftUp(1, ConsoleCell{});  // the console's own scroll
}

bool FakeConsoleBuffer::writeChannel(int fd, const char* p, size_t n) {
  if (std::find(screenFds.begin(), screenFds.end(), fd) == screenFds.end()) {
    channels_.emplace_back(fd, std::string(p, n));
    return false;
  }
  for (size_t i = 0; i < n; ++i) {
    unsigned char b = static_cast<unsigned char>(p[i]);
    if (b == '\r') {
      cursorCol = 0;
    } else if (b == '\n') {
      lineFeed();
    } else if (b == '\b') {
      if (cursorCol > 0) --cursorCol;
    } else {
      at(cursorRow, cursorCol) = ConsoleCell{static_cast<char16_t>(b), 0x07};
      // Wraps as soon as the last column is filled: on 80 columns the 80th character already puts
      // the cursor at column 0 of the next line.
      if (++cursorCol == cols_) lineFeed();
    }
  }
  return true;
}

void FakeConsoleBuffer::giveBack(int row, int col) {
  if (givenBack_) return;
  givenBack_ = true;
  cursorRow = row;
  cursorCol = col;
  cursorPercent_ = 25;
  cursorVisible_ = true;
  mouse_ = false;
}

}  // namespace vorlix::testing

// ScreenModel: the console screen as the program sees it. A grid of cells,
// each a host byte and a colour byte (background in the high four bits,
// foreground in the low four: 1 blue, 2 green, 4 red, 8 bright), the cursor,
// and what has changed since a driver last brought its terminal up to date.
//
// The model knows nothing about terminals. A driver reads the changed area
// (rows with a column span each, plus a count of rows scrolled up) and sends
// what it needs; then it clears the changes. Scrolling is kept as a count of
// its own so that a driver can pass it on as a scroll instead of repainting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace vorlix {

struct Cell {
  uint8_t ch = ' ';
  uint8_t colour = 0x07;
  bool operator==(const Cell&) const = default;
};

class ScreenModel {
 public:
  // A screen of blanks in colour 0x07 with the cursor at (row, col).
  ScreenModel(int rows, int cols, int row = 0, int col = 0);

  int rows() const { return rows_; }
  int cols() const { return cols_; }
  const Cell& at(int row, int col) const { return cells_[index(row, col)]; }
  // Sets one cell; positions off the screen are ignored.
  void put(int row, int col, Cell cell);

  int cursorRow() const { return row_; }
  int cursorCol() const { return col_; }
  // Positions off the screen are brought onto its last row or column.
  void setCursor(int row, int col);

  // The console write: the bytes at the cursor in `colour`, BEL, BS, LF and
  // CR interpreted, every other byte (TAB included) placed as it is, wrapping
  // at the last column and scrolling at the bottom. `show` is called at every
  // point where the screen is to be brought up to date (after CR, LF, BEL, a
  // BS that moved, a wrap, every 512 bytes and at the end), with true when a
  // bell is due there.
  void write(const char* p, size_t n, uint8_t colour, const std::function<void(bool bell)>& show);

  // Follows what a terminal itself does with bytes written to it outside the
  // model (the error channel): LF also returns the carriage, a character in
  // the last column waits for the next one before wrapping, TAB goes to the
  // next multiple of 8, BS moves without erasing, other control bytes show
  // nothing. Returns true when the terminal is left waiting to wrap (the
  // model's cursor is then on the last column).
  bool followTerminal(const char* p, size_t n, uint8_t colour);

  // Scrolls the whole screen up by `count` rows; the new rows are blanks in `colour`.
  void scrollUp(int count, uint8_t colour);

  // The changed area: rows scrolled up since the last clearChanges (at most
  // the screen height), and per row the span of columns changed since,
  // counted after that scroll.
  int scrolled() const { return scrolled_; }
  bool changed() const { return anyChange_ || scrolled_ > 0; }
  // False when nothing in the row changed; else [from, to] inclusive.
  bool rowChange(int row, int& from, int& to) const;
  void clearChanges();
  void markAllChanged();

  // Display brackets: while one is open a driver sends nothing.
  void beginDisplay() { ++nesting_; }
  void endDisplay() {
    if (nesting_ > 0) --nesting_;
  }
  int displayNesting() const { return nesting_; }

  // The cells of a rectangle (inclusive corners, clipped to the screen), row by row.
  std::vector<Cell> save(int top, int left, int bottom, int right) const;
  void restore(int top, int left, int bottom, int right, const std::vector<Cell>& cells);

 private:
  // The rows are kept as a ring whose first row is top_, so that a scroll
  // costs the rows it brings in, not the whole screen (a console buffer may
  // have thousands of rows).
  size_t slot(int row) const {
    const int at = row + top_;
    return static_cast<size_t>(at >= rows_ ? at - rows_ : at);
  }
  size_t index(int row, int col) const {
    return slot(row) * static_cast<size_t>(cols_) + static_cast<size_t>(col);
  }
  void mark(int row, int from, int to);
  // Moves the cursor to column 0 of the next row, scrolling when it leaves the screen.
  void newLine(uint8_t colour);

  int rows_, cols_;
  int top_ = 0;  // the slot of row 0
  std::vector<Cell> cells_;
  int row_ = 0, col_ = 0;
  std::vector<int> from_, to_;  // changed span per row slot; from_ > to_ when clean
  bool anyChange_ = false;
  int scrolled_ = 0;
  int nesting_ = 0;
};

}  // namespace vorlix

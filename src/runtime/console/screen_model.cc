#include "runtime/console/screen_model.h"

#include <algorithm>

namespace vorlix {

ScreenModel::ScreenModel(int rows, int cols, int row, int col)
    : rows_(std::max(rows, 1)),
      cols_(std::max(cols, 1)),
      cells_(static_cast<size_t>(rows_) * static_cast<size_t>(cols_)),
      from_(static_cast<size_t>(rows_), cols_),
      to_(static_cast<size_t>(rows_), -1) {
  setCursor(row, col);
}

void ScreenModel::put(int row, int col, Cell cell) {
  if (row < 0 || row >= rows_ || col < 0 || col >= cols_) return;
  // Marked even when the cell holds the same already: the terminal may show
  // something else there that the model never knew (what was on it before the start).
  cells_[index(row, col)] = cell;
  mark(row, col, col);
}

void ScreenModel::setCursor(int row, int col) {
  row_ = std::clamp(row, 0, rows_ - 1);
  col_ = std::clamp(col, 0, cols_ - 1);
}

void ScreenModel::mark(int row, int from, int to) {
  const size_t r = slot(row);
  from_[r] = std::min(from_[r], from);
  to_[r] = std::max(to_[r], to);
  anyChange_ = true;
}

bool ScreenModel::rowChange(int row, int& from, int& to) const {
  const size_t r = slot(row);
  if (from_[r] > to_[r]) return false;
  from = from_[r];
  to = to_[r];
  return true;
}

void ScreenModel::clearChanges() {
  std::fill(from_.begin(), from_.end(), cols_);
  std::fill(to_.begin(), to_.end(), -1);
  anyChange_ = false;
  scrolled_ = 0;
}

void ScreenModel::markAllChanged() {
  for (int r = 0; r < rows_; ++r) mark(r, 0, cols_ - 1);
}

void ScreenModel::scrollUp(int count, uint8_t colour) {
  if (count <= 0) return;
  count = std::min(count, rows_);
  // The ring turns by `count` rows: the old top rows become the new bottom
  // rows, blank and changed as a whole. The changed spans of the other rows
  // travel with them.
  top_ = static_cast<int>(slot(count == rows_ ? 0 : count));
  for (int r = rows_ - count; r < rows_; ++r) {
    const size_t first = index(r, 0);
    std::fill(cells_.begin() + static_cast<std::ptrdiff_t>(first),
              cells_.begin() + static_cast<std::ptrdiff_t>(first + static_cast<size_t>(cols_)),
              Cell{' ', colour});
    from_[slot(r)] = 0;
    to_[slot(r)] = cols_ - 1;
  }
  anyChange_ = true;
  scrolled_ = std::min(scrolled_ + count, rows_);
}

void ScreenModel::newLine(uint8_t colour) {
  col_ = 0;
  if (row_ + 1 < rows_) {
    ++row_;
  } else {
    scrollUp(1, colour);
    row_ = rows_ - 1;
  }
}

void ScreenModel::write(const char* p, size_t n, uint8_t colour,
                        const std::function<void(bool)>& show) {
  setCursor(row_, col_);
  bool bell = false;
  bool due = false;   // something happened since the last show
  size_t placed = 0;  // characters placed since the last show
  auto showNow = [&] {
    show(bell);
    bell = false;
    due = false;
    placed = 0;
  };
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = static_cast<uint8_t>(p[i]);
    switch (b) {
      case 7:
        bell = true;
        showNow();
        break;
      case 8: {
        bool moved = true;
        if (col_ > 0) {
          --col_;
        } else if (row_ > 0) {
          --row_;
          col_ = cols_ - 1;
        } else {
          moved = false;
        }
        if (moved) {
          put(row_, col_, Cell{' ', colour});
          showNow();
        }
        break;
      }
      case 10:
        newLine(colour);
        showNow();
        break;
      case 13:
        col_ = 0;
        if (i + 1 < n && p[i + 1] == 10) {
          ++i;
          newLine(colour);
        }
        showNow();
        break;
      default: {
        // The run of bytes placed as they are, up to the end of the row, a
        // control byte above or the 512th since the last show, in one go.
        size_t end = i + 1;
        const size_t room = std::min(static_cast<size_t>(cols_ - col_), 512 - placed);
        while (end < n && end - i < room) {
          const uint8_t next = static_cast<uint8_t>(p[end]);
          if (next == 7 || next == 8 || next == 10 || next == 13) break;
          ++end;
        }
        const int count = static_cast<int>(end - i);
        Cell* at = &cells_[index(row_, col_)];
        for (size_t k = i; k < end; ++k) *at++ = Cell{static_cast<uint8_t>(p[k]), colour};
        mark(row_, col_, col_ + count - 1);
        i = end - 1;
        due = true;
        col_ += count;
        placed += static_cast<size_t>(count);
        if (col_ == cols_) {
          newLine(colour);
          showNow();
        } else if (placed >= 512) {
          showNow();
        }
      }
    }
  }
  if (due || n == 0) showNow();
}

bool ScreenModel::followTerminal(const char* p, size_t n, uint8_t colour) {
  setCursor(row_, col_);
  bool pendingWrap = false;
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = static_cast<uint8_t>(p[i]);
    if (b == '\n') {
      pendingWrap = false;
      newLine(colour);
    } else if (b == '\r') {
      pendingWrap = false;
      col_ = 0;
    } else if (b == '\b') {
      if (pendingWrap)
        pendingWrap = false;
      else if (col_ > 0)
        --col_;
    } else if (b == '\t') {
      pendingWrap = false;
      col_ = std::min(cols_ - 1, (col_ / 8 + 1) * 8);
    } else if (b < 32 || b == 127) {  // NOLINT(bugprone-branch-clone): two kinds of nothing
      // Shows nothing on a terminal.
    } else if (b >= 0x80 && b < 0xC0 && i > 0 && static_cast<uint8_t>(p[i - 1]) >= 0x80) {
      // A UTF-8 continuation byte: the terminal shows its sequence in one cell.
    } else {
      if (pendingWrap) {
        pendingWrap = false;
        newLine(colour);
      }
      put(row_, col_, Cell{b, colour});
      if (col_ == cols_ - 1)
        pendingWrap = true;
      else
        ++col_;
    }
  }
  return pendingWrap;
}

std::vector<Cell> ScreenModel::save(int top, int left, int bottom, int right) const {
  std::vector<Cell> out;
  top = std::max(top, 0);
  left = std::max(left, 0);
  bottom = std::min(bottom, rows_ - 1);
  right = std::min(right, cols_ - 1);
  for (int r = top; r <= bottom; ++r)
    for (int c = left; c <= right; ++c) out.push_back(at(r, c));
  return out;
}

void ScreenModel::restore(int top, int left, int bottom, int right,
                          const std::vector<Cell>& cells) {
  top = std::max(top, 0);
  left = std::max(left, 0);
  bottom = std::min(bottom, rows_ - 1);
  right = std::min(right, cols_ - 1);
  size_t i = 0;
  for (int r = top; r <= bottom; ++r)
    for (int c = left; c <= right && i < cells.size(); ++c) put(r, c, cells[i++]);
}

}  // namespace vorlix

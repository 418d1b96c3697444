#include "runtime/console/console_buffer_driver.h"

#include <algorithm>
#include <iterator>

#include "base/codepage.h"

namespace vorlix {

namespace {

// The cursor sizes of SET 16 in percent of the cell: none, normal, insert,
// and two block sizes.
constexpr int kCursorPercent[] = {13, 13, 50, 99, 66};

// The bell: 700 Hz for 3/18.2 of a second.
constexpr int kBellHz = 700, kBellMs = 164;

ConsoleCell toConsoleCell(const Cell& cell) {
  return ConsoleCell{static_cast<char16_t>(hostToUnicode(cell.ch)), cell.colour};
}

Cell toCell(const ConsoleCell& cell) {
  return Cell{hostByteOf(cell.ch), static_cast<uint8_t>(cell.attributes)};
}

}  // namespace

ConsoleBufferDriver::ConsoleBufferDriver(std::unique_ptr<ConsoleBuffer> console)
    : console_(std::move(console)) {
  const int rows = console_->rows(), cols = console_->cols();
  if (rows <= 0 || cols <= 0) return;
  model_ = ScreenModel(rows, cols);
  shown_.assign(static_cast<size_t>(rows) * static_cast<size_t>(cols), ConsoleCell{});
  if (!readScreen()) return;
  console_->startInput();
  setCursorShape(1);
  ok_ = true;
}

ConsoleBufferDriver::~ConsoleBufferDriver() { release(); }

bool ConsoleBufferDriver::readScreen() {
  const int rows = model_.rows(), cols = model_.cols();
  std::vector<ConsoleCell> cells(shown_.size());
  if (!console_->read(cells.data())) return false;
  for (int r = 0; r < rows; ++r)
    std::copy_n(cells.begin() + static_cast<std::ptrdiff_t>(r) * cols, cols,
                shown_.begin() + static_cast<std::ptrdiff_t>(index(r, 0)));
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) model_.put(r, c, toCell(shown_[index(r, c)]));
  model_.clearChanges();
  int row = 0, col = 0;
  if (console_->cursor(row, col)) {
    model_.setCursor(row, col);
    cursorRow_ = row;
    cursorCol_ = col;
  }
  return true;
}

void ConsoleBufferDriver::write(const char* p, size_t n) {
  if (released_ || !ok_) return;
  model_.write(p, n, standard_, [this](bool bell) {
    render(false);
    if (bell) console_->beep(kBellHz, kBellMs);
  });
}

void ConsoleBufferDriver::flush() {
  if (released_ || !ok_) return;
  render(false);
}

void ConsoleBufferDriver::render(bool force) {
  if (model_.displayNesting() > 0 && !force) return;
  const int rows = model_.rows(), cols = model_.cols();
  if (int k = model_.scrolled(); k > 0) {
    // The console scrolls its own buffer; the rows that come in at the
    // bottom are written below like any other change.
    const ConsoleCell fill{u' ', standard_};
    if (k < rows) console_->scrollUp(k, fill);
    // What the console holds (and, under the dialog, what it had there)
    // turns with it, as a ring: the rows that came in are blanks.
    shownTop_ = static_cast<int>(slot(k == rows ? 0 : k));
    for (int r = rows - k; r < rows; ++r) {
      const auto first = static_cast<std::ptrdiff_t>(index(r, 0));
      std::fill(shown_.begin() + first, shown_.begin() + first + cols, fill);
      if (overlay_) {
        std::fill(underRaw_.begin() + first, underRaw_.begin() + first + cols, fill);
        std::fill(underModel_.begin() + first, underModel_.begin() + first + cols,
                  Cell{' ', standard_});
      }
    }
  }
  std::vector<ConsoleCell> run;
  for (int r = 0; r < rows; ++r) {
    int from = 0, to = -1;
    if (!model_.rowChange(r, from, to)) continue;
    // Runs of cells that differ from what the console holds.
    int start = -1;
    run.clear();
    for (int c = from; c <= to + 1; ++c) {
      bool differs = false;
      ConsoleCell want{};
      if (c <= to) {
        const size_t i = index(r, c);
        const Cell& cell = model_.at(r, c);
        // A cell the dialog gave back is what the console had there.
        want = overlay_ && cell == underModel_[i] ? underRaw_[i] : toConsoleCell(cell);
        differs = !(want == shown_[i]);
      }
      if (differs) {
        if (start < 0) start = c;
        run.push_back(want);
        continue;
      }
      if (start >= 0) {
        writeRun(r, start, run);
        start = -1;
        run.clear();
      }
    }
  }
  model_.clearChanges();
  placeCursor();
}

void ConsoleBufferDriver::writeRun(int row, int from, const std::vector<ConsoleCell>& cells) {
  console_->write(row, from, cells.data(), static_cast<int>(cells.size()));
  std::copy(cells.begin(), cells.end(),
            shown_.begin() + static_cast<std::ptrdiff_t>(index(row, from)));
}

void ConsoleBufferDriver::placeCursor() {
  if (shape_ == 0) return;
  const int row = model_.cursorRow(), col = model_.cursorCol();
  if (row == cursorRow_ && col == cursorCol_) return;
  console_->moveCursor(row, col);
  cursorRow_ = row;
  cursorCol_ = col;
}

void ConsoleBufferDriver::errorWrite(int fd, const char* p, size_t n) {
  if (released_ || !ok_) {
    console_->writeChannel(fd, p, n);
    return;
  }
  // The screen first, and the console cursor where the model has it: that
  // is where the console puts these bytes.
  render(true);
  console_->moveCursor(model_.cursorRow(), model_.cursorCol());
  cursorRow_ = model_.cursorRow();
  cursorCol_ = model_.cursorCol();
  // Bytes that went to this console are now part of the screen: the model
  // reads them back, with what the console did to the rest (a scroll).
  if (console_->writeChannel(fd, p, n)) readScreen();
}

int ConsoleBufferDriver::readKey(int timeoutMs) {
  if (released_ || !ok_ || inputEnded_) return 0;
  flush();
  int row = -1, col = -1;
  int k = console_->readKey(timeoutMs, row, col);
  if (k == ConsoleBuffer::kEnded) {
    inputEnded_ = true;
    return 0;
  }
  if (k == key::kMouseLeft) {
    mouseRow_ = row;
    mouseCol_ = col;
  }
  return k;
}

int ConsoleBufferDriver::pollKey() {
  if (console_->keysFromConsole()) return readKey(0);
  flush();
  return 0;
}

void ConsoleBufferDriver::setCursorShape(int shape) {
  if (released_) return;
  shape_ = std::clamp(shape, 0, 4);
  console_->setCursorShape(kCursorPercent[shape_], shape_ != 0);
  cursorRow_ = cursorCol_ = -1;
  placeCursor();
}

void ConsoleBufferDriver::setMouseReporting(bool on) {
  if (released_ || mouse_ == on) return;
  mouse_ = on;
  console_->setMouseInput(on);
}

void ConsoleBufferDriver::openOverlay() {
  if (released_ || !ok_ || overlay_) return;
  render(true);
  underRaw_ = shown_;
  underModel_.resize(shown_.size());
  for (int r = 0; r < model_.rows(); ++r)
    for (int c = 0; c < model_.cols(); ++c) underModel_[index(r, c)] = model_.at(r, c);
  overlay_ = true;
}

void ConsoleBufferDriver::closeOverlay() {
  if (released_ || !ok_ || !overlay_) return;
  // The model is back as it was; what the console had there goes back too.
  render(true);
  overlay_ = false;
  underRaw_.clear();
  underModel_.clear();
}

void ConsoleBufferDriver::release() {
  if (released_) return;
  if (ok_) {
    while (model_.displayNesting() > 0) model_.endDisplay();
    closeOverlay();
    render(true);
    console_->giveBack(model_.cursorRow(), model_.cursorCol());
  }
  released_ = true;
}

}  // namespace vorlix

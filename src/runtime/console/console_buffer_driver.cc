#include "runtime/console/console_buffer_driver.h"

#include <algorithm>
#include <vector>

#include "base/codepage.h"

namespace vorlix {

namespace {

// The cursor sizes of SET 16 in percent of the cell: none, normal, insert,
// and two block sizes.
constexpr int kCursorPercent[] = {13, 13, 50, 99, 66};

// The bell: 700 Hz for 3/18.2 of a second.
constexpr int kBellHz = 700, kBellMs = 164;

ShownCell shownOf(const ConsoleCell& cell) { return ShownCell{cell.ch, cell.attributes, true}; }

// The cells written as they are; the console's cursor is tracked, so that it
// is moved only when it is to be somewhere else.
class ConsoleBufferSurface : public ScreenSurface {
 public:
  explicit ConsoleBufferSurface(std::unique_ptr<ConsoleBuffer> console)
      : console_(std::move(console)) {}

  int rows() const override { return console_->rows(); }
  int cols() const override { return console_->cols(); }

  bool readsBack() const override { return true; }
  bool readCells(ShownCell* shown, Cell* cells) override {
    const size_t count = static_cast<size_t>(rows()) * static_cast<size_t>(cols());
    std::vector<ConsoleCell> read(count);
    if (!console_->read(read.data())) return false;
    for (size_t i = 0; i < count; ++i) {
      shown[i] = shownOf(read[i]);
      cells[i] = Cell{hostByteOf(read[i].ch), static_cast<uint8_t>(read[i].attributes)};
    }
    return true;
  }
  bool findCursor(int& row, int& col) override { return console_->cursor(row, col); }
  void startInput() override { console_->startInput(); }

  bool putsBlocks() const override { return true; }
  void putBlock(int top, int left, int height, int width, const ShownCell* cells) override {
    run_.resize(static_cast<size_t>(height) * static_cast<size_t>(width));
    for (size_t i = 0; i < run_.size(); ++i)
      run_[i] = ConsoleCell{cells[i].ch, cells[i].attributes};
    console_->writeBlock(top, left, height, width, run_.data());
  }

  ShownCell shownFor(const Cell& cell) const override {
    return ShownCell{static_cast<char16_t>(hostToUnicode(cell.ch)), cell.colour, true};
  }
  void put(int row, int col, const ShownCell* cells, int count) override {
    run_.resize(static_cast<size_t>(count));
    for (size_t i = 0; i < run_.size(); ++i)
      run_[i] = ConsoleCell{cells[i].ch, cells[i].attributes};
    console_->write(row, col, run_.data(), count);
  }
  // The console scrolls its own buffer; the rows that come in at the bottom
  // are written like any other change.
  int scrollUp(int count, int, uint8_t colour, ShownCell& fill) override {
    if (count >= rows()) return 0;
    const ConsoleCell blank{u' ', colour};
    console_->scrollUp(count, blank);
    fill = shownOf(blank);
    return count;
  }
  void placeCursor(int row, int col) override {
    if (row == cursorRow_ && col == cursorCol_) return;
    console_->moveCursor(row, col);
    cursorAt(row, col);
  }
  void cursorAt(int row, int col) override {
    cursorRow_ = row;
    cursorCol_ = col;
  }
  void forget() override { cursorAt(-1, -1); }
  void bell() override { console_->beep(kBellHz, kBellMs); }

  bool setCursorShape(int shape) override {
    shape = std::clamp(shape, 0, 4);
    console_->setCursorShape(kCursorPercent[shape], shape != 0);
    forget();
    return shape != 0;
  }
  void setMouseReporting(bool on) override { console_->setMouseInput(on); }

  int readKey(int timeoutMs, int& row, int& col) override {
    const int k = console_->readKey(timeoutMs, row, col);
    return k == ConsoleBuffer::kEnded ? kEnded : k;
  }
  bool keysFromScreen() const override { return console_->keysFromConsole(); }

  void prepareChannel(int row, int col) override {
    console_->moveCursor(row, col);
    cursorAt(row, col);
  }
  bool writeChannel(int fd, const char* p, size_t n) override {
    return console_->writeChannel(fd, p, n);
  }

  void giveBack(int row, int col) override { console_->giveBack(row, col); }

 private:
  std::unique_ptr<ConsoleBuffer> console_;
  std::vector<ConsoleCell> run_;
  int cursorRow_ = -1, cursorCol_ = -1;  // where the console cursor was last put
};

}  // namespace

ConsoleBufferDriver::ConsoleBufferDriver(std::unique_ptr<ConsoleBuffer> console,
                                         MonotonicClock& clock)
    : ScreenRenderer(std::make_unique<ConsoleBufferSurface>(std::move(console)), clock) {}

}  // namespace vorlix

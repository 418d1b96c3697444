#include "runtime/console/screen_renderer.h"

#include <algorithm>
#include <chrono>
#include <iterator>

namespace vorlix {

namespace {

using Clock = std::chrono::steady_clock;

int msUntil(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// One step of output, for the lifetime of a scope.
class Step {
 public:
  explicit Step(ScreenSurface& surface) : surface_(surface) { surface_.beginStep(); }
  ~Step() { surface_.endStep(); }
  Step(const Step&) = delete;
  Step& operator=(const Step&) = delete;

 private:
  ScreenSurface& surface_;
};

}  // namespace

ScreenRenderer::ScreenRenderer(std::unique_ptr<ScreenSurface> surface, MonotonicClock& clock)
    : surface_(std::move(surface)), clock_(clock), model_(surface_->rows(), surface_->cols()) {
  if (surface_->rows() <= 0 || surface_->cols() <= 0) return;
  shown_.assign(static_cast<size_t>(model_.rows()) * static_cast<size_t>(model_.cols()),
                ShownCell{});
  if (surface_->readsBack()) {
    if (!readScreen()) return;
  } else {
    int row = 0, col = 0;
    if (surface_->findCursor(row, col)) {
      model_.setCursor(row, col);
      surface_->cursorAt(model_.cursorRow(), model_.cursorCol());
    }
  }
  shownCursorRow_ = model_.cursorRow();
  surface_->startInput();
  started_ = true;
  setCursorShape(1);
}

ScreenRenderer::~ScreenRenderer() { release(); }

bool ScreenRenderer::readScreen() {
  const int rows = model_.rows(), cols = model_.cols();
  std::vector<ShownCell> shown(shown_.size());
  std::vector<Cell> cells(shown_.size());
  if (!surface_->readCells(shown.data(), cells.data())) return false;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      const size_t from =
          static_cast<size_t>(r) * static_cast<size_t>(cols) + static_cast<size_t>(c);
      shown_[index(r, c)] = shown[from];
      model_.put(r, c, cells[from]);
    }
  model_.clearChanges();
  int row = 0, col = 0;
  if (surface_->findCursor(row, col)) {
    model_.setCursor(row, col);
    surface_->cursorAt(model_.cursorRow(), model_.cursorCol());
  }
  shownCursorRow_ = model_.cursorRow();
  return true;
}

void ScreenRenderer::write(const char* p, size_t n) {
  if (!live()) {
    if (released_) surface_->writeReleased(p, n);
    return;
  }
  Step step(*surface_);
  checkResume();
  model_.write(p, n, standard_, [this](bool bell) {
    due_ = true;
    if (!bell) return;
    // What comes before the bell shows when it sounds.
    render(false);
    surface_->bell();
    surface_->send();
  });
  // A line break alone waits for its line (the next write, or the next
  // update that is not a frame): shown now, it would leave the scrollback a
  // row that was not yet written.
  if (n > 0 && p[n - 1] == '\n' && surface_->keepsScrollback()) return;
  frameIfDue();
}

void ScreenRenderer::frameIfDue() {
  if (!due_) return;
  const int64_t now = clock_.nowMicros();
  if (framed_ && now - lastFrame_ < kFrameMicros) return;
  render(false);
  if (due_) return;  // held back by a display bracket
  lastFrame_ = now;
  framed_ = true;
  surface_->sendVisible();
}

void ScreenRenderer::flush() {
  if (!live()) return;
  Step step(*surface_);
  checkResume();
  render(false);
  surface_->send();
}

void ScreenRenderer::scrollShown(int count, const ShownCell& fill) {
  const int rows = model_.rows(), cols = model_.cols();
  count = std::min(count, rows);
  if (count <= 0) return;
  shownTop_ = static_cast<int>(slot(count == rows ? 0 : count));
  for (int r = rows - count; r < rows; ++r) {
    const auto first = static_cast<std::ptrdiff_t>(index(r, 0));
    std::fill(shown_.begin() + first, shown_.begin() + first + cols, fill);
  }
}

void ScreenRenderer::render(bool force) {
  if (model_.displayNesting() > 0 && !force) return;
  const int rows = model_.rows(), cols = model_.cols();
  const bool under = !underModel_.empty();
  if (int k = model_.scrolled(); k > 0) {
    // The screen scrolls itself (a terminal's top rows go into its
    // scrollback); the rows that come in are drawn below like any other
    // change. What the screen held under the dialog turns with it: the rows
    // that came in are blanks.
    ShownCell fill;
    const int scrolled = surface_->scrollUp(k, shownCursorRow_, standard_, fill);
    scrollShown(scrolled, fill);
    // Rows that moved otherwise than the model's are compared cell by cell.
    if (scrolled != k) model_.markAllChanged();
    if (under) {
      const ShownCell blank = surface_->shownFor(Cell{' ', standard_});
      for (int r = rows - k; r < rows; ++r) {
        const auto first = static_cast<std::ptrdiff_t>(index(r, 0));
        std::fill(underRaw_.begin() + first, underRaw_.begin() + first + cols, blank);
        std::fill(underModel_.begin() + first, underModel_.begin() + first + cols,
                  Cell{' ', standard_});
      }
    }
  }
  const bool blocks = surface_->putsBlocks();
  int top = rows, bottom = -1, left = cols, right = -1;  // the block, on such a surface
  for (int r = 0; r < rows; ++r) {
    int from = 0, to = -1;
    if (!model_.rowChange(r, from, to)) continue;
    // Runs of cells that differ from what the screen shows; on a surface that
    // puts blocks they only take their place in what the screen will show.
    int start = -1;
    run_.clear();
    for (int c = from; c <= to + 1; ++c) {
      bool differs = false;
      ShownCell want;
      if (c <= to) {
        const size_t i = index(r, c);
        const Cell& cell = model_.at(r, c);
        // A cell the dialog gave back is what the screen had there.
        want = under && cell == underModel_[i] ? underRaw_[i] : surface_->shownFor(cell);
        differs = !(want == shown_[i]);
      }
      if (differs) {
        if (start < 0) start = c;
        run_.push_back(want);
        continue;
      }
      if (start >= 0) {
        const int end = start + static_cast<int>(run_.size()) - 1;
        if (blocks) {
          top = std::min(top, r);
          bottom = r;
          left = std::min(left, start);
          right = std::max(right, end);
        } else {
          surface_->put(r, start, run_.data(), static_cast<int>(run_.size()));
        }
        std::copy(run_.begin(), run_.end(),
                  shown_.begin() + static_cast<std::ptrdiff_t>(index(r, start)));
        start = -1;
        run_.clear();
      }
    }
  }
  if (bottom >= 0) {
    const int width = right - left + 1;
    run_.clear();
    for (int r = top; r <= bottom; ++r) {
      const auto first = shown_.begin() + static_cast<std::ptrdiff_t>(index(r, left));
      run_.insert(run_.end(), first, first + width);
    }
    surface_->putBlock(top, left, bottom - top + 1, width, run_.data());
  }
  model_.clearChanges();
  due_ = false;
  shownCursorRow_ = model_.cursorRow();
  placeCursor();
}

void ScreenRenderer::placeCursor() {
  if (cursorShown_) surface_->placeCursor(model_.cursorRow(), model_.cursorCol());
}

void ScreenRenderer::errorWrite(int fd, const char* p, size_t n) {
  if (!live()) {
    surface_->writeChannel(fd, p, n);
    return;
  }
  Step step(*surface_);
  checkResume();
  // Written now, it would land on the second screen and vanish with the
  // dialog (a cancel while the dialog waits): it follows the dialog instead.
  if (secondScreen_) {
    heldErrors_.emplace_back(fd, std::string(p, n));
    return;
  }
  // The screen first, and the screen's cursor where the model has it: that
  // is where the screen will put these bytes.
  render(true);
  surface_->prepareChannel(model_.cursorRow(), model_.cursorCol());
  if (!surface_->writeChannel(fd, p, n)) return;
  // Bytes that went to this screen are now part of it: the model reads them
  // back, with what the screen did to the rest (a scroll) ...
  if (surface_->readsBack()) {
    readScreen();
    return;
  }
  // ... or follows them by the terminal's own rules, and what it then holds
  // is what the terminal shows.
  bool waiting = model_.followTerminal(p, n, 0x07);
  scrollShown(model_.scrolled(), surface_->shownFor(Cell{' ', 0x07}));
  for (int r = 0; r < model_.rows(); ++r) {
    int from = 0, to = -1;
    if (!model_.rowChange(r, from, to)) continue;
    for (int c = from; c <= to; ++c) shown_[index(r, c)] = surface_->shownFor(model_.at(r, c));
  }
  model_.clearChanges();
  shownCursorRow_ = model_.cursorRow();
  if (waiting)
    surface_->cursorAt(-1, -1);
  else
    surface_->cursorAt(model_.cursorRow(), model_.cursorCol());
}

int ScreenRenderer::readKey(int timeoutMs) {
  if (!live()) return 0;
  flush();
  return takeKey(timeoutMs);
}

int ScreenRenderer::takeKey(int timeoutMs) {
  if (!live() || inputEnded_) return 0;
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  for (int wait = timeoutMs;; wait = timeoutMs < 0 ? -1 : msUntil(deadline)) {
    checkResume();
    int row = -1, col = -1;
    int k = surface_->readKey(wait, row, col);
    if (k == ScreenSurface::kInterrupted) {
      // Stopped and continued: the screen comes back, and the wait goes on.
      checkResume();
      flush();
      continue;
    }
    if (k == ScreenSurface::kEnded) {
      inputEnded_ = true;
      return 0;
    }
    if (k == key::kMouseLeft) {
      mouseRow_ = row;
      mouseCol_ = col;
    }
    return k;
  }
}

// A poll waits for nothing: the screen is brought up to date when an update
// is due, so that it keeps up while the program works without writing.
void ScreenRenderer::catchUp() {
  if (!live()) return;
  Step step(*surface_);
  checkResume();
  frameIfDue();
  surface_->send();
}

int ScreenRenderer::pollKey() {
  catchUp();
  return surface_->keysFromScreen() ? takeKey(0) : 0;
}

void ScreenRenderer::setCursorShape(int shape) {
  if (!live()) return;
  Step step(*surface_);
  cursorShown_ = surface_->setCursorShape(shape);
  if (cursorShown_) placeCursor();
  surface_->send();
}

void ScreenRenderer::setMouseReporting(bool on) {
  if (!live() || mouse_ == on) return;
  Step step(*surface_);
  mouse_ = on;
  surface_->setMouseReporting(on);
  surface_->send();
}

bool ScreenRenderer::canOverlay(int top, int left, int bottom, int right) {
  if (!live() || surface_->hasSecondScreen()) return true;
  Step step(*surface_);
  // Drawn on the screen itself, the box can be taken away exactly only where
  // the screen shows what the model holds: on a terminal, cells the program
  // wrote or that scrolled in blank, not what was there before the start.
  checkResume();
  render(true);
  surface_->send();
  top = std::max(top, 0);
  left = std::max(left, 0);
  bottom = std::min(bottom, model_.rows() - 1);
  right = std::min(right, model_.cols() - 1);
  for (int r = top; r <= bottom; ++r)
    for (int c = left; c <= right; ++c)
      if (!shown_[index(r, c)].known) return false;
  return true;
}

void ScreenRenderer::openOverlay() {
  if (!live()) return;
  Step step(*surface_);
  checkResume();
  if (overlay_) return;
  overlay_ = true;
  if (surface_->hasSecondScreen()) {
    render(true);
    surface_->enterSecondScreen();
    secondScreen_ = true;
    shownUnder_ = shown_;
    shownUnderTop_ = shownTop_;
    std::fill(shown_.begin(), shown_.end(), surface_->shownFor(Cell{' ', 0x07}));
    model_.markAllChanged();
    surface_->send();
  } else if (surface_->readsBack()) {
    render(true);
    underRaw_ = shown_;
    underModel_.resize(shown_.size());
    for (int r = 0; r < model_.rows(); ++r)
      for (int c = 0; c < model_.cols(); ++c) underModel_[index(r, c)] = model_.at(r, c);
  }
}

void ScreenRenderer::closeOverlay() {
  if (!live()) return;
  Step step(*surface_);
  checkResume();
  if (!overlay_) return;
  if (!underModel_.empty()) {
    // The model is back as it was; what the screen had there goes back too.
    render(true);
    underRaw_.clear();
    underModel_.clear();
  }
  overlay_ = false;
  if (!secondScreen_) return;
  surface_->leaveSecondScreen();
  secondScreen_ = false;
  if (underChanged_) {
    // Stopped meanwhile: the shell has written to the screen under the
    // dialog, which the model no longer knows; it is taken over again.
    underChanged_ = false;
    shownUnder_.clear();
    surface_->send();
    retakeScreen(false);
  } else {
    // The first screen is back as it was, and so is the model: what the
    // dialog restored needs no sending.
    shown_ = shownUnder_;
    shownTop_ = shownUnderTop_;
    shownUnder_.clear();
    model_.clearChanges();
    placeCursor();
    surface_->send();
  }
  std::vector<std::pair<int, std::string>> held;
  held.swap(heldErrors_);
  for (const auto& [fd, text] : held) errorWrite(fd, text.data(), text.size());
}

void ScreenRenderer::checkResume() {
  if (!live() || !surface_->takeResume()) return;
  bool givenBack = surface_->retake();
  if (secondScreen_ && givenBack) {
    // A fresh second screen: the whole picture, dialog included, again.
    std::fill(shown_.begin(), shown_.end(), surface_->shownFor(Cell{' ', 0x07}));
    underChanged_ = true;
  } else if (overlay_) {
    // The dialog still on the second screen, or on the screen itself: the
    // whole picture over what the shell may have written.
    std::fill(shown_.begin(), shown_.end(), ShownCell{});
  } else {
    // No dialog: output goes on where the shell has left the cursor, as on
    // a screen taken over at the start.
    surface_->send();
    retakeScreen(true);
    render(false);
    surface_->send();
    return;
  }
  model_.markAllChanged();
  render(true);
  surface_->send();
}

void ScreenRenderer::retakeScreen(bool showPending) {
  const int rows = model_.rows(), cols = model_.cols();
  // The rows from the first the screen has not shown yet, the cursor's row
  // among them; they scrolled in since the last update, or a line was only
  // partly shown.
  std::vector<Cell> pending;
  int first = -1, last = -1;
  if (showPending && due_) {
    for (int r = 0; r < rows; ++r) {
      int from = 0, to = -1;
      if (!model_.rowChange(r, from, to)) continue;
      if (first < 0) first = r;
      last = r;
    }
  }
  const int cursorRow = model_.cursorRow(), cursorCol = model_.cursorCol();
  if (first >= 0) {
    first = std::min(first, cursorRow);
    last = std::max(last, cursorRow);
    for (int r = first; r <= last; ++r)
      for (int c = 0; c < cols; ++c) pending.push_back(model_.at(r, c));
  }

  int row = 0, col = 0;
  surface_->findCursor(row, col);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) model_.put(r, c, Cell{});
  model_.setCursor(row, col);
  model_.clearChanges();
  due_ = false;
  shownCursorRow_ = model_.cursorRow();
  std::fill(shown_.begin(), shown_.end(), ShownCell{});
  surface_->forget();
  surface_->cursorAt(model_.cursorRow(), model_.cursorCol());
  if (pending.empty()) return;

  // Below what the shell wrote, from the start of a line.
  const auto none = [](bool) {};
  if (model_.cursorCol() > 0) model_.write("\r\n", 2, standard_, none);
  const int count = last - first + 1;
  for (int i = 0; i < count; ++i) {
    if (i > 0) model_.write("\r\n", 2, standard_, none);
    const size_t row = static_cast<size_t>(i) * static_cast<size_t>(cols);
    for (int c = 0; c < cols; ++c)
      model_.put(model_.cursorRow(), c, pending[row + static_cast<size_t>(c)]);
  }
  model_.setCursor(model_.cursorRow() - (last - cursorRow), cursorCol);
  due_ = true;
}

void ScreenRenderer::release() {
  if (released_) return;
  if (started_) {
    while (model_.displayNesting() > 0) model_.endDisplay();
    render(true);
    closeOverlay();
    setMouseReporting(false);
    surface_->giveBack(model_.cursorRow(), model_.cursorCol());
  }
  released_ = true;
}

}  // namespace vorlix

#include "runtime/console/terminal_screen_driver.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>

#include "base/ascii.h"
#include "base/codepage.h"
#include "runtime/console/key_decoding.h"
#include "runtime/console/terminal_text.h"

namespace vorlix {

namespace {

using Clock = std::chrono::steady_clock;

int msUntil(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Colour bits of a colour byte (1 blue, 2 green, 4 red) as an ANSI colour
// number (1 red, 2 green, 4 blue).
int ansiColour(int bits) { return ((bits & 4) ? 1 : 0) | (bits & 2) | ((bits & 1) ? 4 : 0); }

// The standard colour 0x07 is the terminal's own default, so that the
// conversion's lines look like any other program's output in the user's
// colour scheme; every other colour is set explicitly.
void appendColour(std::string& out, uint8_t colour) {
  if (colour == 0x07) {
    out += "\x1b[0m";
    return;
  }
  int fg = colour & 0x0F, bg = colour >> 4;
  char buf[32];
  std::snprintf(buf, sizeof buf, "\x1b[0;%d;%dm", ((fg & 8) ? 90 : 30) + ansiColour(fg & 7),
                ((bg & 8) ? 100 : 40) + ansiColour(bg & 7));
  out += buf;
}

void appendMove(std::string& out, int row, int col) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "\x1b[%d;%dH", row + 1, col + 1);
  out += buf;
}

// One step of output, for the lifetime of a scope.
class OutputStep {
 public:
  explicit OutputStep(TerminalIO& io) : io_(io) { io_.beginOutput(); }
  ~OutputStep() { io_.endOutput(); }
  OutputStep(const OutputStep&) = delete;
  OutputStep& operator=(const OutputStep&) = delete;

 private:
  TerminalIO& io_;
};

}  // namespace

TerminalScreenDriver::TerminalScreenDriver(std::unique_ptr<TerminalIO> io, int rows, int cols,
                                           TerminalOptions options)
    : io_(std::move(io)),
      options_(options),
      model_(rows, cols),
      shown_(static_cast<size_t>(model_.rows()) * static_cast<size_t>(model_.cols())) {
  int row = 0, col = 0;
  askCursorPosition(row, col);
  model_.setCursor(row, col);
  termRow_ = model_.cursorRow();
  termCol_ = model_.cursorCol();
}

TerminalScreenDriver::~TerminalScreenDriver() { release(); }

void TerminalScreenDriver::askCursorPosition(int& row, int& col) {
  static const char kAsk[] = "\x1b[6n";
  io_->send(kAsk, sizeof kAsk - 1);
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(options_.replyWaitMs);
  // What the terminal sends besides the answer is keys typed there: kept when
  // the keys come from the terminal, else nobody's.
  std::string elsewhere;
  std::string& input = io_->keysFromTerminal() ? in_ : elsewhere;
  for (;;) {
    // The answer is ESC [ row ; col R; keys typed before it stay in the input.
    for (size_t at = input.find("\x1b["); at != std::string::npos;
         at = input.find("\x1b[", at + 1)) {
      size_t i = at + 2;
      int r = 0, c = 0;
      size_t digits = 0;
      while (i < input.size() && isAsciiDigit(input[i])) {
        r = std::min(r * 10 + (input[i++] - '0'), 100000);
        ++digits;
      }
      if (digits == 0 || i >= input.size() || input[i] != ';') continue;
      ++i;
      digits = 0;
      while (i < input.size() && isAsciiDigit(input[i])) {
        c = std::min(c * 10 + (input[i++] - '0'), 100000);
        ++digits;
      }
      if (digits == 0 || i >= input.size() || input[i] != 'R') continue;
      input.erase(at, i + 1 - at);
      row = r - 1;
      col = c - 1;
      return;
    }
    int wait = msUntil(deadline);
    if (wait <= 0) break;
    char buf[256];
    int got = io_->receiveReply(buf, sizeof buf, wait);
    if (got <= 0) break;
    input.append(buf, static_cast<size_t>(got));
  }
  // No answer: the terminal is taken to be where a shell leaves it after a command.
  row = model_.rows() - 1;
  col = 0;
}

void TerminalScreenDriver::write(const char* p, size_t n) {
  if (released_) {
    io_->send(p, n);
    return;
  }
  OutputStep step(*io_);
  checkResume();
  model_.write(p, n, standard_, [this](bool bell) {
    render(false);
    if (bell) {
      out_ += '\a';
      urgent_ = true;
    }
  });
  // A line break alone waits for its line, so that an output line costs one
  // write; anything visible goes at once.
  if (urgent_) send();
}

void TerminalScreenDriver::flush() {
  if (released_) return;
  OutputStep step(*io_);
  checkResume();
  render(false);
  send();
}

void TerminalScreenDriver::render(bool force) {
  if (model_.displayNesting() > 0 && !force) return;
  const int rows = model_.rows(), cols = model_.cols();
  if (int k = model_.scrolled(); k > 0) {
    // Line feeds at the bottom row scroll the terminal itself: its top rows
    // go into its scrollback, and nothing is repainted.
    setColour(0x07);
    moveTo(rows - 1, 0);
    out_.append(static_cast<size_t>(k), '\n');
    scrollShown(k);
    termRow_ = rows - 1;
    termCol_ = 0;
  }
  for (int r = 0; r < rows; ++r) {
    int from = 0, to = -1;
    if (!model_.rowChange(r, from, to)) continue;
    for (int c = from; c <= to; ++c) {
      const Cell& cell = model_.at(r, c);
      Shown& s = shown(r, c);
      if (s.known && s.ch == cell.ch && s.colour == cell.colour) continue;
      moveTo(r, c);
      setColour(cell.colour);
      appendUtf8(out_, hostToUnicode(cell.ch));
      s = Shown{cell.ch, cell.colour, true};
      urgent_ = true;
      if (++termCol_ >= cols) termRow_ = termCol_ = -1;  // waiting to wrap: go by position
    }
  }
  model_.clearChanges();
  placeCursor();
}

void TerminalScreenDriver::scrollShown(int count) {
  const size_t cols = static_cast<size_t>(model_.cols());
  const size_t shift =
      std::min(static_cast<size_t>(count), static_cast<size_t>(model_.rows())) * cols;
  std::move(shown_.begin() + static_cast<std::ptrdiff_t>(shift), shown_.end(), shown_.begin());
  std::fill(shown_.end() - static_cast<std::ptrdiff_t>(shift), shown_.end(),
            Shown{' ', 0x07, true});
}

void TerminalScreenDriver::moveTo(int row, int col) {
  if (termRow_ == row && termCol_ == col) return;
  if (termRow_ == row && col == 0)
    out_ += '\r';
  else
    appendMove(out_, row, col);
  termRow_ = row;
  termCol_ = col;
}

void TerminalScreenDriver::placeCursor() {
  if (shape_ != 0) moveTo(model_.cursorRow(), model_.cursorCol());
}

void TerminalScreenDriver::setColour(uint8_t colour) {
  if (colour_ == colour) return;
  appendColour(out_, colour);
  colour_ = colour;
}

void TerminalScreenDriver::send() {
  if (!out_.empty()) io_->send(out_.data(), out_.size());
  out_.clear();
  urgent_ = false;
}

void TerminalScreenDriver::noteModes() { io_->modesChanged(modes_); }

void TerminalScreenDriver::errorWrite(int fd, const char* p, size_t n) {
  if (released_) {
    io_->writeChannel(fd, p, n);
    return;
  }
  OutputStep step(*io_);
  checkResume();
  // Written now, it would land on the alternate screen and vanish with the
  // dialog (a cancel while the dialog waits): it follows the dialog instead.
  if (modes_.alternateScreen) {
    heldErrors_.emplace_back(fd, std::string(p, n));
    return;
  }
  // The screen first, and the terminal's cursor where the model has it: that
  // is where the terminal will put these bytes.
  render(true);
  setColour(0x07);
  moveTo(model_.cursorRow(), model_.cursorCol());
  send();
  if (!io_->writeChannel(fd, p, n)) return;
  // The terminal has shown them by its own rules; the model follows, and what
  // it now holds is what the terminal shows.
  bool waiting = model_.followTerminal(p, n, 0x07);
  scrollShown(model_.scrolled());
  for (int r = 0; r < model_.rows(); ++r) {
    int from = 0, to = -1;
    if (!model_.rowChange(r, from, to)) continue;
    for (int c = from; c <= to; ++c) {
      const Cell& cell = model_.at(r, c);
      shown(r, c) = Shown{cell.ch, cell.colour, true};
    }
  }
  model_.clearChanges();
  termRow_ = waiting ? -1 : model_.cursorRow();
  termCol_ = waiting ? -1 : model_.cursorCol();
}

int TerminalScreenDriver::readKey(int timeoutMs) {
  if (released_) return 0;
  flush();
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  for (;;) {
    checkResume();
    while (!in_.empty()) {
      DecodedKey k = decodeKey(in_.data(), in_.size(), false);
      if (k.code == DecodedKey::kNeedMore) {
        // An ESC or a sequence cut short: the rest comes at once or never.
        char buf[64];
        int got = io_->receive(buf, sizeof buf, options_.escapeWaitMs);
        if (got > 0) {
          in_.append(buf, static_cast<size_t>(got));
          continue;
        }
        k = decodeKey(in_.data(), in_.size(), true);
      }
      in_.erase(0, std::max<size_t>(k.used, 1));
      if (k.code == key::kMouseLeft) {
        mouseRow_ = k.row;
        mouseCol_ = k.col;
      }
      if (k.code > 0) return k.code;
    }
    if (inputEnded_) return 0;
    int wait = timeoutMs < 0 ? -1 : msUntil(deadline);
    char buf[256];
    int got = io_->receive(buf, sizeof buf, wait);
    if (got == TerminalIO::kInterrupted) {
      // Stopped and continued: the screen comes back, and the wait goes on.
      checkResume();
      flush();
      continue;
    }
    if (got == TerminalIO::kEnded) inputEnded_ = true;
    if (got <= 0) return 0;
    in_.append(buf, static_cast<size_t>(got));
  }
}

int TerminalScreenDriver::pollKey() {
  if (io_->keysFromTerminal()) return readKey(0);
  flush();
  return 0;
}

void TerminalScreenDriver::setCursorShape(int shape) {
  if (released_) return;
  OutputStep step(*io_);
  shape_ = shape;
  if (shape == 0) {
    if (!modes_.cursorHidden) out_ += "\x1b[?25l";
    modes_.cursorHidden = true;
  } else {
    if (modes_.cursorHidden) out_ += "\x1b[?25h";
    modes_.cursorHidden = false;
    // The normal cursor is the terminal's own, as the user has set it up;
    // the larger shapes are shown as a block.
    if (shape == 1) {
      if (modes_.cursorStyled) out_ += "\x1b[0 q";
      modes_.cursorStyled = false;
    } else {
      if (!modes_.cursorStyled) out_ += "\x1b[1 q";
      modes_.cursorStyled = true;
    }
    placeCursor();
  }
  noteModes();
  send();
}

void TerminalScreenDriver::setMouseReporting(bool on) {
  if (released_ || modes_.mouse == on) return;
  OutputStep step(*io_);
  out_ += on ? "\x1b[?1000h\x1b[?1006h" : "\x1b[?1006l\x1b[?1000l";
  modes_.mouse = on;
  noteModes();
  send();
}

bool TerminalScreenDriver::canOverlay(int top, int left, int bottom, int right) {
  if (released_ || options_.alternateScreen) return true;
  OutputStep step(*io_);
  // Drawn on the screen itself, the box can be taken away exactly only where
  // the terminal shows what the model holds: cells the program wrote or that
  // scrolled in blank, not what was there before the start.
  checkResume();
  render(true);
  send();
  top = std::max(top, 0);
  left = std::max(left, 0);
  bottom = std::min(bottom, model_.rows() - 1);
  right = std::min(right, model_.cols() - 1);
  for (int r = top; r <= bottom; ++r)
    for (int c = left; c <= right; ++c)
      if (!shown(r, c).known) return false;
  return true;
}

void TerminalScreenDriver::openOverlay() {
  if (released_) return;
  OutputStep step(*io_);
  checkResume();
  overlay_ = true;
  if (!options_.alternateScreen || modes_.alternateScreen) return;
  render(true);
  // Reset colours first: the alternate screen comes up blank in them.
  setColour(0x07);
  out_ += "\x1b[?1049h";
  modes_.alternateScreen = true;
  noteModes();
  shownUnder_ = shown_;
  std::fill(shown_.begin(), shown_.end(), Shown{' ', 0x07, true});
  termRow_ = termCol_ = -1;
  model_.markAllChanged();
  send();
}

void TerminalScreenDriver::closeOverlay() {
  if (released_) return;
  OutputStep step(*io_);
  checkResume();
  overlay_ = false;
  if (!modes_.alternateScreen) return;
  out_ += "\x1b[?1049l";
  modes_.alternateScreen = false;
  noteModes();
  if (underChanged_) {
    // Stopped meanwhile: the shell has written to the screen under the
    // dialog, which the model no longer knows; it is taken over again.
    underChanged_ = false;
    shownUnder_.clear();
    send();
    retakeScreen();
  } else {
    // The terminal's own screen is back as it was, and so is the model: what
    // the dialog restored needs no sending.
    shown_ = shownUnder_;
    shownUnder_.clear();
    model_.clearChanges();
    termRow_ = termCol_ = -1;
    colour_ = -1;
    placeCursor();
    send();
  }
  std::vector<std::pair<int, std::string>> held;
  held.swap(heldErrors_);
  for (const auto& [fd, text] : held) errorWrite(fd, text.data(), text.size());
}

void TerminalScreenDriver::checkResume() {
  if (released_ || !io_->takeResume()) return;
  bool givenBack = io_->retake();
  // Colours reset, the modes switched off (or changed by the shell).
  colour_ = -1;
  termRow_ = termCol_ = -1;
  if (modes_.alternateScreen && givenBack) out_ += "\x1b[?1049h";
  if (modes_.mouse) out_ += "\x1b[?1000h\x1b[?1006h";
  if (modes_.cursorHidden) out_ += "\x1b[?25l";
  if (modes_.cursorStyled) out_ += "\x1b[1 q";
  noteModes();
  if (modes_.alternateScreen && givenBack) {
    // A fresh alternate screen: the whole picture, dialog included, again.
    std::fill(shown_.begin(), shown_.end(), Shown{' ', 0x07, true});
    underChanged_ = true;
  } else if (overlay_) {
    // The dialog still on the alternate screen, or on the screen itself: the
    // whole picture over what the shell may have written.
    std::fill(shown_.begin(), shown_.end(), Shown{});
  } else {
    // No dialog: output goes on where the shell has left the cursor, as on
    // a terminal taken over at the start.
    send();
    retakeScreen();
    return;
  }
  model_.markAllChanged();
  render(true);
  send();
}

void TerminalScreenDriver::retakeScreen() {
  int row = 0, col = 0;
  askCursorPosition(row, col);
  for (int r = 0; r < model_.rows(); ++r)
    for (int c = 0; c < model_.cols(); ++c) model_.put(r, c, Cell{});
  model_.setCursor(row, col);
  model_.clearChanges();
  std::fill(shown_.begin(), shown_.end(), Shown{});
  termRow_ = model_.cursorRow();
  termCol_ = model_.cursorCol();
  colour_ = -1;
}

void TerminalScreenDriver::release() {
  if (released_) return;
  while (model_.displayNesting() > 0) model_.endDisplay();
  render(true);
  closeOverlay();
  setMouseReporting(false);
  setColour(0x07);
  if (modes_.cursorHidden) out_ += "\x1b[?25h";
  if (modes_.cursorStyled) out_ += "\x1b[0 q";
  moveTo(model_.cursorRow(), model_.cursorCol());
  send();
  modes_ = TerminalModes{};
  noteModes();
  io_->giveBack();
  released_ = true;
}

}  // namespace vorlix

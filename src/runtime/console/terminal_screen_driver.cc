#include "runtime/console/terminal_screen_driver.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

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

// The cells in escape sequences. The terminal's cursor and colour are
// tracked, so that a run of cells costs one move and the colours that change.
class TerminalSurface : public ScreenSurface {
 public:
  TerminalSurface(std::unique_ptr<TerminalIO> io, int rows, int cols, TerminalOptions options)
      : io_(std::move(io)), options_(options), rows_(std::max(rows, 1)), cols_(std::max(cols, 1)) {}

  int rows() const override { return rows_; }
  int cols() const override { return cols_; }

  bool findCursor(int& row, int& col) override;

  bool keepsScrollback() const override { return true; }

  // The host byte itself: the terminal shows it through code page 437.
  ShownCell shownFor(const Cell& cell) const override {
    return ShownCell{cell.ch, cell.colour, true};
  }

  void put(int row, int col, const ShownCell* cells, int count) override {
    moveTo(row, col);
    for (int i = 0; i < count; ++i) {
      setColour(static_cast<uint8_t>(cells[i].attributes));
      appendUtf8(out_, hostToUnicode(static_cast<uint8_t>(cells[i].ch)));
      urgent_ = true;
      if (++termCol_ >= cols_) termRow_ = termCol_ = -1;  // waiting to wrap: go by position
    }
  }

  // Line feeds at the bottom row scroll the terminal itself: its top rows go
  // into its scrollback, and nothing is repainted. The row the cursor was on
  // when the terminal was last brought up to date, and those below it, may
  // have been shown before the program finished them (a line without its
  // end): they never go into the scrollback, but stay on the screen to be
  // drawn over, so that the scrollback holds only rows as they were finished.
  int scrollUp(int count, int cursorRow, uint8_t, ShownCell& fill) override {
    count = std::min(count, cursorRow);
    if (count <= 0) return 0;
    setColour(0x07);
    moveTo(rows_ - 1, 0);
    out_.append(static_cast<size_t>(count), '\n');
    termRow_ = rows_ - 1;
    termCol_ = 0;
    fill = ShownCell{u' ', 0x07, true};
    return count;
  }

  void placeCursor(int row, int col) override { moveTo(row, col); }
  void cursorAt(int row, int col) override {
    termRow_ = row;
    termCol_ = col;
  }
  void forget() override {
    termRow_ = termCol_ = -1;
    colour_ = -1;
  }
  void bell() override {
    out_ += '\a';
    urgent_ = true;
  }
  void send() override {
    if (!out_.empty()) io_->send(out_.data(), out_.size());
    out_.clear();
    urgent_ = false;
  }
  void sendVisible() override {
    if (urgent_) send();
  }

  bool setCursorShape(int shape) override;
  void setMouseReporting(bool on) override {
    out_ += on ? "\x1b[?1000h\x1b[?1006h" : "\x1b[?1006l\x1b[?1000l";
    modes_.mouse = on;
    io_->modesChanged(modes_);
  }

  int readKey(int timeoutMs, int& row, int& col) override;
  bool keysFromScreen() const override { return io_->keysFromTerminal(); }

  void prepareChannel(int row, int col) override {
    setColour(0x07);
    moveTo(row, col);
    send();
  }
  bool writeChannel(int fd, const char* p, size_t n) override {
    return io_->writeChannel(fd, p, n);
  }

  bool hasSecondScreen() const override { return options_.alternateScreen; }
  void enterSecondScreen() override {
    // Reset colours first: the alternate screen comes up blank in them.
    setColour(0x07);
    out_ += "\x1b[?1049h";
    modes_.alternateScreen = true;
    io_->modesChanged(modes_);
    termRow_ = termCol_ = -1;
  }
  void leaveSecondScreen() override {
    out_ += "\x1b[?1049l";
    modes_.alternateScreen = false;
    io_->modesChanged(modes_);
    forget();
  }

  bool takeResume() override { return io_->takeResume(); }
  bool retake() override;
  void beginStep() override { io_->beginOutput(); }
  void endStep() override { io_->endOutput(); }

  void writeReleased(const char* p, size_t n) override { io_->send(p, n); }
  void giveBack(int row, int col) override {
    setColour(0x07);
    if (modes_.cursorHidden) out_ += "\x1b[?25h";
    if (modes_.cursorStyled) out_ += "\x1b[0 q";
    moveTo(row, col);
    // The shell's prompt comes on a line of its own.
    if (col > 0) out_ += "\r\n";
    send();
    modes_ = TerminalModes{};
    io_->modesChanged(modes_);
    io_->giveBack();
  }

 private:
  void moveTo(int row, int col) {
    if (termRow_ == row && termCol_ == col) return;
    if (termRow_ == row && col == 0)
      out_ += '\r';
    else
      appendMove(out_, row, col);
    termRow_ = row;
    termCol_ = col;
  }
  void setColour(uint8_t colour) {
    if (colour_ == colour) return;
    appendColour(out_, colour);
    colour_ = colour;
  }

  std::unique_ptr<TerminalIO> io_;
  TerminalOptions options_;
  int rows_, cols_;
  int termRow_ = -1, termCol_ = -1;  // the terminal's cursor; -1 when not known
  int colour_ = -1;                  // colour the terminal writes in; -1 when not known
  TerminalModes modes_;
  std::string out_;      // rendered, not yet sent
  bool urgent_ = false;  // out_ holds more than a line feed waiting for its line
  std::string in_;       // received, not yet decoded
};

bool TerminalSurface::findCursor(int& row, int& col) {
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
      return true;
    }
    int wait = msUntil(deadline);
    if (wait <= 0) break;
    char buf[256];
    int got = io_->receiveReply(buf, sizeof buf, wait);
    if (got <= 0) break;
    input.append(buf, static_cast<size_t>(got));
  }
  // No answer: the terminal is taken to be where a shell leaves it after a command.
  row = rows_ - 1;
  col = 0;
  return true;
}

bool TerminalSurface::setCursorShape(int shape) {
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
  }
  io_->modesChanged(modes_);
  return shape != 0;
}

int TerminalSurface::readKey(int timeoutMs, int& row, int& col) {
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  for (;;) {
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
        row = k.row;
        col = k.col;
      }
      if (k.code > 0) return k.code;
    }
    int wait = timeoutMs < 0 ? -1 : msUntil(deadline);
    char buf[256];
    int got = io_->receive(buf, sizeof buf, wait);
    if (got == TerminalIO::kInterrupted) return kInterrupted;
    if (got == TerminalIO::kEnded) return kEnded;
    if (got <= 0) return 0;
    in_.append(buf, static_cast<size_t>(got));
  }
}

bool TerminalSurface::retake() {
  bool givenBack = io_->retake();
  // Colours reset, the modes switched off (or changed by the shell).
  forget();
  if (modes_.alternateScreen && givenBack) out_ += "\x1b[?1049h";
  if (modes_.mouse) out_ += "\x1b[?1000h\x1b[?1006h";
  if (modes_.cursorHidden) out_ += "\x1b[?25l";
  if (modes_.cursorStyled) out_ += "\x1b[1 q";
  io_->modesChanged(modes_);
  return givenBack;
}

}  // namespace

TerminalScreenDriver::TerminalScreenDriver(std::unique_ptr<TerminalIO> io, int rows, int cols,
                                           TerminalOptions options, MonotonicClock& clock)
    : ScreenRenderer(std::make_unique<TerminalSurface>(std::move(io), rows, cols, options), clock) {
}

}  // namespace vorlix

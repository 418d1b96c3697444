#include "runtime/terminal_screen_driver.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "base/codepage.h"
#include "runtime/fault_handler.h"

namespace vorlix {

namespace {

using Clock = std::chrono::steady_clock;

int msUntil(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

void writeAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t put = ::write(fd, p, n);
    if (put < 0) {
      if (errno == EINTR) continue;
      return;  // a terminal that is gone loses the bytes
    }
    p += put;
    n -= static_cast<size_t>(put);
  }
}

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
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

DecodedKey decoded(int code, size_t used) {
  DecodedKey k;
  k.code = code;
  k.used = used;
  return k;
}

DecodedKey needMore() { return decoded(DecodedKey::kNeedMore, 0); }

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

// A left button press (not a release, not motion, not the wheel) in the
// button byte of a mouse report.
bool leftPress(int button) { return (button & 3) == 0 && (button & (32 | 64 | 128)) == 0; }

// ESC [ ... : the sequences the cursor keys, Shift+Tab, the editing keys and
// the mouse send.
DecodedKey decodeCsi(const char* p, size_t n, bool complete) {
  // X10 mouse report: ESC [ M and three bytes, each offset by 32.
  if (n >= 3 && p[2] == 'M') {
    if (n < 6) return complete ? decoded(0, n) : needMore();
    int button = static_cast<uint8_t>(p[3]) - 32;
    DecodedKey k = decoded(0, 6);
    if (leftPress(button)) {
      k.code = key::kMouseLeft;
      k.col = static_cast<uint8_t>(p[4]) - 33;
      k.row = static_cast<uint8_t>(p[5]) - 33;
    }
    return k;
  }
  size_t i = 2;
  char marker = 0;
  if (i < n && (p[i] == '<' || p[i] == '?' || p[i] == '>' || p[i] == '=')) marker = p[i++];
  int params[4] = {0, 0, 0, 0};
  int count = 0;
  for (; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(p[i]);
    if (c >= '0' && c <= '9') {
      if (count == 0) count = 1;
      if (count <= 4) params[count - 1] = std::min(params[count - 1] * 10 + (c - '0'), 100000);
    } else if (c == ';' || c == ':') {
      count = std::max(count, 1) + 1;
    } else if (c >= 0x20 && c <= 0x2F) {
      // intermediate bytes: none of the keys wanted here has one
    } else if (c >= 0x40 && c <= 0x7E) {
      break;
    } else {
      return decoded(key::kEsc, 1);  // not a sequence after all: ESC typed, then the rest
    }
    if (i > 40) return decoded(key::kEsc, 1);
  }
  if (i >= n) return complete ? decoded(key::kEsc, 1) : needMore();
  char final = p[i];
  DecodedKey k = decoded(0, i + 1);
  if (marker == '<') {
    if (final == 'M' && leftPress(params[0])) {
      k.code = key::kMouseLeft;
      k.col = params[1] - 1;
      k.row = params[2] - 1;
    }
    return k;
  }
  if (marker) return k;
  switch (final) {
    case 'A':
      k.code = 5;
      break;  // up
    case 'B':
      k.code = 24;
      break;  // down
    case 'C':
      k.code = key::kRight;
      break;
    case 'D':
      k.code = key::kLeft;
      break;
    case 'H':
      k.code = 1;
      break;  // home
    case 'F':
      k.code = 6;
      break;  // end
    case 'Z':
      k.code = key::kShiftTab;
      break;
    case '~':
      switch (params[0]) {
        case 1:
        case 7:
          k.code = 1;
          break;
        case 2:
          k.code = 22;
          break;  // insert
        case 3:
          k.code = 7;
          break;  // delete
        case 4:
        case 8:
          k.code = 6;
          break;
        case 5:
          k.code = 18;
          break;  // page up
        case 6:
          k.code = 3;
          break;  // page down
      }
      break;
    default:
      break;  // a late cursor report (R), function keys: nothing for us
  }
  return k;
}

DecodedKey decodeEscape(const char* p, size_t n, bool complete) {
  if (n < 2) return complete ? decoded(key::kEsc, 1) : needMore();
  unsigned char c = static_cast<unsigned char>(p[1]);
  if (c == '[') {
    if (n < 3) return complete ? decoded(key::kEsc, 1) : needMore();
    return decodeCsi(p, n, complete);
  }
  if (c == 'O') {  // keypad and cursor keys in application mode
    if (n < 3) return complete ? decoded(key::kEsc, 1) : needMore();
    switch (p[2]) {
      case 'A':
        return decoded(5, 3);
      case 'B':
        return decoded(24, 3);
      case 'C':
        return decoded(key::kRight, 3);
      case 'D':
        return decoded(key::kLeft, 3);
      case 'H':
        return decoded(1, 3);
      case 'F':
        return decoded(6, 3);
      case 'M':
        return decoded(key::kEnter, 3);
      default:
        return decoded(0, 3);
    }
  }
  if (c == 0x1b) return decoded(key::kEsc, 1);
  // ESC and a key: that key with Alt held.
  if (c == 'c' || c == 'C') return decoded(key::kAltC, 2);
  if (c == 'd' || c == 'D') return decoded(key::kAltD, 2);
  return decoded(0, 2);
}

// A byte with its high bit set from a terminal that sends Alt that way.
int altOfHighByte(unsigned char b) {
  unsigned char low = b & 0x7F;
  if (low == 'c' || low == 'C') return key::kAltC;
  if (low == 'd' || low == 'D') return key::kAltD;
  return b;
}

}  // namespace

DecodedKey decodeKey(const char* p, size_t n, bool complete) {
  if (n == 0) return complete ? decoded(0, 0) : needMore();
  unsigned char b = static_cast<unsigned char>(p[0]);
  if (b == 0x1b) return decodeEscape(p, n, complete);
  if (b == '\r' || b == '\n') return decoded(key::kEnter, 1);
  if (b == 127) return decoded(8, 1);  // the backspace key
  if (b == 0) return decoded(0, 1);
  if (b >= 0xC2 && b <= 0xF4) {
    // A UTF-8 terminal sends a character as its sequence; it becomes its host byte.
    size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    size_t have = 1;
    while (have < n && have < len && (static_cast<unsigned char>(p[have]) & 0xC0) == 0x80) ++have;
    if (have == len) {
      char32_t cp = b & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
      for (size_t i = 1; i < len; ++i) cp = (cp << 6) | (static_cast<unsigned char>(p[i]) & 0x3F);
      if (cp >= 0x10000) return decoded(0, len);
      uint8_t utf16[2] = {static_cast<uint8_t>(cp & 0xFF), static_cast<uint8_t>(cp >> 8)};
      std::string host = utf16leToHost(utf16, 1);
      if (host == "?" && cp != '?') return decoded(0, len);  // not in the code page
      return decoded(static_cast<unsigned char>(host[0]), len);
    }
    if (have == n && !complete) return needMore();
  }
  if (b >= 0x80) return decoded(altOfHighByte(b), 1);
  return decoded(b, 1);
}

// The driver ------------------------------------------------------------------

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
      while (i < input.size() && isdigit(static_cast<unsigned char>(input[i]))) {
        r = std::min(r * 10 + (input[i++] - '0'), 100000);
        ++digits;
      }
      if (digits == 0 || i >= input.size() || input[i] != ';') continue;
      ++i;
      digits = 0;
      while (i < input.size() && isdigit(static_cast<unsigned char>(input[i]))) {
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
    if (got < 0 && !gBreakPending) inputEnded_ = true;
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

// The platform terminal ---------------------------------------------------------

namespace {

// What the signal handlers need to give the terminal back and to take it
// again; set before raw mode is switched on. The handlers read it and touch
// only its flags.
struct SavedTerminal {
  struct termios modes;  // as found
  struct termios raw;    // as held
  int termFd = -1, outFd = -1;
  int wakeRead = -1, wakeWrite = -1;  // the self-pipe that ends a key wait on a continue
  volatile sig_atomic_t held = 0;
  volatile sig_atomic_t mouse = 0, alternateScreen = 0, cursorHidden = 0, cursorStyled = 0;
  // Steps of output under way (beginOutput); a Ctrl+Z waits for their end,
  // so that the terminal is given back between two steps, not inside one.
  volatile sig_atomic_t busy = 0;
  volatile sig_atomic_t stopPending = 0;
  // Continued after a stop: the driver takes the terminal again.
  volatile sig_atomic_t resumePending = 0;
};
SavedTerminal gSaved;

// The handlers installed while the terminal is held, by signal number.
constexpr int kMaxSignal = 65;
struct sigaction gPrevious[kMaxSignal];
bool gInstalled[kMaxSignal] = {};

// Every signal whose default action ends the process and that a handler can
// see first, except the ones the program handles itself: SIGINT and SIGHUP
// (the break event), the processor faults (their own handler gives the
// terminal back through setFaultCleanup) and SIGPIPE (the console's writes
// have their own policy for it).
size_t endSignals(int* out) {
  size_t n = 0;
  for (int sig : {SIGTERM, SIGQUIT, SIGABRT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
                  SIGXCPU, SIGXFSZ, SIGIO, SIGSYS, SIGTRAP})
    out[n++] = sig;
#ifdef SIGPWR
  out[n++] = SIGPWR;
#endif
#ifdef SIGSTKFLT
  out[n++] = SIGSTKFLT;
#endif
#ifdef SIGRTMIN
  for (int sig = SIGRTMIN; sig <= SIGRTMAX && sig < kMaxSignal && n < kMaxSignal; ++sig)
    out[n++] = sig;
#endif
  return n;
}

constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

void putSafe(int fd, const char* s) {
  size_t n = strlen(s);
  while (n > 0) {
    ssize_t w = ::write(fd, s, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    s += w;
    n -= static_cast<size_t>(w);
  }
}

void wake() {
  if (gSaved.wakeWrite < 0) return;
  char c = 0;
  ssize_t w = ::write(gSaved.wakeWrite, &c, 1);  // a full pipe is awake already
  (void)w;
}

void onEndSignal(int sig) {
  restoreTerminalNow();
  if (sig > 0 && sig < kMaxSignal && gInstalled[sig]) sigaction(sig, &gPrevious[sig], nullptr);
  raise(sig);  // delivered with the earlier action once this handler returns
}

// Ctrl+Z, kill -TSTP, and a terminal access from the background: the
// terminal is given back, the process stops by the signal's default action,
// and once continued the driver is told to take the terminal again.
void onStopSignal(int sig) {
  int savedErrno = errno;
  if (sig == SIGTSTP && gSaved.busy > 0) {
    gSaved.stopPending = 1;  // the output step in progress stops the process at its end
    errno = savedErrno;
    return;
  }
  restoreTerminalNow();
  struct sigaction dfl {}, mine{};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, &mine);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  raise(sig);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);  // the process stops here until SIGCONT
  sigaction(sig, &mine, nullptr);
  gSaved.resumePending = 1;
  wake();
  errno = savedErrno;
}

void onContinue(int) {
  int savedErrno = errno;
  gSaved.resumePending = 1;
  wake();
  errno = savedErrno;
}

void install(int sig, void (*handler)(int), const sigset_t& mask) {
  if (sig <= 0 || sig >= kMaxSignal || gInstalled[sig]) return;
  struct sigaction old {};
  // A signal ignored by whoever started the program stays ignored.
  if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) return;
  struct sigaction sa {};
  sa.sa_handler = handler;
  sa.sa_mask = mask;
  // Interrupted system calls go on (a key wait is woken by the self-pipe).
  sa.sa_flags = SA_RESTART;
  if (sigaction(sig, &sa, &gPrevious[sig]) == 0) gInstalled[sig] = true;
}

void installHandlers() {
  int ends[kMaxSignal];
  size_t count = endSignals(ends);
  // While one handler runs, the others wait: the terminal is given back once.
  sigset_t mask;
  sigemptyset(&mask);
  for (size_t i = 0; i < count; ++i) sigaddset(&mask, ends[i]);
  for (int sig : kStopSignals) sigaddset(&mask, sig);
  for (size_t i = 0; i < count; ++i) install(ends[i], onEndSignal, mask);
  for (int sig : kStopSignals) install(sig, onStopSignal, mask);
  sigset_t none;
  sigemptyset(&none);
  install(SIGCONT, onContinue, none);
}

void removeHandlers() {
  for (int sig = 1; sig < kMaxSignal; ++sig) {
    if (gInstalled[sig]) sigaction(sig, &gPrevious[sig], nullptr);
    gInstalled[sig] = false;
  }
}

void restoreAtExit() { restoreTerminalNow(); }

void drainWake() {
  char buf[64];
  if (gSaved.wakeRead < 0) return;
  while (::read(gSaved.wakeRead, buf, sizeof buf) > 0) {
  }
}

class PosixTerminalIO : public TerminalIO {
 public:
  // termFd reads and sets the terminal; keys come from keyFd, which is termFd
  // or another stream.
  PosixTerminalIO(int termFd, int keyFd, int outFd, bool ownsTerm)
      : term_(termFd), keys_(keyFd), out_(outFd), ownsTerm_(ownsTerm) {}
  ~PosixTerminalIO() override { giveBack(); }

  bool size(int& rows, int& cols) {
    struct winsize ws {};
    if (ioctl(out_, TIOCGWINSZ, &ws) != 0 && ioctl(term_, TIOCGWINSZ, &ws) != 0) return false;
    rows = ws.ws_row;
    cols = ws.ws_col;
    // A terminal that was never given a size (some pseudo-terminals).
    if (rows <= 0) rows = 24;
    if (cols <= 0) cols = 80;
    return true;
  }

  // Raw input: no line editing, no echo, CR as it is, no flow control.
  // ISIG stays, so Ctrl+C is SIGINT and becomes the break event, and Ctrl+Z
  // is SIGTSTP, which gives the terminal back before the process stops;
  // neither key flushes the terminal's queues (NOFLSH), so what was written
  // reaches the screen whole and the screen stays what the model holds.
  // Output processing stays too, so a line feed on the error channel still
  // returns the carriage.
  bool start() {
    struct termios modes;
    if (tcgetattr(term_, &modes) != 0) return false;
    gSaved.modes = modes;
    gSaved.termFd = term_;
    gSaved.outFd = out_;
    modes.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP);
    modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
    modes.c_lflag |= NOFLSH;
    modes.c_cc[VMIN] = 1;
    modes.c_cc[VTIME] = 0;
    gSaved.raw = modes;
    if (tcsetattr(term_, TCSANOW, &modes) != 0) return false;
    gSaved.held = 1;
    started_ = true;
    int wakeFds[2];
    if (pipe2(wakeFds, O_CLOEXEC | O_NONBLOCK) == 0) {
      gSaved.wakeRead = wakeFds[0];
      gSaved.wakeWrite = wakeFds[1];
    }
    static bool atExitRegistered = false;
    if (!atExitRegistered) atExitRegistered = std::atexit(restoreAtExit) == 0;
    installHandlers();
    setFaultCleanup(restoreTerminalNow);
    return true;
  }

  void send(const char* p, size_t n) override {
    beginOutput();
    writeAll(out_, p, n);
    endOutput();
  }

  void beginOutput() override { gSaved.busy = gSaved.busy + 1; }
  void endOutput() override {
    gSaved.busy = gSaved.busy - 1;
    if (gSaved.busy == 0 && gSaved.stopPending) {
      gSaved.stopPending = 0;
      raise(SIGTSTP);
    }
  }

  int receive(char* p, size_t n, int timeoutMs) override {
    return receiveFrom(keys_, p, n, timeoutMs);
  }
  int receiveReply(char* p, size_t n, int timeoutMs) override {
    return receiveFrom(term_, p, n, timeoutMs);
  }
  bool keysFromTerminal() const override { return keys_ == term_; }

  bool takeResume() override {
    if (!started_ || !gSaved.resumePending) return false;
    gSaved.resumePending = 0;
    drainWake();
    return true;
  }

  // From the background the mode change stops the process (SIGTTOU) until
  // it is in the foreground again; a stop meanwhile is covered by this take.
  bool retake() override {
    if (!started_) return false;
    bool givenBack = !gSaved.held;
    sigset_t stop, old;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    // Held is set together with the modes: a Ctrl+Z between the two would
    // leave the shell a raw terminal.
    sigprocmask(SIG_BLOCK, &stop, &old);
    int r;
    do {
      r = tcsetattr(term_, TCSANOW, &gSaved.raw);
    } while (r != 0 && errno == EINTR);
    if (r == 0) gSaved.held = 1;
    gSaved.resumePending = 0;
    drainWake();
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return givenBack;
  }

  bool writeChannel(int fd, const char* p, size_t n) override {
    beginOutput();
    writeAll(fd, p, n);
    endOutput();
    return sameTerminal(fd, out_);
  }

  void modesChanged(const TerminalModes& m) override {
    gSaved.mouse = m.mouse;
    gSaved.alternateScreen = m.alternateScreen;
    gSaved.cursorHidden = m.cursorHidden;
    gSaved.cursorStyled = m.cursorStyled;
  }

  void giveBack() override {
    if (started_) {
      restoreTerminalNow();
      removeHandlers();
      setFaultCleanup(nullptr);
      if (gSaved.wakeRead >= 0) ::close(gSaved.wakeRead);
      if (gSaved.wakeWrite >= 0) ::close(gSaved.wakeWrite);
      gSaved.wakeRead = gSaved.wakeWrite = -1;
      gSaved.resumePending = 0;
      gSaved.stopPending = 0;
      started_ = false;
    }
    if (ownsTerm_ && term_ >= 0) ::close(term_);
    ownsTerm_ = false;
  }

 private:
  int receiveFrom(int fd, char* p, size_t n, int timeoutMs) {
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (;;) {
      struct pollfd pfd[2] = {{fd, POLLIN, 0}, {gSaved.wakeRead, POLLIN, 0}};
      nfds_t count = gSaved.wakeRead >= 0 ? 2 : 1;
      int r = ::poll(pfd, count, timeoutMs < 0 ? -1 : msUntil(deadline));
      if (started_ && gSaved.resumePending) return kInterrupted;
      if (r < 0) {
        if (errno == EINTR && !gBreakPending) continue;
        return -1;
      }
      if (r == 0) return 0;
      if (count == 2 && pfd[1].revents) drainWake();
      if (pfd[0].revents == 0) continue;
      ssize_t got = ::read(fd, p, n);
      if (got > 0) return static_cast<int>(got);
      if (got < 0 && (errno == EAGAIN || (errno == EINTR && !gBreakPending))) continue;
      return -1;  // hung up, the end of the input, or the break signal came
    }
  }

  int term_, keys_, out_;
  bool ownsTerm_;
  bool started_ = false;
};

// Terminals known to lack the alternate screen: the dialog is drawn on the
// screen itself there.
bool lacksAlternateScreen(const char* term) {
  if (!term || !*term) return true;
  std::string t = term;
  for (const char* prefix : {"dumb", "linux", "vt5", "vt1", "vt2", "cons"})
    if (t.rfind(prefix, 0) == 0) return true;
  return false;
}

// A descriptor of the terminal behind outFd that can be read: its answers
// come in there. -1 when there is none; `owned` when it was opened here.
int openTerminalInput(int inFd, int outFd, bool& owned, bool& failed) {
  owned = failed = false;
  if (sameTerminal(inFd, outFd)) return inFd;
  int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0 && errno != ENXIO && errno != ENOENT && errno != ENODEV) {
    failed = true;
    return -1;
  }
  if (fd >= 0 && !sameTerminal(fd, outFd)) {
    ::close(fd);
    fd = -1;
  }
  if (fd < 0) {
    // Not the controlling terminal: the device itself.
    if (const char* name = ttyname(outFd)) fd = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0 && !sameTerminal(fd, outFd)) {
      ::close(fd);
      fd = -1;
    }
  }
  owned = fd >= 0;
  return fd;
}

}  // namespace

bool sameTerminal(int a, int b) {
  struct stat sa {}, sb{};
  return isatty(a) && isatty(b) && fstat(a, &sa) == 0 && fstat(b, &sb) == 0 &&
         S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode) && sa.st_rdev == sb.st_rdev;
}

bool terminalCannotAddress(const char* term) {
  return !term || !*term || std::string(term).rfind("dumb", 0) == 0;
}

void appendTerminalText(std::string& out, const char* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    unsigned char b = static_cast<unsigned char>(p[i]);
    if (b == '\r' || b == '\n' || b == '\a' || b == '\b')
      out += static_cast<char>(b);
    else if (b == 0)
      out += ' ';
    else
      appendUtf8(out, hostToUnicode(b));
  }
}

void restoreTerminalNow() {
  if (!gSaved.held) return;
  gSaved.held = 0;
  int fd = gSaved.outFd;
  if (gSaved.mouse) putSafe(fd, "\x1b[?1006l\x1b[?1000l");
  if (gSaved.alternateScreen) putSafe(fd, "\x1b[?1049l");
  putSafe(fd, "\x1b[0m");
  if (gSaved.cursorHidden) putSafe(fd, "\x1b[?25h");
  if (gSaved.cursorStyled) putSafe(fd, "\x1b[0 q");
  tcsetattr(gSaved.termFd, TCSANOW, &gSaved.modes);
}

TerminalOpening openTerminalDriver(int inFd, int outFd, const char* term) {
  TerminalOpening opening;
  // A terminal that cannot address the cursor gets the console as a stream
  // and the dialog in its text form.
  if (!isatty(outFd) || terminalCannotAddress(term)) return opening;
  bool owned = false, failed = false;
  int termFd = openTerminalInput(inFd, outFd, owned, failed);
  if (failed) {
    opening.failure = "Can't allocate console";
    return opening;
  }
  // No way to read the terminal: the stream driver, with keys from standard input.
  if (termFd < 0) return opening;
  int keyFd = sameTerminal(inFd, outFd) ? termFd : inFd;
  auto io = std::make_unique<PosixTerminalIO>(termFd, keyFd, outFd, owned);
  int rows = 0, cols = 0;
  if (!io->size(rows, cols)) {
    opening.failure = "Can't allocate console (output)";
    return opening;
  }
  if (!io->start()) {
    opening.failure = "Can't allocate console (input)";
    return opening;
  }
  TerminalOptions options;
  options.alternateScreen = !lacksAlternateScreen(term);
  opening.driver = std::make_unique<TerminalScreenDriver>(std::move(io), rows, cols, options);
  return opening;
}

}  // namespace vorlix

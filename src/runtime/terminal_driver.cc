#include "runtime/terminal_driver.h"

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

#include "runtime/fault_handler.h"
#include "table/codepage.h"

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
  for (;;) {
    // The answer is ESC [ row ; col R; keys typed before it stay in the input.
    for (size_t at = in_.find("\x1b["); at != std::string::npos; at = in_.find("\x1b[", at + 1)) {
      size_t i = at + 2;
      int r = 0, c = 0;
      size_t digits = 0;
      while (i < in_.size() && isdigit(static_cast<unsigned char>(in_[i]))) {
        r = std::min(r * 10 + (in_[i++] - '0'), 100000);
        ++digits;
      }
      if (digits == 0 || i >= in_.size() || in_[i] != ';') continue;
      ++i;
      digits = 0;
      while (i < in_.size() && isdigit(static_cast<unsigned char>(in_[i]))) {
        c = std::min(c * 10 + (in_[i++] - '0'), 100000);
        ++digits;
      }
      if (digits == 0 || i >= in_.size() || in_[i] != 'R') continue;
      in_.erase(at, i + 1 - at);
      row = r - 1;
      col = c - 1;
      return;
    }
    int wait = msUntil(deadline);
    if (wait <= 0) break;
    char buf[256];
    int got = io_->receive(buf, sizeof buf, wait);
    if (got <= 0) break;
    in_.append(buf, static_cast<size_t>(got));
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
    int wait = timeoutMs < 0 ? -1 : msUntil(deadline);
    char buf[256];
    int got = io_->receive(buf, sizeof buf, wait);
    if (got <= 0) return 0;
    in_.append(buf, static_cast<size_t>(got));
  }
}

void TerminalScreenDriver::setCursorShape(int shape) {
  if (released_) return;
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
  out_ += on ? "\x1b[?1000h\x1b[?1006h" : "\x1b[?1006l\x1b[?1000l";
  modes_.mouse = on;
  noteModes();
  send();
}

void TerminalScreenDriver::openOverlay() {
  if (released_ || !options_.alternateScreen || modes_.alternateScreen) return;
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
  if (released_ || !modes_.alternateScreen) return;
  out_ += "\x1b[?1049l";
  modes_.alternateScreen = false;
  noteModes();
  // The terminal's own screen is back as it was, and so is the model: what
  // the dialog restored needs no sending.
  shown_ = shownUnder_;
  shownUnder_.clear();
  model_.clearChanges();
  termRow_ = termCol_ = -1;
  colour_ = -1;
  placeCursor();
  send();
  std::vector<std::pair<int, std::string>> held;
  held.swap(heldErrors_);
  for (const auto& [fd, text] : held) errorWrite(fd, text.data(), text.size());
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

// What a signal handler needs to give the terminal back; set before raw mode
// is switched on and only read by the handlers.
struct SavedTerminal {
  struct termios modes;
  int inFd = -1, outFd = -1;
  volatile sig_atomic_t held = 0;
  volatile sig_atomic_t mouse = 0, alternateScreen = 0, cursorHidden = 0, cursorStyled = 0;
};
SavedTerminal gSaved;

// Signals that end the process by default and that a handler can see first.
constexpr int kEndSignals[] = {SIGTERM, SIGQUIT, SIGABRT};
struct sigaction gPrevious[std::size(kEndSignals)];
bool gInstalled[std::size(kEndSignals)] = {};

void putSafe(int fd, const char* s) {
  size_t n = strlen(s);
  while (n > 0) {
    ssize_t w = ::write(fd, s, n);
    if (w <= 0) return;
    s += w;
    n -= static_cast<size_t>(w);
  }
}

void onEndSignal(int sig) {
  restoreTerminalNow();
  for (size_t i = 0; i < std::size(kEndSignals); ++i)
    if (kEndSignals[i] == sig && gInstalled[i]) sigaction(sig, &gPrevious[i], nullptr);
  raise(sig);  // delivered with the earlier action once this handler returns
}

void installEndHandlers() {
  for (size_t i = 0; i < std::size(kEndSignals); ++i) {
    struct sigaction old {};
    if (sigaction(kEndSignals[i], nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction sa {};
    sa.sa_handler = onEndSignal;
    sigemptyset(&sa.sa_mask);
    if (sigaction(kEndSignals[i], &sa, &gPrevious[i]) == 0) gInstalled[i] = true;
  }
}

void removeEndHandlers() {
  for (size_t i = 0; i < std::size(kEndSignals); ++i) {
    if (gInstalled[i]) sigaction(kEndSignals[i], &gPrevious[i], nullptr);
    gInstalled[i] = false;
  }
}

void restoreAtExit() { restoreTerminalNow(); }

class PosixTerminalIO : public TerminalIO {
 public:
  PosixTerminalIO(int inFd, int outFd, bool ownsIn) : in_(inFd), out_(outFd), ownsIn_(ownsIn) {}
  ~PosixTerminalIO() override { giveBack(); }

  bool size(int& rows, int& cols) {
    struct winsize ws {};
    if (ioctl(out_, TIOCGWINSZ, &ws) != 0 && ioctl(in_, TIOCGWINSZ, &ws) != 0) return false;
    rows = ws.ws_row;
    cols = ws.ws_col;
    // A terminal that was never given a size (some pseudo-terminals).
    if (rows <= 0) rows = 24;
    if (cols <= 0) cols = 80;
    return true;
  }

  // Raw input: no line editing, no echo, CR as it is, no flow control, no
  // suspend key (a stopped program would leave the shell a raw terminal).
  // ISIG stays, so Ctrl+C is SIGINT and becomes the break event. Output
  // processing stays too, so a line feed on the error channel still returns
  // the carriage.
  bool start() {
    struct termios modes;
    if (tcgetattr(in_, &modes) != 0) return false;
    gSaved.modes = modes;
    gSaved.inFd = in_;
    gSaved.outFd = out_;
    modes.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP);
    modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
    modes.c_cc[VMIN] = 1;
    modes.c_cc[VTIME] = 0;
#ifdef VSUSP
    modes.c_cc[VSUSP] = _POSIX_VDISABLE;
#endif
    if (tcsetattr(in_, TCSANOW, &modes) != 0) return false;
    gSaved.held = 1;
    started_ = true;
    static bool atExitRegistered = false;
    if (!atExitRegistered) atExitRegistered = std::atexit(restoreAtExit) == 0;
    installEndHandlers();
    setFaultCleanup(restoreTerminalNow);
    return true;
  }

  void send(const char* p, size_t n) override { writeAll(out_, p, n); }

  int receive(char* p, size_t n, int timeoutMs) override {
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (;;) {
      struct pollfd pfd = {in_, POLLIN, 0};
      int r = ::poll(&pfd, 1, timeoutMs < 0 ? -1 : msUntil(deadline));
      if (r < 0) {
        if (errno == EINTR && !gBreakPending) continue;
        return -1;
      }
      if (r == 0) return 0;
      ssize_t got = ::read(in_, p, n);
      if (got > 0) return static_cast<int>(got);
      if (got < 0 && (errno == EAGAIN || (errno == EINTR && !gBreakPending))) continue;
      return -1;  // hung up, or the break signal came
    }
  }

  bool writeChannel(int fd, const char* p, size_t n) override {
    writeAll(fd, p, n);
    struct stat a {
    }, b{};
    return isatty(fd) && fstat(fd, &a) == 0 && fstat(out_, &b) == 0 && a.st_rdev == b.st_rdev;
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
      removeEndHandlers();
      setFaultCleanup(nullptr);
      started_ = false;
    }
    if (ownsIn_ && in_ >= 0) ::close(in_);
    ownsIn_ = false;
  }

 private:
  int in_, out_;
  bool ownsIn_;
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

}  // namespace

bool sameTerminal(int a, int b) {
  struct stat sa {}, sb{};
  return isatty(a) && isatty(b) && fstat(a, &sa) == 0 && fstat(b, &sb) == 0 &&
         S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode) && sa.st_rdev == sb.st_rdev;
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
  tcsetattr(gSaved.inFd, TCSANOW, &gSaved.modes);
}

TerminalOpening openTerminalDriver(int inFd, int outFd, const char* term) {
  TerminalOpening opening;
  if (!isatty(outFd)) return opening;
  int in = inFd;
  bool owns = false;
  if (!isatty(inFd)) {
    in = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (in < 0) {
      // No controlling terminal to read keys from: the stream driver reads
      // them from standard input instead.
      if (errno == ENXIO || errno == ENOENT || errno == ENODEV) return opening;
      opening.failure = "Can't allocate console";
      return opening;
    }
    owns = true;
  }
  auto io = std::make_unique<PosixTerminalIO>(in, outFd, owns);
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

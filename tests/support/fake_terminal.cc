/*
 * Plays the terminal's side of the conversation: feed() takes output byte by byte and sorts it
 * into control characters, printable characters and CSI sequences, which change the cursor,
 * colours and cells. What the driver sends, what lands on a screen descriptor and what the shell
 * writes during a stop all pass through feed(), so they share one cursor and one parser state.
 * That state outlives a call, so a sequence or a UTF-8 character may be split between sends. Input
 * goes the other way through take(), which records the screen before it turns to the next scripted
 * burst.
 */
#include "support/fake_terminal.h"

#include <algorithm>
#include <cstring>

namespace vorlix::testing {

namespace {

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// ANSI colour number (1 red, 2 green, 4 blue, 8 bright) as colour byte bits.
int consoleBits(int ansi) {
  // Red and blue swap places while green and bright stay: 12, bright blue, becomes 1 | 8 = 9.
  return ((ansi & 1) ? 4 : 0) | (ansi & 2) | ((ansi & 4) ? 1 : 0) | (ansi & 8);
}

// The result has at least one element: "" gives {0} and "1;;5" gives {1, 0, 5}. Characters other
// than digits and semicolons are skipped, so "2 " gives {2}.
std::vector<int> numbers(const std::string& params) {
  std::vector<int> out;
  int v = 0;
  bool any = false;
  for (char c : params) {
    if (c >= '0' && c <= '9') {
      v = v * 10 + (c - '0');
      any = true;
    } else if (c == ';') {
      out.push_back(any ? v : 0);
      v = 0;
      any = false;
    }
  }
  out.push_back(any ? v : 0);
  return out;
}

}  // namespace

std::string FakeScreen::text(int row, int col, int len) const {
  std::string out;
  int end = len < 0 ? cols : std::min(cols, col + len);
  for (int c = col; c < end; ++c) appendUtf8(out, at(row, c).ch);
  return out;
}

FakeTerminal::FakeTerminal(int rows, int cols)
    : rows_(rows),
      cols_(cols),
      main_(static_cast<size_t>(rows * cols)),
      alt_(static_cast<size_t>(rows * cols)) {}

// Writes straight into the main screen's cells, one byte to a cell, without scrolling or counting
// cells. Text beyond the screen's size is dropped.
void FakeTerminal::preset(const std::vector<std::string>& rows, int cursorRow, int cursorCol) {
  for (int r = 0; r < rows_ && r < static_cast<int>(rows.size()); ++r)
    for (int c = 0; c < cols_ && c < static_cast<int>(rows[static_cast<size_t>(r)].size()); ++c)
      main_[static_cast<size_t>(r * cols_ + c)] = FakeCell{
          static_cast<unsigned char>(rows[static_cast<size_t>(r)][static_cast<size_t>(c)]), 0x07};
  row_ = cursorRow;
  col_ = cursorCol;
}

FakeScreen FakeTerminal::screen() const {
  FakeScreen s;
  s.rows = rows_;
  s.cols = cols_;
  s.cells = alternate_ ? alt_ : main_;
  s.cursorRow = row_;
  s.cursorCol = col_;
  s.cursorVisible = cursorVisible_;
  s.alternate = alternate_;
  s.mouse = mouse_;
  return s;
}

std::string FakeTerminal::channel(int fd) const {
  std::string out;
  for (const auto& [f, bytes] : channels_)
    if (f == fd) out += bytes;
  return out;
}

void FakeTerminal::send(const char* p, size_t n) {
  ++sends_;
  // Only the driver's own output is kept here; channel and shell text goes to feed() directly.
  sent_.append(p, n);
  feed(p, n);
}

// The length is given because the text begins with a NUL, at which a plain C string would end and
// come out empty.
const std::string FakeTerminal::kStop = std::string("\0stop", 5);

int FakeTerminal::receive(char* p, size_t n, int timeoutMs) {
  if (separateKeys) return take(keys, pendingKeys_, p, n, timeoutMs);
  return take(script, pendingInput_, p, n, timeoutMs);
}

int FakeTerminal::receiveReply(char* p, size_t n, int timeoutMs) {
  // Reads the terminal's own input even with separateKeys, since csi() puts the cursor position
  // reply there.
  return take(script, pendingInput_, p, n, timeoutMs);
}

void FakeTerminal::stopNow() {
  // What the signal handler sends before the process stops, then the shell.
  static const char kGiveBack[] = "\x1b[?1006l\x1b[?1000l\x1b[?1049l\x1b[0m\x1b[?25h\x1b[0 q";
  feed(kGiveBack, sizeof kGiveBack - 1);
  // The sequence above has left the alternate screen, so the shell's text lands on the main one
  // and may scroll it.
  feed(whileStopped.data(), whileStopped.size());
  whenContinued_ = screen();
  resume_ = true;
}

// Bytes already pending are handed over whatever the timeout, so a position reply arrives even in
// a short wait. Only when none are left does the timeout decide whether the next burst is due.
int FakeTerminal::take(std::deque<std::string>& bursts, std::string& pending, char* p, size_t n,
                       int timeoutMs) {
  if (pending.empty()) {
    if (timeoutMs >= 0 && timeoutMs < 1000) return 0;
    // Recorded even when no burst is left, so the last snapshot shows the screen at the wait that
    // ended the input.
    snapshots_.push_back(screen());
    if (bursts.empty()) return -1;
    pending = bursts.front();
    bursts.pop_front();
    if (pending == kStop) {
      pending.clear();
      stopNow();
      return kInterrupted;
    }
  }
  // A burst longer than the buffer is spread over several calls but has only one snapshot.
  size_t count = std::min(n, pending.size());
  std::memcpy(p, pending.data(), count);
  pending.erase(0, count);
  return static_cast<int>(count);
}

bool FakeTerminal::writeChannel(int fd, const char* p, size_t n) {
  if (std::find(screenFds.begin(), screenFds.end(), fd) != screenFds.end()) {
    feed(p, n);
    return true;
  }
  channels_.emplace_back(fd, std::string(p, n));
  return false;
}

void FakeTerminal::feed(const char* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    unsigned char b = static_cast<unsigned char>(p[i]);
    switch (state_) {
      case State::Escape:
        if (b == '[') {
          state_ = State::Csi;
          seq_.clear();
        } else {
          if (b == 'D') lineFeed();  // index
          state_ = State::Ground;
        }
        continue;
      case State::Csi:
        // A byte from 0x40 to 0x7E ends the sequence; those before it, including '?' and a space,
        // are collected for csi().
        if (b >= 0x40 && b <= 0x7E) {
          state_ = State::Ground;
          csi(seq_, static_cast<char>(b));
        } else {
          seq_ += static_cast<char>(b);
        }
        continue;
      case State::Ground:
        break;
    }
    // Each continuation byte adds six bits: E2 94 80 goes from 0x2 to 0x94 to 0x2500, which is
    // then printed.
    if (utf8Left_ > 0 && (b & 0xC0) == 0x80) {
      utf8_ = (utf8_ << 6) | (b & 0x3F);
      if (--utf8Left_ == 0) printable(utf8_);
      continue;
    }
    // Any other byte abandons an unfinished character, and nothing is printed for it.
    utf8Left_ = 0;
    if (b == 0x1b) {
      state_ = State::Escape;
    } else if (b < 0x20 || b == 0x7F) {
      control(b);
    } else if (b >= 0xF0) {
      utf8_ = b & 0x07;
      utf8Left_ = 3;
    } else if (b >= 0xE0) {
      utf8_ = b & 0x0F;
      utf8Left_ = 2;
    } else if (b >= 0xC0) {
      utf8_ = b & 0x1F;
      utf8Left_ = 1;
    } else if (b >= 0x80) {
      printable(0xFFFD);
    } else {
      printable(b);
    }
  }
}

void FakeTerminal::control(char32_t c) {
  switch (c) {
    case '\r':
      col_ = 0;
      pendingWrap_ = false;
      break;
    case '\n':  // the terminal's output processing makes it CR LF
      col_ = 0;
      pendingWrap_ = false;
      lineFeed();
      break;
    case '\b':
      // With a wrap pending the cursor is still on the last column, so backspace only cancels the
      // wrap.
      if (pendingWrap_)
        pendingWrap_ = false;
      else if (col_ > 0)
        --col_;
      break;
    case '\a':
      ++bells_;
      break;
    case '\t':
      // Tab stops are 8 columns apart: column 3 goes to 8 and column 8 to 16, but not beyond the
      // last column.
      col_ = std::min(cols_ - 1, (col_ / 8 + 1) * 8);
      break;
    default:
      break;
  }
}

void FakeTerminal::lineFeed() {
  if (row_ + 1 < rows_) {
    ++row_;
    return;
  }
  std::vector<FakeCell>& g = grid();
  // Only the main screen has a scrollback; its top row must be saved before the move below
  // overwrites it.
  if (!alternate_) {
    FakeScreen s = screen();
    scrollback_.push_back(s.text(0));
  }
  std::move(g.begin() + cols_, g.end(), g.begin());
  // Like most terminals, the new row takes the current background colour.
  uint8_t colour = static_cast<uint8_t>(((bg_ < 0 ? 0 : consoleBits(bg_)) << 4) | 7);
  std::fill(g.end() - cols_, g.end(), FakeCell{U' ', colour});
}

// Filling the last column leaves the cursor there and only marks a wrap, so writing the bottom
// right cell does not scroll. On 80 columns the 81st character is the one that moves to the next
// row.
void FakeTerminal::printable(char32_t c) {
  if (pendingWrap_) {
    pendingWrap_ = false;
    col_ = 0;
    lineFeed();
  }
  int fg = fg_ < 0 ? 7 : consoleBits(fg_);
  int bg = bg_ < 0 ? 0 : consoleBits(bg_);
  // Background goes in the high four bits: red on blue is 0x14.
  grid()[static_cast<size_t>(row_ * cols_ + col_)] =
      FakeCell{c, static_cast<uint8_t>((bg << 4) | fg)};
  ++cellsWritten_;
  if (col_ == cols_ - 1)
    pendingWrap_ = true;
  else
    ++col_;
}

void FakeTerminal::csi(const std::string& params, char final) {
  bool priv = !params.empty() && params[0] == '?';
  std::vector<int> n = numbers(priv ? params.substr(1) : params);
  switch (final) {
    case 'H':
    case 'f':
      // Positions are sent from 1, and a missing or zero one counts as 1. On 25 rows, "30;5H" is
      // held to row 24, column 4.
      row_ = std::clamp((n.size() > 0 && n[0] ? n[0] : 1) - 1, 0, rows_ - 1);
      col_ = std::clamp((n.size() > 1 && n[1] ? n[1] : 1) - 1, 0, cols_ - 1);
      pendingWrap_ = false;
      break;
    case 'm':
      // Codes apply in order, so "0;31" resets and then sets red; a bare "m" arrives as 0 and
      // resets.
      for (int v : n) {
        if (v == 0)
          fg_ = bg_ = -1;
        else if (v >= 30 && v <= 37)
          fg_ = v - 30;
        else if (v == 39)
          fg_ = -1;
        else if (v >= 40 && v <= 47)
          bg_ = v - 40;
        else if (v == 49)
          bg_ = -1;
        else if (v >= 90 && v <= 97)
          fg_ = v - 90 + 8;
        else if (v >= 100 && v <= 107)
          bg_ = v - 100 + 8;
      }
      break;
    case 'h':
    case 'l':
      if (!priv) break;
      for (int v : n) {
        bool on = final == 'h';
        if (v == 25) cursorVisible_ = on;
        if (v == 1000) mouse_ = on;
        // Switching to the screen already shown does nothing; otherwise a repeated switch on would
        // wipe the cells and overwrite the saved cursor.
        if (v == 1049 && on != alternate_) {
          if (on) {
            savedRow_ = row_;
            savedCol_ = col_;
            std::fill(alt_.begin(), alt_.end(), FakeCell{});
          } else {
            row_ = savedRow_;
            col_ = savedCol_;
          }
          alternate_ = on;
        }
      }
      break;
    case 'q':
      // The space before 'q' belongs to the sequence and is the last character collected.
      if (!params.empty() && params.back() == ' ') cursorStyle_ = n.empty() ? 0 : n[0];
      break;
    case 'n':
      // The reply joins the terminal's input as if typed, counted from 1: row_ 4 and col_ 0 give
      // "5;1R" after the escape and bracket.
      if (!n.empty() && n[0] == 6 && answers)
        pendingInput_ += "\x1b[" + std::to_string(row_ + 1) + ";" + std::to_string(col_ + 1) + "R";
      break;
    case 'J':
    case 'K':
      // Erases are only counted; the cells keep their contents.
      ++erases_;
      break;
    default:
      break;
  }
}

}  // namespace vorlix::testing

// An in-memory terminal behind TerminalIO: it interprets what the driver
// sends the way an xterm-like terminal does (cursor moves, colours, line
// feeds that scroll into a scrollback, the alternate screen, cursor and mouse
// modes) and feeds scripted input back.
//
// Input comes in bursts. A burst is handed over only when the driver waits
// for a key without a limit or for a second or more; short waits (for the
// rest of an escape sequence, for a reply) see nothing. Just before a burst
// is handed over the screen is recorded, so a test can look at what the
// user saw when pressing each key.
//
// Keys may come from a stream of their own (`keys`, as standard input that
// is not the terminal); the terminal's own input (`script`) then holds only
// what is typed at it. The burst kStop stops the program as job control
// does: the terminal gets its modes back, the shell writes `whileStopped`,
// and the wait returns kInterrupted with a resume due.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "runtime/console/terminal_screen_driver.h"

namespace vorlix::testing {

struct FakeCell {
  char32_t ch = U' ';
  uint8_t colour = 0x07;  // as a colour byte: the terminal's defaults read as 0x07
  bool operator==(const FakeCell&) const = default;
};

struct FakeScreen {
  int rows = 0, cols = 0;
  std::vector<FakeCell> cells;
  int cursorRow = 0, cursorCol = 0;
  bool cursorVisible = true;
  bool alternate = false;
  bool mouse = false;
  const FakeCell& at(int row, int col) const {
    return cells[static_cast<size_t>(row * cols + col)];
  }
  // Row `row` from column `col`, `len` cells, as UTF-8.
  std::string text(int row, int col = 0, int len = -1) const;
};

class FakeTerminal : public TerminalIO {
 public:
  FakeTerminal(int rows, int cols);

  // The answer to the cursor position query; none when answers is false.
  bool answers = true;
  // Bursts of input, in order.
  std::deque<std::string> script;
  static const std::string kStop;
  bool separateKeys = false;
  std::deque<std::string> keys;  // the key stream when separateKeys
  std::string whileStopped = "\r\n[1]+  Stopped\r\n$ fg\r\nvorlix\r\n";
  int retakes() const { return retakes_; }
  // Stops the program now (as kStop does, for a program that is not waiting).
  void stopNow();
  // The screen as the shell left it when the program was continued.
  const FakeScreen& whenContinued() const { return whenContinued_; }
  // The file descriptors whose bytes land on this terminal.
  std::vector<int> screenFds = {1, 2};

  // Fills the screen with text before the driver starts (what a shell left there).
  void preset(const std::vector<std::string>& rows, int cursorRow, int cursorCol);

  FakeScreen screen() const;
  const std::vector<FakeScreen>& snapshots() const { return snapshots_; }
  const std::vector<std::string>& scrollback() const { return scrollback_; }
  const std::string& sent() const { return sent_; }
  int sends() const { return sends_; }
  int bells() const { return bells_; }
  int erases() const { return erases_; }  // erase-in-display and erase-in-line
  int cellsWritten() const { return cellsWritten_; }
  int cursorStyle() const { return cursorStyle_; }
  bool givenBack() const { return givenBack_; }
  std::string channel(int fd) const;  // bytes written to a channel that is not the screen

  // TerminalIO.
  void send(const char* p, size_t n) override;
  int receive(char* p, size_t n, int timeoutMs) override;
  int receiveReply(char* p, size_t n, int timeoutMs) override;
  bool keysFromTerminal() const override { return !separateKeys; }
  bool takeResume() override {
    bool due = resume_;
    resume_ = false;
    return due;
  }
  bool retake() override {
    ++retakes_;
    return true;
  }
  bool writeChannel(int fd, const char* p, size_t n) override;
  void giveBack() override { givenBack_ = true; }

 private:
  int take(std::deque<std::string>& bursts, std::string& pending, char* p, size_t n, int timeoutMs);
  void feed(const char* p, size_t n);
  void control(char32_t c);
  void csi(const std::string& params, char final);
  void printable(char32_t c);
  void lineFeed();
  std::vector<FakeCell>& grid() { return alternate_ ? alt_ : main_; }

  int rows_, cols_;
  std::vector<FakeCell> main_, alt_;
  bool alternate_ = false;
  int row_ = 0, col_ = 0, savedRow_ = 0, savedCol_ = 0;
  bool pendingWrap_ = false;
  int fg_ = -1, bg_ = -1;  // ANSI colour numbers 0-15; -1 the default
  bool cursorVisible_ = true, mouse_ = false;
  int cursorStyle_ = 0;
  std::vector<std::string> scrollback_;
  std::string pendingInput_, pendingKeys_;
  bool resume_ = false;
  FakeScreen whenContinued_;
  int retakes_ = 0;
  std::vector<FakeScreen> snapshots_;
  // Parser state.
  enum class State { Ground, Escape, Csi } state_ = State::Ground;
  std::string seq_;
  char32_t utf8_ = 0;
  int utf8Left_ = 0;
  std::string sent_;
  int sends_ = 0, bells_ = 0, erases_ = 0, cellsWritten_ = 0;
  bool givenBack_ = false;
  std::vector<std::pair<int, std::string>> channels_;
};

}  // namespace vorlix::testing

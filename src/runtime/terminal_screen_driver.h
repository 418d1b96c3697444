// The full-screen console on a POSIX terminal, named "WIN" (or "GTWIN") in
// //GT and QX_GT.
//
// The screen model is kept in step with the terminal by sending only cells
// that differ from what the terminal is known to show; a scroll of the model
// goes out as line feeds at the bottom row, so the terminal scrolls its own
// contents (and its scrollback keeps them) and a conversion costs one write
// per output line. Nothing is ever cleared. What the terminal showed before
// the start is not known to the model; while the dialog is up the terminal's
// alternate screen holds the model's picture, so leaving it gives back the
// real screen exactly.
//
// Keys come from raw terminal input (no echo; Ctrl+C still raises SIGINT,
// which is the break event), or from standard input when that is not the
// terminal; the terminal is held in raw mode all the same, so that nothing
// typed there is echoed into the picture. The terminal's modes, mouse
// reporting and the cursor are given back at release, at exit, on every
// signal that ends the process by default and after a processor fault.
//
// Job control: Ctrl+Z (SIGTSTP), and SIGTTIN/SIGTTOU, give the terminal back
// before the process stops; on continuing the driver takes it again (raw
// mode, and the alternate screen with the whole picture when the dialog is
// up; without the dialog the screen is taken over again as found).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "runtime/console.h"
#include "runtime/screen_model.h"

namespace vorlix {

// What the driver has switched on at the terminal, so that a signal handler
// can switch it off again.
struct TerminalModes {
  bool mouse = false;
  bool alternateScreen = false;
  bool cursorHidden = false;
  bool cursorStyled = false;
};

// Bytes to and from one terminal: the real one (openTerminalDriver) or an
// in-memory one in the tests.
class TerminalIO {
 public:
  virtual ~TerminalIO() = default;
  static constexpr int kInterrupted = -2;
  virtual void send(const char* p, size_t n) = 0;
  // Up to n bytes of key input, waiting up to timeoutMs (-1 without limit, 0
  // not at all). Returns the count, 0 when nothing came in time, -1 when input
  // has ended or a break signal cut the wait short, kInterrupted when the
  // program was stopped and continued meanwhile (see takeResume).
  virtual int receive(char* p, size_t n, int timeoutMs) = 0;
  // Input from the terminal itself (its answer to the cursor question); the
  // same stream as the keys unless keysFromTerminal() is false.
  virtual int receiveReply(char* p, size_t n, int timeoutMs) { return receive(p, n, timeoutMs); }
  virtual bool keysFromTerminal() const { return true; }
  // True once after the process was continued: the terminal's modes and
  // screen may have been given back meanwhile, and the shell may have
  // written to the screen. retake() puts the terminal into raw mode again
  // (waiting, stopped, while the process is in the background) and tells
  // whether the terminal had been given back (a stop by SIGSTOP gives nothing back).
  virtual bool takeResume() { return false; }
  virtual bool retake() { return true; }
  // Around a step of output (rendering and sending a console write): a stop
  // asked for meanwhile waits for its end, so that the terminal is given
  // back between two steps and never inside an escape sequence. Nested.
  virtual void beginOutput() {}
  virtual void endOutput() {}
  // Writes to another channel (the error channel); true when the bytes land
  // on this terminal's screen.
  virtual bool writeChannel(int fd, const char* p, size_t n) = 0;
  virtual void modesChanged(const TerminalModes&) {}
  // Gives the terminal its own modes back (the end of the run).
  virtual void giveBack() {}
};

// One key from the front of terminal input. `code` is a key code (key:: or a
// byte 1 to 255); 0 when the bytes used are to be skipped (an unknown escape
// sequence, a mouse event other than a left press, a late cursor report);
// kNeedMore when the bytes may be the start of a longer sequence and
// `complete` was false. For key::kMouseLeft, row and col are 0-based.
struct DecodedKey {
  static constexpr int kNeedMore = -1;
  int code = 0;
  size_t used = 0;
  int row = -1, col = -1;
};
DecodedKey decodeKey(const char* p, size_t n, bool complete);

struct TerminalOptions {
  // Show the dialog on the alternate screen (terminals without one draw it
  // on the screen itself and give back only what the model knows).
  bool alternateScreen = true;
  int replyWaitMs = 250;  // for the answer to the cursor position query
  int escapeWaitMs = 50;  // after an ESC, for the rest of a sequence
};

class TerminalScreenDriver : public TerminalDriver {
 public:
  // Takes over a terminal of rows x cols without changing what it shows; the
  // cursor position is asked for and, without an answer, taken as the start
  // of the bottom row.
  TerminalScreenDriver(std::unique_ptr<TerminalIO> io, int rows, int cols,
                       TerminalOptions options = {});
  ~TerminalScreenDriver() override;

  const char* name() const override { return "WIN"; }
  bool hasKeyboard() const override { return true; }
  ScreenModel* screen() override { return &model_; }
  void write(const char* p, size_t n) override;
  void flush() override;
  void errorWrite(int fd, const char* p, size_t n) override;
  int readKey(int timeoutMs) override;
  // Keys that do not come from the terminal are read only when one is awaited,
  // as the stream driver does.
  int pollKey() override;
  bool inputEnded() const override { return inputEnded_; }
  bool canOverlay(int top, int left, int bottom, int right) override;
  void release() override;
  void lastMouse(int& row, int& col) const override {
    row = mouseRow_;
    col = mouseCol_;
  }
  void setStandardColour(int colour) override { standard_ = static_cast<uint8_t>(colour); }
  void setCursorShape(int shape) override;
  void setMouseReporting(bool on) override;
  void openOverlay() override;
  void closeOverlay() override;

 private:
  struct Shown {
    uint8_t ch = ' ';
    uint8_t colour = 0x07;
    bool known = false;
  };

  void askCursorPosition(int& row, int& col);
  // After a stop and continue: the terminal taken again and its picture redrawn.
  void checkResume();
  // The screen taken over again as the terminal shows it now: the cursor is
  // asked for and nothing the model held is known to be there any more.
  void retakeScreen();
  // Renders the model's changes into the output; `force` ignores open display brackets.
  void render(bool force);
  void scrollShown(int count);
  void moveTo(int row, int col);
  void placeCursor();
  void setColour(uint8_t colour);
  void send();
  void noteModes();
  Shown& shown(int row, int col) {
    return shown_[static_cast<size_t>(row) * static_cast<size_t>(model_.cols()) +
                  static_cast<size_t>(col)];
  }

  std::unique_ptr<TerminalIO> io_;
  TerminalOptions options_;
  ScreenModel model_;
  std::vector<Shown> shown_;         // what the terminal shows, as far as known
  std::vector<Shown> shownUnder_;    // the screen kept while the alternate one is up
  int termRow_ = -1, termCol_ = -1;  // the terminal's cursor; -1 when not known
  int colour_ = -1;                  // colour the terminal writes in; -1 when not known
  uint8_t standard_ = 0x07;
  int shape_ = 1;
  TerminalModes modes_;
  std::string out_;      // rendered, not yet sent
  bool urgent_ = false;  // out_ holds more than a line feed waiting for its line
  std::string in_;       // received, not yet decoded
  // Error channel text that came while the dialog was up, for after it.
  std::vector<std::pair<int, std::string>> heldErrors_;
  int mouseRow_ = -1, mouseCol_ = -1;
  bool overlay_ = false;       // a dialog is up (on either screen)
  bool underChanged_ = false;  // the screen under the alternate one changed while stopped
  bool inputEnded_ = false;
  bool released_ = false;
};

// The platform terminal behind outFd. Keys come from inFd: from the terminal
// itself when inFd is that terminal, else as a stream (a pipe, a file, another
// terminal), which ends. The terminal's own input (for the answer to the
// cursor question) is inFd, else /dev/tty or outFd's device when either is
// that terminal. `term` is the TERM variable: terminals known to lack an
// alternate screen get the dialog drawn on the screen itself where the model
// knows every cell under it, and terminals that cannot address the cursor
// (dumb, or no TERM) are left to the stream driver.
struct TerminalOpening {
  std::unique_ptr<TerminalDriver> driver;
  // Set when there is a terminal but it cannot be taken over: the message of
  // unrecoverable error 10001. Neither set: no terminal (use the stream driver).
  std::string failure;
};
TerminalOpening openTerminalDriver(int inFd, int outFd, const char* term);

// Gives the terminal its modes back with async-signal-safe calls only; for
// signal handlers and exit paths. Does nothing when no terminal is held.
void restoreTerminalNow();

// True when TERM names a terminal that cannot address the cursor.
bool terminalCannotAddress(const char* term);

// True when both descriptors are the same terminal device.
bool sameTerminal(int a, int b);

// Console bytes as a terminal shows them through code page 437: CR, LF, BEL
// and BS as they are, byte 0 as a blank, every other byte as the UTF-8 of
// its code page 437 character.
void appendTerminalText(std::string& out, const char* p, size_t n);

}  // namespace vorlix

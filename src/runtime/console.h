// Console: the screen the output channel writes to, the error channel, the
// keyboard and the alert dialog.
//
// The platform side is a TerminalDriver:
//   - the stream driver, used when standard output is not a terminal or is
//     one that cannot address the cursor: console bytes pass through
//     unchanged, the dialog uses its text form and keys come from standard
//     input (at the end of input a read returns no key);
//   - the NUL driver: no screen and no keyboard; the dialog returns 1 at once;
//   - the full-screen terminal driver (terminal_driver.h).
// The break event (256) is raised by the interrupt signals through a flag that
// the next key reading turns into the key code.
#pragma once

#include <csignal>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/value.h"

namespace vorlix {

namespace key {
constexpr int kTab = 9, kEnter = 13, kEsc = 27, kSpace = 32, kShiftTab = 271, kLeft = 19,
              kRight = 4, kAltC = 302, kAltD = 288, kBreak = 256, kMouseLeft = 1002;
}

// Set by the signal handlers (SIGINT, SIGHUP): the break event is due.
extern volatile std::sig_atomic_t gBreakPending;

class ScreenModel;

class TerminalDriver {
 public:
  virtual ~TerminalDriver() = default;
  virtual const char* name() const = 0;
  virtual bool hasKeyboard() const = 0;
  // The full-screen model, for drivers that have one (the dialog draws a box there).
  virtual ScreenModel* screen() { return nullptr; }
  // Console write: the bytes at the cursor, control characters interpreted.
  virtual void write(const char* p, size_t n) = 0;
  // Brings the screen up to date (sends anything held back).
  virtual void flush() {}
  // The error channel: flushes the screen, writes the bytes unchanged to `fd`.
  virtual void errorWrite(int fd, const char* p, size_t n);
  // Reads one key: waits up to timeoutMs (-1 without limit, 0 not at all).
  // Returns the key code, or 0 when there is none.
  virtual int readKey(int timeoutMs) = 0;
  // Reading at a keyboard poll (between steps of the procedure): 0 when none.
  virtual int pollKey() { return 0; }
  // True once the key input has ended: no key will ever come.
  virtual bool inputEnded() const { return false; }
  // The text-form question: console output, also shown where the keys are
  // typed when the console is not seen there.
  virtual void writePrompt(const char* p, size_t n) { write(p, n); }
  // Shutdown: brings the screen up to date and gives the terminal back.
  virtual void release() { flush(); }
  // Mouse position of the last kMouseLeft key.
  virtual void lastMouse(int& row, int& col) const { row = col = -1; }
  // The colour byte that console writes use (the first colour of COLOR).
  virtual void setStandardColour(int) {}
  // The cursor shape of SET 16: 0 none, 1 normal, 2 insert, 3 and 4 larger blocks.
  virtual void setCursorShape(int) {}
  // While on, left mouse button presses arrive as key::kMouseLeft.
  virtual void setMouseReporting(bool) {}
  // A dialog covers part of the screen from openOverlay to closeOverlay; by
  // closeOverlay the screen model must be back as it was. A terminal whose
  // earlier contents the model does not know keeps them safe meanwhile.
  virtual void openOverlay() {}
  virtual void closeOverlay() {}
  // False when the screen under a box over these cells (inclusive) could
  // not be given back exactly: the dialog then asks in the text form.
  virtual bool canOverlay(int /*top*/, int /*left*/, int /*bottom*/, int /*right*/) {
    return true;
  }
};

// Console bytes pass through unchanged, except onto a terminal, where they
// are shown through code page 437. errFd is the standard error of the
// process (the text-form question is shown there too when it is the
// terminal keys are typed at and the console output goes elsewhere).
std::unique_ptr<TerminalDriver> makeStreamDriver(int inFd, int outFd, int errFd = -1);
std::unique_ptr<TerminalDriver> makeNulDriver();

class Console {
 public:
  explicit Console(std::unique_ptr<TerminalDriver> driver, int errorFd = 2);

  TerminalDriver& driver() { return *driver_; }
  void setErrorFd(int fd) { errorFd_ = fd; }
  int errorFd() const { return errorFd_; }

  void write(const char* p, size_t n) { driver_->write(p, n); }
  void write(const std::string& s) { driver_->write(s.data(), s.size()); }
  // Sends whatever the driver holds back (the keyboard poll does, so that a
  // stream is never more than one poll interval behind).
  void flush() { driver_->flush(); }
  // OUTERR's channel: standard error (standard output with //STDERR).
  void errorWrite(const std::string& s);

  // Key reading of the dialog: the break flag first, then the driver.
  int keyWait(int timeoutMs);
  // The keyboard poll of the procedure: at most one pending key, no waiting.
  int pollKey();

  // The keyboard buffer (TYPEAHEAD keys at most); the conversion never reads it.
  void bufferKey(int code);
  void clearKeyboard() { typeahead_.clear(); }
  void setTypeahead(size_t n) { typeaheadSize_ = n; typeahead_.clear(); }
  size_t typeahead() const { return typeaheadSize_; }
  size_t bufferedKeys() const { return typeahead_.size(); }

  // The dialog: returns 0 for Esc, else the chosen choice counted from 1.
  int alert(const std::string& message, const std::vector<std::string>& choices,
            int normalColour, int highlightColour, double seconds);

  // Colours (SET 15) and cursor shape (SET 16).
  std::string setColor(const std::string& colours);  // returns the old text
  const std::string& colorText() const { return colorText_; }
  int standardColour() const { return standard_; }
  int setCursor(int shape);  // returns the old shape
  int cursor() const { return cursor_; }

  void release();

  // Alt+C, Alt+D and the break event while a key is awaited: the run time
  // decides (cancel, swallow); true when the key was consumed.
  std::function<bool(int)> specialKey;
  // The box form of the dialog for drivers with a screen; returns -1 when the
  // text form must be used instead.
  std::function<int(Console&, const std::string&, const std::vector<std::string>&, int, int,
                    double)>
      boxAlert;

 private:
  int textFormAlert(const std::string& message, const std::vector<std::string>& choices,
                    double seconds);

  std::unique_ptr<TerminalDriver> driver_;
  int errorFd_;
  std::deque<int> typeahead_;
  size_t typeaheadSize_ = 50;
  std::string colorText_ = "W/N,N/W,N/N,N/N,N/W";
  int standard_ = 0x07;
  int cursor_ = 1;
  bool released_ = false;
};

// A colour text "W+/R" as a colour byte (0x4F); -1 when it cannot be read.
int parseColour(const std::string& colour);

}  // namespace vorlix

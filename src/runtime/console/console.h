// Console: the screen the output channel writes to, the error channel, the
// keyboard with its type-ahead buffer, the colours and cursor shape of SET,
// and the alert dialog in its text form (the box form is
// runtime/alert_box.h). The screen and the keys themselves come from a
// TerminalDriver (runtime/terminal_driver.h). The break event
// (platform/break_event.h) becomes the key code key::kBreak at the next key
// reading or keyboard poll.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/break_event.h"
#include "runtime/console/terminal_driver.h"

namespace vorlix {

class Console {
 public:
  explicit Console(std::unique_ptr<TerminalDriver> driver, int errorFd = 2);

  TerminalDriver& driver() { return *driver_; }
  void setErrorFd(int fd) { errorFd_ = fd; }
  int errorFd() const { return errorFd_; }

  void write(const char* p, size_t n) { driver_->write(p, n); }
  void write(const std::string& s) { driver_->write(s.data(), s.size()); }
  // Sends whatever the driver holds back.
  void flush() { driver_->flush(); }
  // The keyboard poll's: a stream is never more than one poll interval
  // behind, a full-screen console gets the update that is due.
  void catchUp() { driver_->catchUp(); }
  // OUTERR's channel: standard error (standard output with //STDERR).
  void errorWrite(const std::string& s);

  // Key reading of the dialog: the break flag first, then the driver.
  int keyWait(int timeoutMs);
  // The keyboard poll of the procedure: at most one pending key, no waiting.
  int pollKey();

  // The keyboard buffer (TYPEAHEAD keys at most); the conversion never reads it.
  void bufferKey(int code);
  void clearKeyboard() { typeahead_.clear(); }
  void setTypeahead(size_t n) {
    typeaheadSize_ = n;
    typeahead_.clear();
  }
  size_t typeahead() const { return typeaheadSize_; }
  size_t bufferedKeys() const { return typeahead_.size(); }

  // The dialog: returns 0 for Esc, else the chosen choice counted from 1.
  int alert(const std::string& message, const std::vector<std::string>& choices, int normalColour,
            int highlightColour, double seconds);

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

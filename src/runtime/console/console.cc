/*
 * Passes output, errors, colours and cursor shape to the driver, and turns the break event into a
 * key code. Keys stored by bufferKey wait in a queue that keyWait empties before it asks the
 * driver. The alert goes to the boxAlert hook first and falls back to a text prompt, which reads
 * its answer through keyWait.
 */
#include "runtime/console/console.h"

#include "base/ascii.h"

namespace vorlix {

Console::Console(std::unique_ptr<TerminalDriver> driver, int errorFd)
    : driver_(std::move(driver)), errorFd_(errorFd) {}

void Console::errorWrite(const std::string& s) {
  driver_->errorWrite(errorFd_, s.data(), s.size());
}

int Console::keyWait(int timeoutMs) {
  for (;;) {
    int k = 0;
    if (takeBreak()) {
      k = key::kBreak;
    } else if (!typeahead_.empty()) {
      // Keys the polls took in while the procedure ran answer first, as the
      // keyboard buffer of a console keeps them.
      k = typeahead_.front();
      typeahead_.pop_front();
    } else {
      k = driver_->readKey(timeoutMs);
      // A break can arrive during the driver's wait; without this second look the 0 would pass for
      // a timeout, and the text alert would answer with choice 1.
      if (k == 0 && takeBreak()) k = key::kBreak;
    }
    // A swallowed key starts the wait over with the full timeout.
    if ((k == key::kAltC || k == key::kBreak || k == key::kAltD) && specialKey && specialKey(k))
      continue;  // swallowed
    return k;
  }
}

int Console::pollKey() {
  if (takeBreak()) return key::kBreak;
  return driver_->pollKey();
}

void Console::bufferKey(int code) {
  if (typeaheadSize_ == 0) return;
  // When the buffer is full the new key is dropped and the older ones stay.
  if (typeahead_.size() >= typeaheadSize_) return;
  typeahead_.push_back(code);
}

int Console::alert(const std::string& message, const std::vector<std::string>& choices,
                   int normalColour, int highlightColour, double seconds) {
  if (choices.empty()) return 0;
  if (normalColour == 0) normalColour = 0x4F;
  if (highlightColour == 0) highlightColour = 0x1F;
  if (boxAlert) {
    int r = boxAlert(*this, message, choices, normalColour, highlightColour, seconds);
    // 0 is a real answer (Esc), so only a negative result leads to the text form.
    if (r >= 0) return r;
  }
  return textFormAlert(message, choices, seconds);
}

int Console::textFormAlert(const std::string& message, const std::vector<std::string>& choices,
                           double seconds) {
  std::string text;
  for (char c : message) {
    if (c == '\n')
      text += "\r\n";
    else
      text += c;
  }
  text += " (";
  for (size_t i = 0; i < choices.size(); ++i) text += (i ? ", " : "") + choices[i];
  text += ") ";
  driver_->writePrompt(text.data(), text.size());
  if (!driver_->hasKeyboard()) return 1;
  // 1.5 seconds become 1500 ms; zero or less becomes -1, no time limit.
  int timeout = seconds > 0 ? static_cast<int>(seconds * 1000) : -1;
  for (;;) {
    int k = keyWait(timeout);
    if (k == key::kEsc) return 0;
    if (k == 0) return 1;
    if (k >= 32 && k <= 255) {
      // The first choice whose initial matches wins, in either case; an empty choice can't be
      // picked by letter.
      for (size_t i = 0; i < choices.size(); ++i) {
        if (!choices[i].empty() && asciiUpper(choices[i][0]) == asciiUpper(static_cast<char>(k))) {
          // The answer shows where the question did.
          char c = static_cast<char>(k);
          driver_->writePrompt(&c, 1);
          return static_cast<int>(i) + 1;
        }
      }
    }
  }
}

// Letters are OR-ed together, so their order and repeats don't matter: "GR+/B" gives 2|4|8 = 14
// over 1, which is 0x1E. Without a slash the background is 0.
int parseColour(const std::string& colour) {
  auto part = [](const std::string& s, bool& ok) {
    int v = 0;
    bool bright = false;
    for (char c : s) {
      switch (asciiUpper(c)) {
        case 'N':
          break;
        case 'B':
          v |= 1;
          break;
        case 'G':
          v |= 2;
          break;
        case 'R':
          v |= 4;
          break;
        case 'W':
          v |= 7;
          break;
        case '+':
          bright = true;
          break;
        case '*':
        case ' ':
          break;
        default:
          ok = false;
      }
    }
    return v | (bright ? 8 : 0);
  };
  bool ok = true;
  size_t slash = colour.find('/');
  int fg = part(colour.substr(0, slash), ok);
  int bg = slash == std::string::npos ? 0 : part(colour.substr(slash + 1), ok);
  if (!ok) return -1;
  return (bg << 4) | fg;
}

std::string Console::setColor(const std::string& colours) {
  std::string old = colorText_;
  colorText_ = colours;
  std::string first = colours.substr(0, colours.find(','));
  int c = first.empty() ? 0x07 : parseColour(first);
  // An unreadable colour leaves the previous standard colour in force, though the new text is
  // already stored.
  if (c >= 0) standard_ = c;
  driver_->setStandardColour(standard_);
  return old;
}

int Console::setCursor(int shape) {
  int old = cursor_;
  cursor_ = shape;
  driver_->setCursorShape(shape);
  return old;
}

void Console::release() {
  if (released_) return;
  // Set before the driver is called, so that a repeated call does nothing.
  released_ = true;
  driver_->release();
}

}  // namespace vorlix

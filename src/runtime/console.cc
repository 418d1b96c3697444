#include "runtime/console.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>

#include "runtime/fault_handler.h"
#include "runtime/terminal_screen_driver.h"

namespace vorlix {

volatile std::sig_atomic_t gBreakPending = 0;

namespace {

// False when the bytes could not all be written; errno tells why.
bool writeAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t put = ::write(fd, p, n);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;  // a console that cannot be written to loses the bytes
    }
    p += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

// Console bytes pass through unchanged (onto a terminal, one that cannot
// address the cursor, through code page 437); keys come from standard input,
// one byte a key. At the end of input every read returns no key.
//
// On a terminal every console write is one write(2), so what the user sees is
// current line by line. Into a pipe or a file the bytes are gathered and
// written in pieces of up to kFlushAt bytes; they are sent before anything
// goes to the error channel, before a key is read, at every keyboard poll and
// at release, so a reader of the stream finds it complete whenever the
// program shows an error, waits for an answer or ends.
//
// Once the reader of the stream has gone (a pipe to `head` that exited), the
// console output stops for good; the run itself goes on.
class StreamDriver : public TerminalDriver {
 public:
  static constexpr size_t kFlushAt = 64 * 1024;

  StreamDriver(int inFd, int outFd, int errFd)
      : in_(inFd), out_(outFd), gather_(!isatty(outFd)) {
    if (gather_) setFaultConsoleBuffer(buffer_, &pending_, out_);
    prompt_ = promptTerminal(errFd);
  }
  ~StreamDriver() override {
    flush();
    if (gather_) setFaultConsoleBuffer(nullptr, nullptr, -1);
    if (ownsPrompt_) ::close(prompt_);
  }
  const char* name() const override { return "STREAM"; }
  bool hasKeyboard() const override { return true; }
  bool inputEnded() const override { return ended_; }
  void write(const char* p, size_t n) override {
    if (readerGone_) return;
    if (!gather_) {
      std::string shown;
      appendTerminalText(shown, p, n);
      send(shown.data(), shown.size());
      return;
    }
    while (n > 0) {
      size_t room = kFlushAt - pending_;
      size_t take = n < room ? n : room;
      memcpy(buffer_ + pending_, p, take);
      // The count grows only after the bytes are in place, so the fault
      // handler, which writes out what is pending, never sees a torn copy.
      pending_ = pending_ + take;
      p += take;
      n -= take;
      if (pending_ == kFlushAt) flush();
    }
  }
  void flush() override {
    if (pending_ == 0) return;
    send(buffer_, pending_);
    pending_ = 0;
  }
  // The question goes into the console stream, and onto the terminal the
  // answer is typed at when the stream is surely not seen there.
  void writePrompt(const char* p, size_t n) override {
    write(p, n);
    flush();
    if (prompt_ < 0) return;
    std::string shown;
    appendTerminalText(shown, p, n);
    writeAll(prompt_, shown.data(), shown.size());
  }
  int pollKey() override {
    flush();
    return 0;
  }

  int readKey(int timeoutMs) override {
    flush();
    if (ended_) return 0;
    for (;;) {
      struct pollfd pfd = {in_, POLLIN, 0};
      int r = ::poll(&pfd, 1, timeoutMs);
      if (r < 0) {
        if (errno == EINTR && !gBreakPending) continue;
        return 0;
      }
      if (r == 0) return 0;
      unsigned char c;
      ssize_t got = ::read(in_, &c, 1);
      if (got < 0 && errno == EINTR) {
        if (gBreakPending) return 0;
        continue;
      }
      if (got <= 0) {
        ended_ = true;
        return 0;
      }
      if (c == '\n' || c == '\r') return key::kEnter;
      return c;
    }
  }

 private:
  void send(const char* p, size_t n) {
    if (!readerGone_ && !writeAll(out_, p, n) && errno == EPIPE) readerGone_ = true;
  }

  // The terminal of the keys, when the console output does not reach it: a
  // file or a device other than that terminal. A pipe's reader may well show
  // it (tee, less), so a pipe counts as seen. Standard error is used when it
  // is that terminal, else the terminal is opened for writing.
  int promptTerminal(int errFd) {
    if (!isatty(in_)) return -1;
    struct stat st {};
    if (fstat(out_, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) return -1;
    if (sameTerminal(in_, out_)) return -1;
    if (errFd >= 0 && sameTerminal(errFd, in_)) return errFd;
    for (const char* name : {"/dev/tty", static_cast<const char*>(ttyname(in_))}) {
      if (!name) continue;
      int fd = ::open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC);
      if (fd < 0) continue;
      if (sameTerminal(fd, in_)) {
        ownsPrompt_ = true;
        return fd;
      }
      ::close(fd);
    }
    return -1;
  }

  int in_, out_;
  int prompt_ = -1;
  bool ownsPrompt_ = false;
  bool ended_ = false;
  bool readerGone_ = false;  // a write met EPIPE
  bool gather_;  // standard output is not a terminal
  // Console bytes not yet written.
  char buffer_[kFlushAt];
  volatile size_t pending_ = 0;
};

// No screen and no keyboard: console output goes nowhere.
class NulDriver : public TerminalDriver {
 public:
  const char* name() const override { return "NUL"; }
  bool hasKeyboard() const override { return false; }
  void write(const char*, size_t) override {}
  int readKey(int) override { return 0; }
};

}  // namespace

void TerminalDriver::errorWrite(int fd, const char* p, size_t n) {
  flush();
  writeAll(fd, p, n);
}

std::unique_ptr<TerminalDriver> makeStreamDriver(int inFd, int outFd, int errFd) {
  return std::make_unique<StreamDriver>(inFd, outFd, errFd);
}

std::unique_ptr<TerminalDriver> makeNulDriver() { return std::make_unique<NulDriver>(); }

Console::Console(std::unique_ptr<TerminalDriver> driver, int errorFd)
    : driver_(std::move(driver)), errorFd_(errorFd) {}

void Console::errorWrite(const std::string& s) { driver_->errorWrite(errorFd_, s.data(), s.size()); }

int Console::keyWait(int timeoutMs) {
  for (;;) {
    int k = 0;
    if (gBreakPending) {
      gBreakPending = 0;
      k = key::kBreak;
    } else if (!typeahead_.empty()) {
      // Keys the polls took in while the procedure ran answer first, as the
      // keyboard buffer of a console keeps them.
      k = typeahead_.front();
      typeahead_.pop_front();
    } else {
      k = driver_->readKey(timeoutMs);
      if (k == 0 && gBreakPending) {
        gBreakPending = 0;
        k = key::kBreak;
      }
    }
    if ((k == key::kAltC || k == key::kBreak || k == key::kAltD) && specialKey && specialKey(k))
      continue;  // swallowed
    return k;
  }
}

int Console::pollKey() {
  if (gBreakPending) {
    gBreakPending = 0;
    return key::kBreak;
  }
  return driver_->pollKey();
}

// When the buffer is full the new key is dropped and the older ones stay.
void Console::bufferKey(int code) {
  if (typeaheadSize_ == 0) return;
  if (typeahead_.size() >= typeaheadSize_) return;
  typeahead_.push_back(code);
}

int Console::alert(const std::string& message, const std::vector<std::string>& choices,
                   int normalColour, int highlightColour, double seconds) {
  if (choices.empty()) return 0;
  // Colour 0 stands for the default, so black on black cannot be asked for.
  if (normalColour == 0) normalColour = 0x4F;
  if (highlightColour == 0) highlightColour = 0x1F;
  if (boxAlert) {
    int r = boxAlert(*this, message, choices, normalColour, highlightColour, seconds);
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
  int timeout = seconds > 0 ? static_cast<int>(seconds * 1000) : -1;
  for (;;) {
    int k = keyWait(timeout);
    if (k == key::kEsc) return 0;
    if (k == 0) return 1;
    if (k >= 32 && k <= 255) {
      for (size_t i = 0; i < choices.size(); ++i) {
        if (!choices[i].empty() &&
            std::toupper(static_cast<unsigned char>(choices[i][0])) == std::toupper(k)) {
          char c = static_cast<char>(k);
          write(&c, 1);
          return static_cast<int>(i) + 1;
        }
      }
    }
  }
}

int parseColour(const std::string& colour) {
  auto part = [](const std::string& s, bool& ok) {
    int v = 0;
    bool bright = false;
    for (char c : s) {
      switch (std::toupper(static_cast<unsigned char>(c))) {
        case 'N': break;
        case 'B': v |= 1; break;
        case 'G': v |= 2; break;
        case 'R': v |= 4; break;
        case 'W': v |= 7; break;
        case '+': bright = true; break;
        case '*': break;
        case ' ': break;
        default: ok = false;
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
  // An unreadable first pair leaves the previous colour in force, though its text is already
  // stored.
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
  released_ = true;
  driver_->release();
}

}  // namespace vorlix

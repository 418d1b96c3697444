#include "runtime/console/stream_driver.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/console_streams.h"
#include "platform/write_fully.h"
#include "runtime/console/terminal_text.h"
#include "runtime/core/fault_handler.h"

namespace vorlix {

namespace {

class StreamDriver : public TerminalDriver {
 public:
  static constexpr size_t kFlushAt = 64 * 1024;

  StreamDriver(int inFd, int outFd, int errFd)
      : in_(inFd), out_(outFd), gather_(!isTerminal(outFd)) {
    if (gather_) setFaultConsoleBuffer(buffer_, &pending_, out_);
    prompt_ = promptTerminal(errFd);
  }
  ~StreamDriver() override {
    release();
    if (gather_) setFaultConsoleBuffer(nullptr, nullptr, -1);
    if (ownsPrompt_) closeDescriptor(prompt_);
  }
  // On a terminal the shell's prompt comes on a line of its own.
  void release() override {
    flush();
    if (!gather_ && !atLineStart_) send("\r\n", 2);
    atLineStart_ = true;
  }
  void errorWrite(int fd, const char* p, size_t n) override {
    flush();
    writeFully(fd, p, n);  // a channel that cannot be written to loses the bytes
    if (!gather_ && n > 0 && sameTerminal(fd, out_)) atLineStart_ = p[n - 1] == '\n';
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
      if (n > 0) atLineStart_ = p[n - 1] == '\n';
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
  // The question goes into the console stream, and onto the terminal of the
  // process when the console output does not go to a terminal (a file, a
  // pipe to another program, the null device), so that the user sees it.
  void writePrompt(const char* p, size_t n) override {
    write(p, n);
    flush();
    if (prompt_ < 0) return;
    std::string shown;
    appendTerminalText(shown, p, n);
    writeFully(prompt_, shown.data(), shown.size());
  }
  int pollKey() override {
    flush();
    return 0;
  }

  int readKey(int timeoutMs) override {
    flush();
    if (ended_) return 0;
    // At a terminal, one key answers: single keys for the wait.
    int c = readInputKey(in_, timeoutMs);
    if (c == kInputEnded) ended_ = true;
    if (c < 0) return 0;
    if (c == '\n' || c == '\r') return key::kEnter;
    return c;
  }

 private:
  void send(const char* p, size_t n) {
    if (!readerGone_ && !writeFully(out_, p, n) && errno == EPIPE) readerGone_ = true;
  }

  // The terminal of the process, when the console output is no terminal:
  // standard error when it is one, else the terminal of the keys, else the
  // controlling terminal; none when the process has no terminal at all.
  int promptTerminal(int errFd) {
    if (isTerminal(out_)) return -1;
    if (errFd >= 0 && isTerminal(errFd)) return errFd;
    int fd = isTerminal(in_) ? openTerminalForWriting(in_) : openControllingTerminal();
    ownsPrompt_ = fd >= 0;
    return fd;
  }

  int in_, out_;
  int prompt_ = -1;
  bool ownsPrompt_ = false;
  bool ended_ = false;
  bool readerGone_ = false;  // a write met EPIPE
  bool atLineStart_ = true;  // on a terminal: the last byte shown there ended a line
  bool gather_;              // standard output is not a terminal
  // Console bytes not yet written.
  char buffer_[kFlushAt];
  volatile size_t pending_ = 0;
};

class NulDriver : public TerminalDriver {
 public:
  const char* name() const override { return "NUL"; }
  bool hasKeyboard() const override { return false; }
  void write(const char*, size_t) override {}
  int readKey(int) override { return 0; }
};

}  // namespace

std::unique_ptr<TerminalDriver> makeStreamDriver(int inFd, int outFd, int errFd) {
  return std::make_unique<StreamDriver>(inFd, outFd, errFd);
}

std::unique_ptr<TerminalDriver> makeNulDriver() { return std::make_unique<NulDriver>(); }

}  // namespace vorlix

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "platform/break_event.h"
#include "platform/console_streams.h"
#include "platform/posix/terminal_signals_posix.h"
#include "platform/terminal_io.h"
#include "platform/terminal_restore.h"
#include "platform/write_fully.h"

namespace vorlix {

namespace {

using Clock = std::chrono::steady_clock;
using posix::gSavedTerminal;

int msUntil(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

void restoreAtExit() { restoreTerminalNow(); }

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
    gSavedTerminal.modes = modes;
    gSavedTerminal.termFd = term_;
    gSavedTerminal.outFd = out_;
    modes.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP);
    modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
    modes.c_lflag |= NOFLSH;
    modes.c_cc[VMIN] = 1;
    modes.c_cc[VTIME] = 0;
    gSavedTerminal.raw = modes;
    if (tcsetattr(term_, TCSANOW, &modes) != 0) return false;
    gSavedTerminal.held = 1;
    started_ = true;
    int wakeFds[2];
    if (pipe2(wakeFds, O_CLOEXEC | O_NONBLOCK) == 0) {
      gSavedTerminal.wakeRead = wakeFds[0];
      gSavedTerminal.wakeWrite = wakeFds[1];
    }
    static bool atExitRegistered = false;
    if (!atExitRegistered) atExitRegistered = std::atexit(restoreAtExit) == 0;
    posix::installTerminalSignals();
    return true;
  }

  void send(const char* p, size_t n) override {
    beginOutput();
    writeFully(out_, p, n);  // a terminal that is gone loses the bytes
    endOutput();
  }

  void beginOutput() override { gSavedTerminal.busy = gSavedTerminal.busy + 1; }
  void endOutput() override {
    gSavedTerminal.busy = gSavedTerminal.busy - 1;
    if (gSavedTerminal.busy == 0 && gSavedTerminal.stopPending) {
      gSavedTerminal.stopPending = 0;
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
    if (!started_ || !gSavedTerminal.resumePending) return false;
    gSavedTerminal.resumePending = 0;
    posix::drainWake();
    return true;
  }

  // From the background the mode change stops the process (SIGTTOU) until
  // it is in the foreground again; a stop meanwhile is covered by this take.
  bool retake() override {
    if (!started_) return false;
    bool givenBack = !gSavedTerminal.held;
    sigset_t stop, old;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    // Held is set together with the modes: a Ctrl+Z between the two would
    // leave the shell a raw terminal.
    pthread_sigmask(SIG_BLOCK, &stop, &old);
    int r;
    do {
      r = tcsetattr(term_, TCSANOW, &gSavedTerminal.raw);
    } while (r != 0 && errno == EINTR);
    if (r == 0) gSavedTerminal.held = 1;
    gSavedTerminal.resumePending = 0;
    posix::drainWake();
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return givenBack;
  }

  bool writeChannel(int fd, const char* p, size_t n) override {
    beginOutput();
    writeFully(fd, p, n);
    endOutput();
    return sameTerminal(fd, out_);
  }

  void modesChanged(const TerminalModes& m) override {
    gSavedTerminal.mouse = m.mouse;
    gSavedTerminal.alternateScreen = m.alternateScreen;
    gSavedTerminal.cursorHidden = m.cursorHidden;
    gSavedTerminal.cursorStyled = m.cursorStyled;
  }

  void giveBack() override {
    if (started_) {
      restoreTerminalNow();
      posix::removeTerminalSignals();
      if (gSavedTerminal.wakeRead >= 0) ::close(gSavedTerminal.wakeRead);
      if (gSavedTerminal.wakeWrite >= 0) ::close(gSavedTerminal.wakeWrite);
      gSavedTerminal.wakeRead = gSavedTerminal.wakeWrite = -1;
      gSavedTerminal.resumePending = 0;
      gSavedTerminal.stopPending = 0;
      started_ = false;
    }
    if (ownsTerm_ && term_ >= 0) ::close(term_);
    ownsTerm_ = false;
  }

 private:
  int receiveFrom(int fd, char* p, size_t n, int timeoutMs) {
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (;;) {
      struct pollfd pfd[2] = {{fd, POLLIN, 0}, {gSavedTerminal.wakeRead, POLLIN, 0}};
      nfds_t count = gSavedTerminal.wakeRead >= 0 ? 2 : 1;
      int r = ::poll(pfd, count, timeoutMs < 0 ? -1 : msUntil(deadline));
      if (started_ && gSavedTerminal.resumePending) return kInterrupted;
      if (r < 0) {
        if (errno == EINTR && !breakPending()) continue;
        return endOrBreak();
      }
      if (r == 0) return 0;
      if (count == 2 && pfd[1].revents) posix::drainWake();
      if (pfd[0].revents == 0) continue;
      ssize_t got = ::read(fd, p, n);
      if (got > 0) return static_cast<int>(got);
      if (got < 0 && (errno == EAGAIN || (errno == EINTR && !breakPending()))) continue;
      return endOrBreak();  // hung up, the end of the input, or the break signal came
    }
  }

  // A wait that ends without input while the break event is raised was cut
  // short by it: the input may well go on.
  static int endOrBreak() { return breakPending() ? kBroken : kEnded; }

  int term_, keys_, out_;
  bool ownsTerm_;
  bool started_ = false;
};

// A descriptor of the terminal behind outFd that can be read: its answers
// come in there. -1 when there is none; `owned` when it was opened here;
// `failed` when the terminal exists but cannot be opened.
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
    char device[256];
    if (ttyname_r(outFd, device, sizeof device) == 0)
      fd = ::open(device, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0 && !sameTerminal(fd, outFd)) {
      ::close(fd);
      fd = -1;
    }
  }
  owned = fd >= 0;
  return fd;
}

}  // namespace

RawTerminal openRawTerminal(int inFd, int outFd) {
  RawTerminal opened;
  if (!isatty(outFd)) return opened;
  bool owned = false, failed = false;
  int termFd = openTerminalInput(inFd, outFd, owned, failed);
  if (failed) {
    opened.failure = "Can't allocate console";
    return opened;
  }
  // No way to read the terminal: not held (the caller streams to it).
  if (termFd < 0) return opened;
  int keyFd = sameTerminal(inFd, outFd) ? termFd : inFd;
  auto io = std::make_unique<PosixTerminalIO>(termFd, keyFd, outFd, owned);
  if (!io->size(opened.rows, opened.cols)) {
    opened.failure = "Can't allocate console (output)";
    return opened;
  }
  if (!io->start()) {
    opened.failure = "Can't allocate console (input)";
    return opened;
  }
  opened.io = std::move(io);
  return opened;
}

}  // namespace vorlix

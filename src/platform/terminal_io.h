// Bytes to and from one terminal, and its modes: the platform side of the
// full-screen console on a terminal (runtime/terminal_screen_driver.h renders
// the screen model into the bytes sent here). Abstract so that the driver is
// tested on an in-memory terminal; the real one is openRawTerminal().
//
// While it is held, the real terminal is in raw mode: no line editing, no
// echo, CR as it is, no flow control; Ctrl+C still raises the break event
// (platform/break_event.h) and Ctrl+Z still stops the program. The modes, and
// whatever the driver switched on (TerminalModes), are given back at
// giveBack(), at exit, on every signal that ends the process by default and
// after a processor fault (platform/terminal_restore.h); on a stop (Ctrl+Z,
// SIGTTIN, SIGTTOU) before the process stops, and the driver is told to take
// the terminal again once it goes on (takeResume, retake).
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace vorlix {

// What the driver has switched on at the terminal, so that it can be switched
// off again from a signal handler.
struct TerminalModes {
  bool mouse = false;
  bool alternateScreen = false;
  bool cursorHidden = false;
  bool cursorStyled = false;
};

class TerminalIO {
 public:
  virtual ~TerminalIO() = default;
  static constexpr int kEnded = -1, kInterrupted = -2, kBroken = -3;
  virtual void send(const char* p, size_t n) = 0;
  // Up to n bytes of key input, waiting up to timeoutMs (-1 without limit, 0
  // not at all). Returns the count, 0 when nothing came in time, kEnded when
  // the input has ended, kBroken when the break event cut the wait short,
  // kInterrupted when the program was stopped and continued meanwhile (see
  // takeResume).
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

// The terminal behind outFd, held in raw mode. Keys come from inFd: from the
// terminal itself when inFd is that terminal, else as a stream (a pipe, a
// file, another terminal), which ends. The terminal's own input (for the
// answer to the cursor question) is inFd, else the controlling terminal or
// outFd's device when either is that terminal.
struct RawTerminal {
  std::unique_ptr<TerminalIO> io;
  int rows = 0, cols = 0;  // its size; 24 x 80 when it was never given one
  // Set when there is a terminal but it cannot be held: the message of
  // unrecoverable error 10001. Neither set: outFd is no terminal, or there is
  // no way to read the terminal.
  std::string failure;
};
RawTerminal openRawTerminal(int inFd, int outFd);

}  // namespace vorlix

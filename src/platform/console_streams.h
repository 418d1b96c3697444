// The process's descriptors as console streams: what the console needs to
// know about them (a terminal, a pipe, the same terminal as another) and the
// key input read from one, a byte at a time. The stream driver
// (runtime/stream_driver.h) decides what to do with the answers.
//
// Descriptors are the C library's (0, 1, 2 and those opened here); on
// Windows they stand for the handles behind them.
#pragma once

namespace vorlix {

// True when fd is a terminal (on Windows: a console).
bool isTerminal(int fd);

// True when fd is a pipe or a socket: a stream whose reader is another
// program.
bool isPipeOrSocket(int fd);

// True when both descriptors are the same terminal device.
bool sameTerminal(int a, int b);

// One byte of key input from fd, waiting up to timeoutMs (-1 without limit,
// 0 not at all): the byte (0 to 255), kNoInput when none came (the time ran
// out, the break event cut the wait short, the wait failed), or kInputEnded
// at the end of the input (end of file, a terminal hung up, a read error).
constexpr int kNoInput = -1, kInputEnded = -2;
int readInputByte(int fd, int timeoutMs);

// One key from fd, as readInputByte reads it; when fd is a terminal, the
// terminal is in single-key mode for the wait: every key as it is typed, no
// line editing, no echo (Ctrl+C still raises the break event, Ctrl+Z still
// stops the program). Its modes are given back when the wait ends, before
// the process stops (they are taken again when it goes on) and on every
// signal that ends it.
int readInputKey(int fd, int timeoutMs);

// A new descriptor that writes to the terminal fd is (the process's
// controlling terminal or fd's device, when either is that terminal), for
// text that must be seen there; -1 when there is none. The caller closes it.
int openTerminalForWriting(int fd);

// A new descriptor that writes to the process's controlling terminal (on
// Windows its console); -1 when it has none. The caller closes it.
int openControllingTerminal();

void closeDescriptor(int fd);

}  // namespace vorlix

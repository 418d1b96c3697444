// The console as a byte stream, and the console that is nothing.
//
// The stream driver: console bytes pass through unchanged, except onto a
// terminal (one that cannot address the cursor), where they are shown
// through code page 437 and the program ends with the cursor at the start of
// a line; keys come from standard input, one byte a key (at a terminal in
// single-key mode, so that one key answers), and at the end of input every
// read returns no key. The text-form question is also shown on the
// terminal of the process (standard error, the terminal of the keys or the
// controlling terminal) when the console output goes to none. The dialog takes its text
// form. Onto a terminal every console write is one write; into a pipe or a
// file the bytes are gathered and written in pieces of up to 64 KiB, and
// always before anything goes to the error channel, before a key is read, at
// every keyboard poll and at release, so a reader of the stream finds it
// complete whenever the program shows an error, waits for an answer or ends.
// Once the reader of the stream has gone (a pipe to `head` that exited), the
// console output stops for good; the run itself goes on.
//
// The NUL driver: no screen and no keyboard; console output goes nowhere and
// the dialog returns 1 at once.
#pragma once

#include <memory>

#include "runtime/console/terminal_driver.h"

namespace vorlix {

// errFd is the standard error of the process (the text-form question is
// shown there too when it is a terminal and the console output is none).
std::unique_ptr<TerminalDriver> makeStreamDriver(int inFd, int outFd, int errFd = -1);
std::unique_ptr<TerminalDriver> makeNulDriver();

}  // namespace vorlix

// The full-screen console on a terminal: the renderer
// (runtime/screen_renderer.h) over a surface that puts its cells into the
// escape sequences of an xterm-like terminal, sent through a TerminalIO
// (platform/terminal_io.h).
//
// A scroll of the model goes out as line feeds at the bottom row, so the
// terminal scrolls its own contents (and its scrollback keeps them), and a
// conversion costs one write per output line. What the terminal showed before
// the start is not known to the model; while the dialog is up the terminal's
// alternate screen (its second screen) holds the model's picture, so leaving
// it gives back the real screen exactly.
//
// Keys are decoded from the terminal's input (runtime/key_decoding.h), or
// come from standard input when that is not the terminal; the terminal is
// held in raw mode all the same, so that nothing typed there is echoed into
// the picture. What the driver switched on (mouse reporting, the alternate
// screen, the cursor) is switched off at release; the platform gives the
// modes back on every other way out. After a stop (Ctrl+Z) and continue the
// terminal is taken again: raw mode and the modes the driver had on.
#pragma once

#include <memory>

#include "platform/clock.h"
#include "platform/terminal_io.h"
#include "runtime/console/screen_renderer.h"

namespace vorlix {

struct TerminalOptions {
  // Show the dialog on the alternate screen (terminals without one draw it
  // on the screen itself and give back only what the model knows).
  bool alternateScreen = true;
  int replyWaitMs = 250;  // for the answer to the cursor position query
  int escapeWaitMs = 50;  // after an ESC, for the rest of a sequence
};

class TerminalScreenDriver : public ScreenRenderer {
 public:
  // Takes over a terminal of rows x cols without changing what it shows; the
  // cursor position is asked for and, without an answer, taken as the start
  // of the bottom row.
  TerminalScreenDriver(std::unique_ptr<TerminalIO> io, int rows, int cols,
                       TerminalOptions options = {}, MonotonicClock& clock = monotonicClock());
};

}  // namespace vorlix

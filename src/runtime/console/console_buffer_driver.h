// The full-screen console on a console of cells (the Windows console): the
// renderer (runtime/screen_renderer.h) over a surface that writes cells into a
// ConsoleBuffer (platform/console_buffer.h).
//
// At the start the whole buffer (not only its window) becomes the screen
// model: its size, every character (as its code page 437 byte) and colour,
// and the cursor; nothing is written. Afterwards the cells that differ from
// what the console holds are written run by run, in the colours of the
// model; a scroll of the model is one scroll of the buffer. Characters are
// code page 437 bytes shown as their Unicode glyphs (bytes 1 to 31 as the
// symbols, 0 as a blank).
//
// The console is read back: the cells under the dialog are put back as the
// console had them, also characters and attribute bits that code page 437 and
// the colour byte cannot express, and text on the error channel that reaches
// the console becomes part of the screen.
#pragma once

#include <memory>

#include "platform/clock.h"
#include "platform/console_buffer.h"
#include "runtime/console/screen_renderer.h"

namespace vorlix {

class ConsoleBufferDriver : public ScreenRenderer {
 public:
  // Takes over the console. ok() is false when its buffer could not be
  // read; the console's modes are then left alone.
  explicit ConsoleBufferDriver(std::unique_ptr<ConsoleBuffer> console,
                               MonotonicClock& clock = monotonicClock());

  bool ok() const { return started(); }
};

}  // namespace vorlix

// The console of cells on Windows: ConsoleBuffer (platform/console_buffer.h)
// over the console API. The screen buffer is read with ReadConsoleOutputW
// and written with WriteConsoleOutputW, a scroll is one
// ScrollConsoleScreenBufferW; keys and the left mouse button come as console
// input events (ReadConsoleInputW) and are given the key codes of
// platform/key_codes.h; when standard input is another stream, the keys
// come from there, a byte a key, as the stream driver reads them. Ctrl+C is a key in raw input
// (key::kBreak, the break event, as the interrupt key is on POSIX); Ctrl+Break and closing the
// window reach the program through the control handler (break_event_windows.h), which also wakes a
// waiting key read.
//
// The console's input and output modes, the cursor's size and visibility and
// the buffer size and window are saved when the buffer is opened and given
// back at giveBack(), and by restoreTerminalNow() on the way out after a
// fault (the modes and the cursor).
#pragma once

#include <windows.h>

#include "platform/console_buffer.h"

namespace vorlix {

// A console key event as the program's key code; 0 when it means nothing to
// the program (a key going up, Shift alone, a function key ...).
int keyCodeOf(const KEY_EVENT_RECORD& key);

// The console behind the two handles (a screen buffer and the console
// input), closed with the buffer when it owns them; nullptr when the screen
// buffer cannot be read. The keys come from the console's input events, or,
// when keysFd is a descriptor, from that stream, a byte a key (CR and LF
// are Enter), until it ends.
std::unique_ptr<ConsoleBuffer> openWindowsConsoleBuffer(HANDLE output, HANDLE input,
                                                        bool ownsHandles, int keysFd = -1);

}  // namespace vorlix

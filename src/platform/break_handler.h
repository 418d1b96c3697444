// The break event from outside the program: on POSIX the interrupt key at a
// terminal (SIGINT) and a terminal that has gone away (SIGHUP).
//
// The handler only calls `onBreak`, which must be async-signal-safe (it sets
// the flag that the next keyboard poll looks at). The signals do not restart
// an interrupted call, so a key read that waits returns and sees the flag.
// The implementation is platform/posix/break_handler_posix.cc.
#pragma once

namespace vorlix {

void installBreakHandler(void (*onBreak)());

}  // namespace vorlix

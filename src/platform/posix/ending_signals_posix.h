// The signals that end the process unless a handler sees them first, shared
// by the POSIX handlers that must run before such an end (the terminal given
// back, the export form's temporary file removed).
#pragma once

#include <cstddef>

namespace vorlix {

// One above the highest signal number this program handles.
constexpr int kSignalLimit = 65;

// Writes into `out` (room for kSignalLimit numbers) every signal whose default
// action ends the process and that a handler can see first, except the ones
// the program handles itself: SIGINT and SIGHUP (the break event), the
// processor faults (their own handler) and SIGPIPE (the console's writes have
// their own policy for it). Returns the count.
size_t endingSignals(int* out);

}  // namespace vorlix

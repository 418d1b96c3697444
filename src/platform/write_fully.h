// Writing a whole buffer to a descriptor of the process (the console, the
// error channel, a file). The one loop the program writes with, for normal
// paths and for signal handlers alike.
#pragma once

#include <cstddef>

namespace vorlix {

// Writes all n bytes, going on after interruptions and short writes. False
// when the bytes could not all be written; errno (the C library's error
// number) then says why, EPIPE for a reader that has gone. Async-signal-safe:
// no allocation, no locks, only write(2).
bool writeFully(int fd, const void* p, size_t n);

// The same, for a caller that reports the failure: 0 when every byte was
// written, else the system's code in the terms the messages print (112 for a
// full disk, 109 for a pipe whose reader has gone, 29 for a device that
// fails the write; the file layer's codes, file_layer.h).
int writeFullyReporting(int fd, const void* p, size_t n);

}  // namespace vorlix

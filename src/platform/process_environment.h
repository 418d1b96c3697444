// What the program needs from the process it was started in, made sure of
// before anything else runs: the three standard descriptors and the way a
// vanished reader of a pipe is met.
#pragma once

namespace vorlix {

// Puts the null device on every one of the descriptors 0, 1 and 2 that is
// closed (read-only on 0, write-only on 1 and 2), so that a closed standard
// output means no console output, a closed standard input the end of input
// and a closed standard error lost messages, and no file opened later can
// take their place, where console bytes or messages would be written into
// it. False when a closed one cannot be filled; the caller must then end
// before it opens anything. nullDevice names the file to use instead of the
// system's null device (for tests).
bool fillClosedStandardDescriptors(const char* nullDevice = nullptr);

// A write of the program itself to a pipe or socket whose reader has gone
// fails with EPIPE (write_fully.h), the bytes are lost and the run goes on:
// the SIGPIPE it raises does nothing. A SIGPIPE sent by another process
// still ends the process by that signal, after giving the terminal back.
// When SIGPIPE is ignored on entry it stays ignored. (Windows has no SIGPIPE:
// nothing to install there.)
void installPipeSignalHandler();

// A write past the file size limit (ulimit -f) fails with EFBIG, which the
// program reports as a write error, instead of ending the process by
// SIGXFSZ with its output cut and nothing said. SIGXFSZ sent by another
// process ends it as SIGPIPE does (above); ignored on entry, it stays
// ignored. (Windows has no such signal.)
void ignoreFileSizeSignal();

}  // namespace vorlix

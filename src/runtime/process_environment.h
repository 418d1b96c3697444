// What the program needs from the process it was started in, made sure of
// before anything else runs: the three standard descriptors.
#pragma once

namespace vorlix {

// Puts the null device on every one of the descriptors 0, 1 and 2 that is
// closed (read-only on 0, write-only on 1 and 2), so that a closed standard
// output means no console output, a closed standard input the end of input
// and a closed standard error lost messages, and no file opened later can
// take their place, where console bytes or messages would be written into
// it. False when a closed one cannot be filled; the caller must then end
// before it opens anything.
bool fillClosedStandardDescriptors(const char* nullDevice = "/dev/null");

}  // namespace vorlix

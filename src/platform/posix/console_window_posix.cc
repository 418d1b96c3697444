// POSIX: a terminal outlives the programs run in it, so the program never
// waits before it ends.
#include "platform/console_window.h"

namespace vorlix {

bool consoleWindowIsOwn() { return false; }

void waitForKeyToClose(std::string_view) {}

}  // namespace vorlix

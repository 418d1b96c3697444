// startQuietThread on Windows: a thread there has no signal mask, and the
// console's control events come on a thread of the system's own (see
// break_event_windows), so the thread is started as it is.
#include "platform/quiet_thread.h"

namespace vorlix {

std::thread startQuietThread(std::function<void()> work) { return std::thread(std::move(work)); }

}  // namespace vorlix

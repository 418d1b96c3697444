// A thread of the program's own beside the main thread, which the signals of
// the process do not reach: the break event, job control and the ending
// signals are handled by the main thread (its key waits rely on being
// interrupted by them), so they must not be delivered to another thread.
//
// Contract:
// - startQuietThread runs `work` on a new thread that has every signal
//   blocked except the processor faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL),
//   which belong to the thread that causes them and reach the program's fault
//   handler there. The calling thread's own signal mask is as before.
// - The caller joins the thread.
#pragma once

#include <functional>
#include <thread>

namespace vorlix {

std::thread startQuietThread(std::function<void()> work);

}  // namespace vorlix

#include <signal.h>

#include "platform/quiet_thread.h"

namespace vorlix {

std::thread startQuietThread(std::function<void()> work) {
  sigset_t blocked, before;
  sigfillset(&blocked);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) sigdelset(&blocked, sig);
  // The new thread starts with the mask of the thread that makes it.
  pthread_sigmask(SIG_BLOCK, &blocked, &before);
  struct Restore {
    sigset_t& mask;
    ~Restore() { pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
  } restore{before};
  return std::thread(std::move(work));
}

}  // namespace vorlix

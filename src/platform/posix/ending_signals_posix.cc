#include "platform/posix/ending_signals_posix.h"

#include <signal.h>

#include <initializer_list>

namespace vorlix {

size_t endingSignals(int* out) {
  size_t n = 0;
  // SIGXFSZ is not among them: the kernel raises it at a write past the file
  // size limit, which fails and is reported (process_environment.h).
  for (int sig : {SIGTERM, SIGQUIT, SIGABRT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
                  SIGIO, SIGSYS, SIGTRAP})
    out[n++] = sig;
#ifdef SIGPWR
  out[n++] = SIGPWR;
#endif
#ifdef SIGSTKFLT
  out[n++] = SIGSTKFLT;
#endif
#ifdef SIGRTMIN
  for (int sig = SIGRTMIN; sig <= SIGRTMAX && sig < kSignalLimit && n < kSignalLimit; ++sig)
    out[n++] = sig;
#endif
  return n;
}

}  // namespace vorlix

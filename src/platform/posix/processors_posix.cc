/*
 * Counts the processors the calling thread may run on under Linux, else takes the standard
 * library's count, with 1 as minimum.
 */
#include <sched.h>

#include <algorithm>
#include <thread>

#include "platform/processors.h"

namespace vorlix {

unsigned processorsAvailable() {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
#endif
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace vorlix

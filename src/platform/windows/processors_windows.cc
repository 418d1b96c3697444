#include <windows.h>

#include <algorithm>
#include <bit>
#include <thread>

#include "platform/processors.h"

namespace vorlix {

unsigned processorsAvailable() {
  // The mask covers the process's processor group; a process that spans
  // several groups (more than 64 processors) is given the machine's count.
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0 &&
      GetActiveProcessorGroupCount() <= 1)
    return static_cast<unsigned>(std::popcount(static_cast<unsigned long long>(process)));
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace vorlix

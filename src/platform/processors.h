// How many processors the process may run on: the threads worth starting
// for work that keeps a processor busy.
//
// The processors of the process's affinity (sched_getaffinity on POSIX, the
// process's affinity mask on Windows), so that a program started with fewer
// processors than the machine has (taskset, a container's CPU set, a job
// object) does not start more busy threads than it can run; the machine's
// count when the system cannot say. At least 1. The implementations are
// platform/posix/processors_posix.cc and platform/windows/processors_windows.cc.
#pragma once

namespace vorlix {

unsigned processorsAvailable();

}  // namespace vorlix

// A file that another program holds (error 32) is often let go a moment
// later: a run that has just ended, or been killed, may still hold its tables
// and its output while the system tears the process down (a killed process's
// mappings, and the locks that go with them, can outlive it by tens of
// milliseconds). So an open or create that finds the file held tries again
// for about a second, with a growing pause, before the error is reported; a
// file that stays held is still refused with 32, only later.
//
// Contract:
// - retryWhileInUse(attempt) calls attempt() until it returns anything but
//   kOsInUse, or until its pauses (2 ms at first, doubling, at most 256 ms
//   each) add up to kInUseRetryMillis; it returns the last result. The first
//   call is made at once, so a file that is free costs nothing more.
// - Both ports use it around every attempt to take a file that may be held:
//   the tables and memo files, the exact form's output, the export form's
//   named file.
#pragma once

#include <functional>

namespace vorlix {

constexpr int kInUseRetryMillis = 1000;

int retryWhileInUse(const std::function<int()>& attempt);

}  // namespace vorlix

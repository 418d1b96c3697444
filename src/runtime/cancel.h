// The cancel: Alt+C or the break event while CANCEL is true ends the run
// with the message below on the error channel; the exit procedures are
// marked as done, the quit request unwinds to start-up, and the exit code is
// left as it was.
//
// The message: CR LF, "Cancelled at: ", then for each running procedure,
// innermost first, its line in the cancel form of call_trace.h and CR LF
// (CR LF alone when none is running).
#pragma once

#include <string>

#include "runtime/core/procedure_stack.h"

namespace vorlix {

std::string cancelMessage(const ProcStack& procs);

}  // namespace vorlix

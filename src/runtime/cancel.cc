/*
 * Builds the cancel text from a read-only walk over the procedure stack.
 */
#include "runtime/cancel.h"

#include "runtime/core/call_trace.h"

namespace vorlix {

std::string cancelMessage(const ProcStack& procs) {
  std::string text = "\r\nCancelled at: ";
  const auto& frames = procs.frames();
  // The innermost frame is stored last, hence the reverse walk.
  for (auto it = frames.rbegin(); it != frames.rend(); ++it)
    text += traceLine(*it, kCancelTrace) + "\r\n";
  if (frames.empty()) text += "\r\n";
  return text;
}

}  // namespace vorlix

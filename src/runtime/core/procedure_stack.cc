/*
 * Forms the name that a trace shows for a frame.
 */
#include "runtime/core/procedure_stack.h"

namespace vorlix {

std::string ProcStack::displayName(const Frame& f) {
  return f.condition ? std::string("(b)") + f.name : std::string(f.name);
}

}  // namespace vorlix

/*
 * Keeps all variables in one vector in order of creation, so that a search from the back meets the
 * newest of a name first.
 */
#include "runtime/core/memvars.h"

#include <algorithm>

namespace vorlix {

// The pointer goes stale once a variable is added or released.
const Value* MemoryVariables::find(std::string_view name) const {
  // Newest first, so a private variable hides an older one of the same name.
  for (auto it = vars_.rbegin(); it != vars_.rend(); ++it) {
    const std::string& n = it->name;
    if (n.size() == name.size() && std::equal(n.begin(), n.end(), name.begin())) return &it->value;
  }
  return nullptr;
}

void MemoryVariables::assign(const std::string& name, Value v, size_t depth) {
  for (auto it = vars_.rbegin(); it != vars_.rend(); ++it) {
    // The newest match keeps its depth and public flag.
    if (it->name == name) {
      it->value = std::move(v);
      return;
    }
  }
  vars_.push_back(Var{name, std::move(v), false, depth});
}

void MemoryVariables::createPublic(const std::string& name, Value v) {
  vars_.push_back(Var{name, std::move(v), true, 0});
}

void MemoryVariables::releasePrivates(size_t depth) {
  // With depth 2, privates of depths 2 and 3 go and those of depth 1 stay.
  vars_.erase(std::remove_if(vars_.begin(), vars_.end(),
                             [&](const Var& v) { return !v.isPublic && v.depth >= depth; }),
              vars_.end());
}

void MemoryVariables::clearAllButGetlist() {
  vars_.erase(
      std::remove_if(vars_.begin(), vars_.end(), [](const Var& v) { return v.name != "GETLIST"; }),
      vars_.end());
}

}  // namespace vorlix

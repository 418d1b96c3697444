// Memory variables: named values outside the tables, looked up by upper-case
// name. A private variable belongs to the procedure that created it and is
// released when that procedure returns; a public one lives until released.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/value.h"

namespace vorlix {

class MemoryVariables {
 public:
  // The variable's value, or nullptr when no variable of that name exists.
  const Value* find(std::string_view name) const;
  // Replaces the value of an existing variable, or creates a private one
  // owned by the procedure at `depth` (its position in the procedure stack).
  void assign(const std::string& name, Value v, size_t depth);
  void createPublic(const std::string& name, Value v);
  // Releases the private variables of procedures at `depth` and deeper.
  void releasePrivates(size_t depth);
  // __MVCLEAR: releases every variable except GETLIST.
  void clearAllButGetlist();
  void clear() { vars_.clear(); }

 private:
  struct Var {
    std::string name;
    Value value;
    bool isPublic;
    size_t depth;
  };
  std::vector<Var> vars_;
};

}  // namespace vorlix

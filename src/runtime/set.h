// SET: reads and changes the settings record by the rules of each kind of
// setting; returns the old value. With no argument, or a number that is not a
// setting, it returns nothing and changes nothing.
#pragma once

#include <optional>

#include "base/value.h"

namespace vorlix {

class Runtime;

// args: the setting number, an optional new value, an optional additive flag.
Value SET(Runtime& rt, const ValueList& args);

// The logical-text rule: "on..." is true, "off..." false, a logical itself;
// anything else leaves the setting unchanged (nothing returned).
std::optional<bool> logicalFromValue(const Value& v);

}  // namespace vorlix

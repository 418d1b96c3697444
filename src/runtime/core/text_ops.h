// The text and number operations the conversion renders its lines with:
// TRIM, STR, the join "+", the exact comparison "==" and the number test "<".
//
// A value of the wrong kind is an argument error ("BASE", genCode 1) launched
// for substitution: the handler's value becomes the result. The operations
// keep no state.
#pragma once

#include "base/error_record.h"
#include "base/value.h"

namespace vorlix {

// A text joined by "+" must stay shorter than this; a longer one is the
// string overflow error.
constexpr uint64_t kMaxTextLength = 4294967295u;

// The text without its trailing blanks (0x20 only).
Value TRIM(const Value& v, ErrorLauncher& errors);
// The same, reusing the text of a value that is not needed any more.
Value TRIM(Value&& v, ErrorLauncher& errors);
// A number in its own width and decimals (the one-argument form).
Value STR(const Value& v, ErrorLauncher& errors);
// Joins two texts.
Value plus(const Value& a, const Value& b, ErrorLauncher& errors);
// The same, building the result in the room of one of the two texts.
Value plus(Value&& a, Value&& b, ErrorLauncher& errors);
// Same length and same bytes; none equals none only.
Value exactEqual(const Value& a, const Value& b, ErrorLauncher& errors);
// Numeric comparison: integers as 64-bit, otherwise as doubles.
Value lessThan(const Value& a, const Value& b, ErrorLauncher& errors);

// The digit algorithm of STR, for a number value (no error handling).
std::string renderNumber(const Value& number);

}  // namespace vorlix

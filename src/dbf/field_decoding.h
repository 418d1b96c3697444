// Field decoding: the readers of the text and binary number forms and of the
// text form of dates, behind the field kinds (field_kinds.h).
//
// Each decoder takes exactly the field's bytes (no terminator is assumed) and
// never reads outside them, so a record of any content decodes to some value.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/value.h"

namespace vorlix {

// The result of reading numeric text: an integer unless a decimal point was
// seen or the digits overflowed 64 bits.
struct NumericText {
  bool floating = false;
  int64_t integer = 0;
  double dbl = 0;
  double asDouble() const { return floating ? dbl : static_cast<double>(integer); }
};

// Leading white space, one sign, digits with at most one decimal point; the
// first other character ends the number. Text without digits reads as 0.
NumericText parseNumericText(const uint8_t* p, size_t n);

// Type N of length n with `decimals` decimals.
Value decodeNumeric(const uint8_t* p, size_t n, int decimals);
// Type F: as N, always floating, with a trailing exponent ("E+02") honoured.
Value decodeFloat(const uint8_t* p, size_t n, int decimals);

// The 8-character date YYYYMMDD as a Julian day number; 0 (the empty date)
// when it does not name a valid Gregorian date.
int64_t decodeDate8(const uint8_t* p);

// Binary integer types (I, 2, 4, Y, +, ^) of n bytes: the width follows the
// byte count; with decimals the value is floating, scaled down and rounded.
Value decodeBinaryInteger(const uint8_t* p, size_t n, int decimals);

}  // namespace vorlix

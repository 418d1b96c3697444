// Field decoding: the byte-level readers behind DbfTable::getValue.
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

// A signed little-endian integer of 1 to 8 bytes (sign-extended).
int64_t readSignedLE(const uint8_t* p, size_t n);
uint64_t readUnsignedLE(const uint8_t* p, size_t n);

// Binary integer types (I, 2, 4, Y, +, ^) of n bytes: the width follows the
// byte count; with decimals the value is floating, scaled down and rounded.
Value decodeBinaryInteger(const uint8_t* p, size_t n, int decimals);

// An IEEE double, little-endian.
double readDoubleLE(const uint8_t* p);

}  // namespace vorlix

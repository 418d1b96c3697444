#include "dbf/field_decoding.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "base/ascii.h"
#include "base/bytes.h"

namespace vorlix {

namespace {

double powerOfTen(int64_t e) { return std::pow(10.0, static_cast<double>(e)); }

}  // namespace

NumericText parseNumericText(const uint8_t* p, size_t n) {
  NumericText r;
  size_t i = 0;
  while (i < n && (p[i] == ' ' || p[i] == '\t' || p[i] == '\n' || p[i] == '\r')) ++i;
  bool negative = false;
  if (i < n && (p[i] == '-' || p[i] == '+')) {
    negative = p[i] == '-';
    ++i;
  }
  bool dot = false;
  int64_t decimals = 0;
  for (; i < n; ++i) {
    uint8_t c = p[i];
    if (c == '.' && !dot) {
      dot = true;
      continue;
    }
    if (!isAsciiDigit(static_cast<char>(c))) break;
    int d = c - '0';
    if (!r.floating) {
      // Digits past the 64-bit range go on in floating arithmetic.
      if (r.integer > (std::numeric_limits<int64_t>::max() - d) / 10) {
        r.floating = true;
        r.dbl = static_cast<double>(r.integer) * 10 + d;
      } else {
        r.integer = r.integer * 10 + d;
      }
    } else {
      r.dbl = r.dbl * 10 + d;
    }
    if (dot) ++decimals;
  }
  // A point further on, after a gap, still marks the value as a decimal one
  // ("1 .5" reads as the floating 1), though its digits are not taken.
  if (!dot && i < n && std::memchr(p + i, '.', n - i) != nullptr) dot = true;
  if (negative) {
    if (r.floating)
      r.dbl = -r.dbl;
    else
      r.integer = -r.integer;
  }
  if (dot && !r.floating) {
    r.floating = true;
    r.dbl = static_cast<double>(r.integer);
  }
  if (r.floating && decimals > 0) r.dbl /= powerOfTen(decimals);
  return r;
}

Value decodeNumeric(const uint8_t* p, size_t n, int decimals) {
  NumericText t = parseNumericText(p, n);
  int length = static_cast<int>(n);
  if (decimals > 0) return Value::number(t.asDouble(), length - decimals - 1, decimals);
  if (t.floating) return Value::number(t.dbl, length, 0);
  return Value::number(t.integer, length);
}

Value decodeFloat(const uint8_t* p, size_t n, int decimals) {
  double v = parseNumericText(p, n).asDouble();
  // The exponent counts only when it ends the field: digits, preceded by a
  // sign, preceded by E or e.
  size_t i = n;
  while (i > 0 && isAsciiDigit(static_cast<char>(p[i - 1]))) --i;
  // p[i - 1] is where the backward scan stopped; it must not be the first byte.
  if (i >= 2 && (p[i - 1] == '+' || p[i - 1] == '-') && (p[i - 2] == 'E' || p[i - 2] == 'e')) {
    int64_t x = 0;
    for (size_t k = i; k < n; ++k) {
      // Beyond a few hundred the power is out of the double range anyway.
      if (x < 100000) x = x * 10 + (p[k] - '0');
    }
    if (v != 0) v = p[i - 1] == '+' ? v * powerOfTen(x) : v / powerOfTen(x);
  }
  return Value::number(v, static_cast<int>(n) - decimals - 1, decimals);
}

int64_t decodeDate8(const uint8_t* p) {
  // Every character counts by its distance from '0', digit or not, so a
  // blank date lands outside the valid ranges.
  auto d = [p](int k) { return static_cast<int>(p[k]) - '0'; };
  int year = ((d(0) * 10 + d(1)) * 10 + d(2)) * 10 + d(3);
  int month = d(4) * 10 + d(5);
  int day = d(6) * 10 + d(7);
  if (!validDate(year, month, day)) return 0;
  return julianDay(year, month, day);
}

Value decodeBinaryInteger(const uint8_t* p, size_t n, int decimals) {
  int64_t i = readSignedLE(p, n);
  int width = n == 1 ? 4 : n == 2 ? 6 : n <= 4 ? 10 : 20;
  if (decimals <= 0) return Value::number(i, width);
  double scale = powerOfTen(decimals);
  double v = static_cast<double>(i) / scale;
  // Round half away from zero to the field's decimals.
  double rounded = std::round(v * scale) / scale;
  if (std::isfinite(rounded)) v = rounded;
  return Value::number(v, width, decimals);
}

}  // namespace vorlix

/*
 * Builds, compares and prints tagged values, and supplies the number, text and date arithmetic
 * around them. Each builder starts from a default Value, sets its kind and fills the fields that
 * go with it, so the rest keep their defaults; comparison and printing then branch on the kind to
 * pick the fields to read. The functions share no mutable state and need no order of calls.
 */
#include "base/value.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace vorlix {

int defaultWidth(int64_t n) {
  // Ten positions hold every value from -999,999,999 up to 9,999,999,999.
  return (n >= -999999999 && n <= 9999999999LL) ? 10 : 20;
}

// NaN fails both comparisons and so gets 20. The value is compared unrounded: 9999999999.5 also
// gets 20.
int defaultWidth(double d) { return (d >= -999999999.0 && d <= 9999999999.0) ? 10 : 20; }

int64_t integerPart(double d) {
  if (std::isnan(d)) return 0;
  // 2^63 is the first double beyond the range; -2^63 is its lower end.
  constexpr double kLimit = 9223372036854775808.0;
  // The limits are tested before the cast because converting an out-of-range double to an integer
  // is undefined; NaN had to go first, since it would pass both tests.
  if (d >= kLimit) return INT64_MAX;
  if (d <= -kLimit) return INT64_MIN;
  return static_cast<int64_t>(std::trunc(d));
}

int64_t integerPart(const Value& v) {
  // An Integer is returned directly, since a detour through double would lose digits above 2^53.
  if (v.kind == Value::Kind::Integer) return v.integer;
  if (v.kind == Value::Kind::Double) return integerPart(v.dbl);
  return 0;
}

std::string_view withoutTrailingBlanks(std::string_view s) {
  // Fields are padded with blanks to their width, so the padding is skipped
  // eight bytes at a time; in the first word that is not all blanks, the
  // blanks at its end are the high bytes that equal 0x20 (little-endian).
  constexpr uint64_t kBlanks = 0x2020202020202020ull;
  size_t end = s.size();
  // Other byte orders skip to the byte loop below, which also finishes the last seven or fewer
  // bytes here.
  if constexpr (std::endian::native == std::endian::little) {
    while (end >= 8) {
      uint64_t word;
      std::memcpy(&word, s.data() + end - 8, 8);
      uint64_t differs = word ^ kBlanks;
      // For "ABC" and five blanks, the top five bytes of differs are zero and 'C' leaves 0x63,
      // with one more zero bit: 41 / 8 = 5 blanks dropped, three characters kept.
      if (differs != 0)
        return s.substr(0, end - static_cast<size_t>(std::countl_zero(differs) / 8));
      end -= 8;
    }
  }
  while (end > 0 && s[end - 1] == ' ') --end;
  return s.substr(0, end);
}

Value Value::boolean(bool b) {
  Value v;
  v.kind = Kind::Logical;
  v.logical = b;
  return v;
}

Value Value::number(int64_t n, int width) {
  Value v;
  v.kind = Kind::Integer;
  v.integer = n;
  v.width = static_cast<int16_t>(width >= 1 && width <= 99 ? width : defaultWidth(n));
  return v;
}

Value Value::number(double d, int width, int decimals) {
  Value v;
  v.kind = Kind::Double;
  v.dbl = d;
  v.width = static_cast<int16_t>(width >= 1 && width <= 99 ? width : defaultWidth(d));
  v.decimals = static_cast<int16_t>(decimals < 0 ? 0 : decimals);
  return v;
}

// Width 0 lies outside 1..99, so the overload called picks the default width.
Value Value::number(int64_t n) { return number(n, 0); }
Value Value::number(double d, int decimals) { return number(d, 0, decimals); }

Value Value::string(std::string bytes, bool memoMark) {
  Value v;
  v.kind = Kind::Text;
  v.text = std::move(bytes);
  v.memo = memoMark;
  return v;
}

Value Value::date(int64_t julian) {
  Value v;
  v.kind = Kind::Date;
  v.integer = julian;
  return v;
}

Value Value::timestamp(int64_t julian, int64_t ms) {
  Value v;
  v.kind = Kind::Timestamp;
  v.integer = julian;
  v.millis = ms;
  return v;
}

Value Value::list(ValueList items) {
  Value v;
  v.kind = Kind::Array;
  // Copies of this Value share the one list, so a change made through one copy shows in the
  // others.
  v.array = std::make_shared<ValueList>(std::move(items));
  return v;
}

Value Value::condition(std::shared_ptr<const Condition> c) {
  Value v;
  v.kind = Kind::Block;
  v.block = std::move(c);
  return v;
}

// Equality is of representation, not of numeric worth: Integer 5 differs from Double 5.0, and 5
// with width 3 differs from 5 with width 10.
bool Value::operator==(const Value& o) const {
  if (kind != o.kind) return false;
  switch (kind) {
    case Kind::None:
      return true;
    case Kind::Logical:
      return logical == o.logical;
    case Kind::Integer:
      return integer == o.integer && width == o.width;
    case Kind::Double:
      return dbl == o.dbl && width == o.width && decimals == o.decimals;
    case Kind::Text:
      return text == o.text && memo == o.memo;
    case Kind::Date:
      return integer == o.integer;
    case Kind::Timestamp:
      return integer == o.integer && millis == o.millis;
    case Kind::Array:
      // A null list equals only another null list, not an empty one; the test also guards the
      // dereference below.
      if (!array || !o.array) return array == o.array;
      return *array == *o.array;
    case Kind::Block:
      return block == o.block;
  }
  return false;
}

bool validDate(int year, int month, int day) {
  // The month must be checked before it indexes kDays.
  if (year < 0 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // 1900 is no leap year, so its February 29 is refused, while 2000 is one and has it.
  bool leap = (year % 4 == 0) && (year % 100 != 0 || year % 400 == 0);
  int limit = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  return day <= limit;
}

int64_t julianDay(int year, int month, int day) {
  // Fliegel and Van Flandern, in 64-bit arithmetic.
  int64_t a = (14 - month) / 12;
  // Years are counted from March, which puts the leap day last: January and February belong to the
  // year before, as months 10 and 11.
  int64_t y = year + 4800 - a;
  int64_t m = month + 12 * a - 3;
  // For 2000-01-01, a = 1, y = 6799 and m = 10, which gives 2451545.
  return day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045;
}

std::string describe(const Value& v) {
  char buf[64];
  switch (v.kind) {
    case Value::Kind::None:
      return "none";
    case Value::Kind::Logical:
      return v.logical ? ".T." : ".F.";
    case Value::Kind::Integer:
      std::snprintf(buf, sizeof buf, "int %lld w%d", static_cast<long long>(v.integer), v.width);
      return buf;
    case Value::Kind::Double:
      std::snprintf(buf, sizeof buf, "dbl %.17g w%d d%d", v.dbl, v.width, v.decimals);
      return buf;
    case Value::Kind::Text:
      return std::string(v.memo ? "memo \"" : "text \"") + v.text + "\"";
    case Value::Kind::Date:
      std::snprintf(buf, sizeof buf, "date %lld", static_cast<long long>(v.integer));
      return buf;
    case Value::Kind::Timestamp:
      std::snprintf(buf, sizeof buf, "timestamp %lld %lld", static_cast<long long>(v.integer),
                    static_cast<long long>(v.millis));
      return buf;
    // A null list prints as "{}", just like an empty one, although operator== tells them apart.
    case Value::Kind::Array: {
      std::string s = "{";
      if (v.array)
        for (size_t i = 0; i < v.array->size(); ++i) s += (i ? ", " : "") + describe((*v.array)[i]);
      return s + "}";
    }
    case Value::Kind::Block:
      return "condition";
  }
  return "?";
}

}  // namespace vorlix

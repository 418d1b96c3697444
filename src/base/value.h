// Value: what a field, a memory variable, an operation argument or a result holds.
//
// A FieldValue (the value of one field of the current record) is a Value of the
// kinds text, number, date, timestamp, logical or none. Texts are byte strings:
// nothing here knows about code pages, and a NUL byte is an ordinary byte.
// Numbers carry the display width and decimals that STR renders them with.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vorlix {

struct Value;
using ValueList = std::vector<Value>;

// A condition: an expression handed over unevaluated and evaluated later in a
// work area (the search condition of the conversion is one). `definedIn` and
// `line` are what call traces show for it: "(b)" + definedIn, at `line`.
//
// `keyField` and `keyVariable`, when both are set, declare that `evaluate` is
// exactly TRIM(keyField) == keyVariable with both names read as bare names in
// the searched area. The work areas may then answer a search from a key index
// instead of evaluating the condition record by record; a condition that is
// anything else must leave them unset.
struct Condition {
  const char* definedIn = "";
  const char* module = "";
  int line = 0;
  std::function<Value()> evaluate;
  const char* keyField = nullptr;
  const char* keyVariable = nullptr;
};

struct Value {
  enum class Kind : uint8_t { None, Logical, Integer, Double, Text, Date, Timestamp, Array, Block };

  Kind kind = Kind::None;
  bool logical = false;
  bool memo = false;     // text read as memo text carries the memo mark
  int16_t width = 0;     // numbers: positions before the decimal point, sign included
  int16_t decimals = 0;  // numbers: digits after the decimal point
  int64_t integer = 0;   // Integer; Date and Timestamp: the Julian day number (0 = empty)
  double dbl = 0;        // Double
  int64_t millis = 0;    // Timestamp: milliseconds of the day
  std::string text;      // Text
  std::shared_ptr<ValueList> array;
  std::shared_ptr<const Condition> block;

  static Value none() { return Value(); }
  static Value boolean(bool b);
  // Numbers: a width outside 1..99 becomes the default width of the value.
  static Value number(int64_t n, int width);
  static Value number(double d, int width, int decimals);
  // Numbers with the default width (values that carry no width of their own).
  static Value number(int64_t n);
  static Value number(double d, int decimals);
  static Value string(std::string bytes, bool memoMark = false);
  static Value date(int64_t julianDay);
  static Value timestamp(int64_t julianDay, int64_t millis);
  static Value list(ValueList items);
  static Value condition(std::shared_ptr<const Condition> c);

  bool isNone() const { return kind == Kind::None; }
  bool isText() const { return kind == Kind::Text; }
  bool isNumber() const { return kind == Kind::Integer || kind == Kind::Double; }
  bool isLogical() const { return kind == Kind::Logical; }
  bool isCondition() const { return kind == Kind::Block; }
  double asDouble() const { return kind == Kind::Integer ? static_cast<double>(integer) : dbl; }

  bool operator==(const Value& o) const;
};

// The integer part of a number, truncated toward zero and held inside the
// 64-bit range (an infinity becomes the nearest limit, NaN 0), so that no
// double is ever converted out of range; 0 for a value that is no number.
int64_t integerPart(double d);
int64_t integerPart(const Value& v);

// The default display width of a number stored without a usable width.
int defaultWidth(int64_t n);
int defaultWidth(double d);

// Julian day number of a Gregorian date, and back. No validity checks.
int64_t julianDay(int year, int month, int day);
bool validDate(int year, int month, int day);

// The text without its trailing blanks (0x20), as TRIM makes it.
std::string_view withoutTrailingBlanks(std::string_view s);

// A readable form for test failures and diagnostics (not an output format).
std::string describe(const Value& v);

}  // namespace vorlix

#include "runtime/core/text_ops.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

namespace vorlix {

namespace {

// Numbers wider than this are shown in this many integer positions.
constexpr int kMaxWidth = 90;
// A number stored with this width is beyond display when it is floating.
constexpr int kOverflowWidth = 99;
// Digits after the sixteenth significant one are noise in a double; they are
// shown as zeros, rounded at that place.
constexpr int kSignificantDigits = 16;
// A joined text may not reach this length.

// The digit steps below round every product, quotient and sum to double as
// written. A fused multiply-add or a value kept in an extended-precision
// register would move results that sit near a digit boundary, so each step
// goes through a volatile store, which forces the rounding on any compiler
// and target.
double mul(double a, double b) {
  volatile double r = a * b;
  return r;
}
double dvd(double a, double b) {
  volatile double r = a / b;
  return r;
}
double add(double a, double b) {
  volatile double r = a + b;
  return r;
}

struct Split {
  double whole;
  double fraction;
};

Split split(double x) {
  double whole = 0;
  double fraction = std::modf(x, &whole);
  return {whole, fraction};
}

// The digit a step yields: its integer part, guarded against a value that
// lies a hair below a whole digit.
int digitOf(double whole) { return static_cast<int>(std::trunc(add(whole, 0.01))); }

std::string renderInteger(int64_t n, int size) {
  std::string out(static_cast<size_t>(size), ' ');
  // The magnitude in unsigned arithmetic, so the most negative value has one.
  uint64_t magnitude = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  int pos = size;
  do {
    if (pos == 0) return std::string(static_cast<size_t>(size), '*');
    out[static_cast<size_t>(--pos)] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (n < 0) {
    if (pos == 0) return std::string(static_cast<size_t>(size), '*');
    out[static_cast<size_t>(--pos)] = '-';
  }
  return out;
}

// `size` is the length of the text, `point` the position of the decimal point
// (equal to `size` when there are no decimals).
std::string renderDouble(double v, int storedWidth, int size, int decimals, int point) {
  std::string stars(static_cast<size_t>(size), '*');
  if (storedWidth == kOverflowWidth || !std::isfinite(v)) return stars;

  std::string out(static_cast<size_t>(size), ' ');
  auto at = [&out](int pos) -> char& { return out[static_cast<size_t>(pos)]; };
  constexpr int kUnset = -1;
  // The first significant position. For a decimal digit it is kept one to the
  // left of the digit, so that counting positions from it skips the point.
  int first = kUnset;

  Split parts = split(std::fabs(v));
  double whole = parts.whole;
  double fraction = parts.fraction;

  // Integer digits, right to left; at least one ("0" below 1).
  for (int pos = point - 1;; --pos) {
    if (pos < 0) return stars;
    Split step = split(add(dvd(whole, 10), 0.01));
    whole = step.whole;
    int digit = static_cast<int>(std::trunc(add(mul(step.fraction, 10), 0.01)));
    at(pos) = static_cast<char>('0' + digit);
    if (digit != 0) first = pos;
    if (whole < 1) break;
  }

  // Decimal digits, left to right, until sixteen significant digits stand.
  for (int pos = point + 1; decimals > 0 && pos < size; ++pos) {
    bool wasSet = first != kUnset;
    Split step = split(mul(fraction, 10));
    fraction = step.fraction;
    int digit = digitOf(step.whole);
    at(pos) = static_cast<char>('0' + digit);
    if (!wasSet && digit != 0) first = pos - 1;
    if (wasSet && pos - first >= kSignificantDigits) break;
  }

  // Whether to round up at the last kept digit, and how many positions to
  // the right of it become zeros.
  bool roundUp = false;
  int clear = 0;
  if (first == kUnset) {
    roundUp = digitOf(split(mul(fraction, 10)).whole) >= 5;
  } else {
    clear = size - kSignificantDigits - first - (decimals > 0 ? 1 : 0);
    Split step = split(mul(fraction, 10));
    fraction = step.fraction;
    int next = digitOf(step.whole);
    if (clear < 0 && next == 4) {
      // A decimal ending in 5 is often stored just below it (8.995 is held as
      // 8.99499999...): a 4 followed by nines up to the last significant
      // place, and then more than a trace, counts as a 5.
      for (int k = 1; k <= -clear; ++k) {
        Split more = split(mul(fraction, 10));
        fraction = more.fraction;
        if (k == -clear) {
          if (digitOf(more.whole) >= 2) next = 5;
        } else if (add(more.whole, 0.01) < 9) {
          break;
        }
      }
    }
    roundUp = next >= 5;
  }

  // Clear the positions past the last kept digit, then carry the rounding.
  bool carrying = false;
  for (int pos = size - 1; pos >= 0; --pos) {
    if (decimals > 0 && pos == point) continue;
    if (clear > 0) {
      if (decimals == 0 || pos <= point + 1) roundUp = at(pos) >= '5';
      at(pos) = '0';
      --clear;
      continue;
    }
    carrying = roundUp;
    if (!roundUp) break;
    char& c = at(pos);
    if (c == '9') {
      c = '0';
      continue;
    }
    if (c == ' ') {
      c = '1';
      first = pos;
    } else {
      ++c;
      if (first == kUnset) first = pos;
    }
    carrying = false;
    break;
  }
  if (carrying) return stars;

  // A negative value shows its sign only when a significant digit stands.
  if (v < 0 && first != kUnset) {
    int signPos = (decimals > 0 && first >= point) ? point - 2 : first - 1;
    if (signPos < 0) return stars;
    at(signPos) = '-';
  }
  if (decimals > 0) at(point) = '.';
  return out;
}

Value argumentError(ErrorLauncher& errors, int subCode, const char* operation, ValueList args) {
  ErrorRecord record = runtimeError("BASE", gen::kArgument, subCode, operation);
  record.canSubstitute = true;
  record.args = std::move(args);
  return errors.launchSubstitute(record);
}

bool bothIntegers(const Value& a, const Value& b) {
  return a.kind == Value::Kind::Integer && b.kind == Value::Kind::Integer;
}

bool sumOverflows(int64_t a, int64_t b) {
  return (b > 0 && a > INT64_MAX - b) || (b < 0 && a < INT64_MIN - b);
}

}  // namespace

std::string renderNumber(const Value& number) {
  if (!number.isNumber()) return "";
  int width = number.width < kMaxWidth ? number.width : kMaxWidth;
  int decimals = number.kind == Value::Kind::Double && number.decimals > 0 ? number.decimals : 0;
  int size = decimals > 0 ? width + 1 + decimals : width;
  if (size <= 0) return "";
  if (number.kind == Value::Kind::Integer) return renderInteger(number.integer, size);
  int point = decimals > 0 ? size - decimals - 1 : size;
  return renderDouble(number.dbl, number.width, size, decimals, point);
}

namespace {

size_t trimmedLength(const std::string& s) { return withoutTrailingBlanks(s).size(); }

}  // namespace

Value TRIM(const Value& v, ErrorLauncher& errors) {
  if (!v.isText()) return argumentError(errors, 1100, "TRIM", {v});
  return Value::string(v.text.substr(0, trimmedLength(v.text)));
}

Value TRIM(Value&& v, ErrorLauncher& errors) {
  if (!v.isText()) return argumentError(errors, 1100, "TRIM", {v});
  v.text.resize(trimmedLength(v.text));
  return Value::string(std::move(v.text));
}

Value STR(const Value& v, ErrorLauncher& errors) {
  if (!v.isNumber()) return argumentError(errors, 1099, "STR", {v});
  return Value::string(renderNumber(v));
}

Value plus(const Value& a, const Value& b, ErrorLauncher& errors) {
  if (a.isText() && b.isText()) {
    if (static_cast<uint64_t>(a.text.size()) + b.text.size() >= kMaxTextLength) {
      ErrorRecord record = runtimeError("BASE", gen::kStringOverflow, 1209, "+");
      record.args = {a, b};
      errors.launch(record);
      return Value::none();
    }
    return Value::string(a.text + b.text);
  }
  if (a.isNumber() && b.isNumber()) {
    // Integers stay integers unless the sum leaves 64 bits; the result takes
    // the default width, as a computed value has no field width of its own.
    if (bothIntegers(a, b) && !sumOverflows(a.integer, b.integer)) {
      return Value::number(a.integer + b.integer);
    }
    int decimals = a.decimals > b.decimals ? a.decimals : b.decimals;
    if (bothIntegers(a, b)) decimals = 0;
    return Value::number(a.asDouble() + b.asDouble(), decimals);
  }
  return argumentError(errors, 1081, "+", {a, b});
}

Value plus(Value&& a, Value&& b, ErrorLauncher& errors) {
  if (a.isText() && b.isText() &&
      static_cast<uint64_t>(a.text.size()) + b.text.size() < kMaxTextLength) {
    // A tag joined to a trimmed field fits in the room the field had.
    if (b.text.capacity() >= a.text.size() + b.text.size() &&
        b.text.capacity() > a.text.capacity()) {
      b.text.insert(0, a.text);
      return Value::string(std::move(b.text));
    }
    a.text += b.text;
    return Value::string(std::move(a.text));
  }
  return plus(static_cast<const Value&>(a), static_cast<const Value&>(b), errors);
}

Value exactEqual(const Value& a, const Value& b, ErrorLauncher& errors) {
  if (a.isNone()) return Value::boolean(b.isNone());
  if (b.isNone()) return Value::boolean(false);
  if (a.isText() && b.isText()) return Value::boolean(a.text == b.text);
  if (a.isNumber() && b.isNumber()) {
    if (bothIntegers(a, b)) return Value::boolean(a.integer == b.integer);
    return Value::boolean(a.asDouble() == b.asDouble());
  }
  if (a.kind == b.kind) {
    switch (a.kind) {
      case Value::Kind::Logical:
        return Value::boolean(a.logical == b.logical);
      case Value::Kind::Date:
        return Value::boolean(a.integer == b.integer);
      case Value::Kind::Timestamp:
        return Value::boolean(a.integer == b.integer && a.millis == b.millis);
      default:
        break;
    }
  }
  return argumentError(errors, 1070, "==", {a, b});
}

Value lessThan(const Value& a, const Value& b, ErrorLauncher& errors) {
  if (a.isNumber() && b.isNumber()) {
    if (bothIntegers(a, b)) return Value::boolean(a.integer < b.integer);
    return Value::boolean(a.asDouble() < b.asDouble());
  }
  if (a.kind == b.kind) {
    switch (a.kind) {
      // Texts order by their bytes taken as unsigned; a text that is the
      // beginning of another comes first.
      case Value::Kind::Text:
        return Value::boolean(a.text < b.text);
      case Value::Kind::Logical:
        return Value::boolean(!a.logical && b.logical);
      case Value::Kind::Date:
        return Value::boolean(a.integer < b.integer);
      case Value::Kind::Timestamp:
        return Value::boolean(a.integer < b.integer ||
                              (a.integer == b.integer && a.millis < b.millis));
      default:
        break;
    }
  }
  return argumentError(errors, 1073, "<", {a, b});
}

}  // namespace vorlix

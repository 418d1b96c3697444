/*
 * Checks the operations on values: rendering numbers as fixed-width text, trimming, joining and
 * adding, equality, ordering, and the errors for arguments of the wrong kind. The operations take
 * an ErrorLauncher, for which the tests pass a FakeLauncher: its launched list must stay empty on
 * success and hold the error record on failure, and its substitutes are what a failing operation
 * returns. Tables of cases feed the parameterised tests, while behaviour that depends on giving a
 * value up, or on the kind of the result, is tested by hand.
 */
#include "runtime/core/text_ops.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "support/fake_launcher.h"

namespace vorlix {
namespace {

using testing::FakeLauncher;

Value text(const std::string& s) { return Value::string(s); }
Value integer(int64_t n, int width) { return Value::number(n, width); }
// The width counts only the positions before the point: width 3 with 2 decimals renders in 3 + 1 +
// 2 = 6 characters.
Value floating(double d, int width, int decimals) { return Value::number(d, width, decimals); }

// ---------------------------------------------------------------------------
// STR

struct StrCase {
  // Becomes part of the test's name, so it must be unique within its table and hold only letters,
  // digits and underscores.
  const char* label;
  Value number;
  std::string expected;
};

// A number is right-aligned in its field and the sign takes a position, so -12 fits width 3 and
// -123 does not. What does not fit fills the whole field with asterisks, point and decimals
// included: -0.05 in width 1 with 2 decimals gives 1 + 1 + 2 = 4 of them.
class StrRendering : public ::testing::TestWithParam<StrCase> {};

// STR and renderNumber must give the same text. A number that does not fit its field is still a
// result, not an error, so nothing may be launched for the asterisks either.
TEST_P(StrRendering, RendersInTheValuesOwnWidthAndDecimals) {
  const StrCase& c = GetParam();
  FakeLauncher errors;
  Value result = STR(c.number, errors);
  EXPECT_EQ(result, text(c.expected)) << describe(c.number);
  EXPECT_EQ(renderNumber(c.number), c.expected);
  EXPECT_TRUE(errors.launched.empty());
}

// Sets the field directly on a finished value, which gives the table its numbers of width 0: an
// integer then renders as empty text, while a double with 2 decimals still fills 0 + 1 + 2 = 3
// positions with asterisks.
Value withWidth(Value v, int width) {
  v.width = static_cast<int16_t>(width);
  return v;
}

const double kInfinity = std::numeric_limits<double>::infinity();

// Doubles are first taken to 16 significant digits, then rounded half away from zero. So 1.005,
// stored slightly below that value, counts as 1.005 and gives 1.01. The fit and the sign are
// judged after rounding: 99.5 becomes 100 and fits width 3, 999.5 becomes 1000 and does not, and
// -0.004 shows as 0.00 without a sign. Width 99 is held to 90 positions, where the integer 7 is
// shown but the double 1.0 gives asterisks, 90 + 1 + 2 = 93 of them with 2 decimals.
INSTANTIATE_TEST_SUITE_P(
    Numbers, StrRendering,
    ::testing::Values(
        StrCase{"int_12_w5", integer(12, 5), "   12"},
        StrCase{"int_minus3_w5", integer(-3, 5), "   -3"},
        StrCase{"int_0_w5", integer(0, 5), "    0"},
        StrCase{"int_too_wide", integer(12345, 3), "***"},
        StrCase{"int_sign_fills_width", integer(-12, 3), "-12"},
        StrCase{"int_sign_overflows", integer(-123, 3), "***"},
        StrCase{"int_most_negative", integer(INT64_MIN, 20), "-9223372036854775808"},
        // A field of width 99 still shows an integer, in 90 positions.
        StrCase{"int_w99", integer(7, 99), std::string(89, ' ') + "7"},
        StrCase{"int_ignores_decimals",
                [] {
                  // An integer that carries decimals takes neither a point nor extra positions:
                  // the result has 3 characters, not 6.
                  Value v = integer(5, 3);
                  v.decimals = 2;
                  return v;
                }(),
                "  5"},
        StrCase{"dbl_12_5_rounds_half_up", floating(12.5, 5, 0), "   13"},
        StrCase{"dbl_minus2_5_rounds_away", floating(-2.5, 5, 0), "   -3"},
        StrCase{"dbl_minus0_4_no_sign", floating(-0.4, 1, 0), "0"},
        StrCase{"dbl_12_5_two_decimals", floating(12.5, 3, 2), " 12.50"},
        StrCase{"dbl_12_345", floating(12.345, 3, 2), " 12.35"},
        StrCase{"dbl_1_005_stored_below", floating(1.005, 3, 2), "  1.01"},
        StrCase{"dbl_2_675_stored_below", floating(2.675, 1, 2), "2.68"},
        StrCase{"dbl_8_995_stored_below", floating(8.995, 1, 2), "9.00"},
        StrCase{"dbl_9_995_carry_overflows", floating(9.995, 1, 2), "****"},
        StrCase{"dbl_minus0_05", floating(-0.05, 2, 2), "-0.05"},
        StrCase{"dbl_minus0_05_no_room_for_sign", floating(-0.05, 1, 2), "****"},
        StrCase{"dbl_999_5_carry_overflows", floating(999.5, 3, 0), "***"},
        StrCase{"dbl_twenty_digits", floating(12345678901234567890.0, 20, 0),
                "12345678901234570000"},
        StrCase{"dbl_carry_into_blank", floating(99.5, 3, 0), "100"},
        StrCase{"dbl_carry_over_point", floating(9.96, 2, 1), "10.0"},
        StrCase{"dbl_negative_rounds_to_one", floating(-0.996, 2, 2), "-1.00"},
        StrCase{"dbl_negative_rounds_to_one_no_room", floating(-0.996, 1, 2), "****"},
        StrCase{"dbl_minus0_5_rounds_to_minus1", floating(-0.5, 2, 0), "-1"},
        StrCase{"dbl_tiny_negative_no_sign", floating(-0.004, 2, 2), " 0.00"},
        StrCase{"dbl_negative_with_decimals", floating(-12.5, 3, 2), "-12.50"},
        // Digits past the sixteenth significant one come out as zeros, rounded there.
        StrCase{"dbl_sixteen_digits_in_decimals", floating(0.1, 1, 20), "0.10000000000000000000"},
        StrCase{"dbl_sixteen_digits_from_first_decimal", floating(0.000123456789012345678, 1, 25),
                "0.0001234567890123457000000"},
        StrCase{"dbl_sixteen_digits_across_point", floating(123456789.123456789, 10, 10),
                " 123456789.1234568000"},
        StrCase{"dbl_sixteen_integer_digits", floating(1234567890123456.7, 16, 2),
                "1234567890123457.00"},
        StrCase{"dbl_too_large", floating(1e300, 20, 0), std::string(20, '*')},
        StrCase{"dbl_w99", floating(1.0, 99, 0), std::string(90, '*')},
        StrCase{"dbl_w99_with_decimals", floating(1.0, 99, 2), std::string(93, '*')},
        StrCase{"dbl_infinite", floating(kInfinity, 5, 1), "*******"},
        StrCase{"dbl_not_a_number", floating(std::numeric_limits<double>::quiet_NaN(), 4, 0),
                "****"},
        StrCase{"dbl_no_integer_position", withWidth(floating(0.5, 1, 2), 0), "***"},
        StrCase{"zero_width_is_empty", withWidth(integer(1, 5), 0), ""},
        // The TC field of the conversion: N(4,0), a blank N(4,0), and N(6,2).
        StrCase{"tc_integer", integer(12, 4), "  12"}, StrCase{"tc_blank", integer(0, 4), "   0"},
        StrCase{"tc_negative", integer(-3, 4), "  -3"},
        StrCase{"tc_two_decimals", floating(12.5, 3, 2), " 12.50"}),
    [](const ::testing::TestParamInfo<StrCase>& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------
// TRIM and the join

TEST(Trim, RemovesTrailingBlanksOnly) {
  // Only the blank is padding; tab, CR, LF and NUL count as text and stop the trimming. The
  // strings with a NUL are built with a length, since a plain literal would end at it. Runs of 7,
  // 8 and 9 blanks lie just below, at and above one word, and the byte E9 checks that a word with
  // its high bit set is not mistaken for blanks.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"A1  ", "A1"},
      {"  A1", "  A1"},
      {"    ", ""},
      {"", ""},
      {"A1\t", "A1\t"},
      {"A1\r\n", "A1\r\n"},
      {std::string("A1\0 ", 4), std::string("A1\0", 3)},
      {"A 1 ", "A 1"},
      // Padding is skipped a word at a time: runs around eight blanks.
      {"A" + std::string(7, ' '), "A"},
      {"A" + std::string(8, ' '), "A"},
      {"A" + std::string(9, ' '), "A"},
      {std::string(8, ' '), ""},
      {std::string(16, ' '), ""},
      {"x" + std::string(6, ' ') + "y" + std::string(16, ' '), "x      y"},
      {std::string(7, ' ') + "\xE9" + std::string(8, ' '), std::string(7, ' ') + "\xE9"},
      {"12345678" + std::string(120 - 8, ' '), "12345678"},
  };
  for (const Case& c : cases) {
    FakeLauncher errors;
    // Both forms: of a value kept, and of one given up.
    Value kept = text(c.in);
    EXPECT_EQ(TRIM(kept, errors), text(c.out)) << '"' << c.in << '"';
    // A value that is kept must come out of TRIM unchanged; only one given up may have its text
    // reused.
    EXPECT_EQ(kept, text(c.in));
    EXPECT_EQ(TRIM(text(c.in), errors), text(c.out)) << '"' << c.in << '"';
    EXPECT_EQ(withoutTrailingBlanks(c.in), c.out);
    EXPECT_TRUE(errors.launched.empty());
  }
}

TEST(Trim, AcceptsMemoTextAndGivesPlainText) {
  FakeLauncher errors;
  Value memo = Value::string("memo  ", true);
  EXPECT_EQ(TRIM(memo, errors), text("memo"));
  // This has to be the last use of memo, since the move gives its content up.
  EXPECT_EQ(TRIM(std::move(memo), errors), text("memo"));
  EXPECT_TRUE(errors.launched.empty());
}

// Blanks inside and at the ends are kept, and a NUL is joined like any other byte: "a", NUL and
// "b" make 3 bytes.
TEST(Plus, JoinsTextsByteForByte) {
  FakeLauncher errors;
  EXPECT_EQ(plus(text("TC "), text("   12"), errors), text("TC    12"));
  EXPECT_EQ(plus(text(""), text(""), errors), text(""));
  EXPECT_EQ(plus(text(std::string("a\0", 2)), text("b"), errors), text(std::string("a\0b", 3)));
  EXPECT_TRUE(errors.launched.empty());
}

// With operands given up, the result may be built in the storage of either one. The checks look
// only at the text, which must be the same whichever is chosen.
TEST(Plus, JoinsValuesGivenUpInTheRoomOfEither) {
  FakeLauncher errors;
  // A trimmed field keeps the room of its width: the tag goes in front of it.
  Value field = text("Some title" + std::string(30, ' '));
  // Trimming leaves 10 of 40 characters, so the 30 freed are more than the 3 that the tag needs.
  Value trimmed = TRIM(std::move(field), errors);
  EXPECT_EQ(plus(text("TI "), std::move(trimmed), errors), text("TI Some title"));
  // No room in the second: the first grows.
  EXPECT_EQ(plus(text(std::string(40, 'a')), text("."), errors), text(std::string(40, 'a') + "."));
  EXPECT_EQ(plus(text("RP ,, "), text(std::string(20, 'b')), errors),
            text("RP ,, " + std::string(20, 'b')));
  // Memo text joined is plain text; anything else is what the general join does.
  EXPECT_EQ(plus(Value::string("m", true), Value::string("n", true), errors), text("mn"));
  // Operands given up that are not both texts must still reach the addition.
  EXPECT_EQ(plus(integer(2, 4), integer(3, 4), errors).integer, 5);
  EXPECT_TRUE(errors.launched.empty());
  // Launched without a substitute, so the failed join returns none. The check that nothing was
  // launched has to come before this call, because the list keeps its records.
  Value wrong = plus(text("a"), integer(1, 1), errors);
  ASSERT_EQ(errors.launched.size(), 1u);
  EXPECT_EQ(errors.launched[0].subCode, 1081);
  EXPECT_TRUE(wrong.isNone());
}

TEST(Plus, AddsNumbers) {
  FakeLauncher errors;
  Value sum = plus(integer(2, 4), integer(3, 4), errors);
  EXPECT_EQ(sum.kind, Value::Kind::Integer);
  EXPECT_EQ(sum.integer, 5);

  // One double makes the sum a double, and it takes over the 2 decimals. 2.25 is exact in binary,
  // so comparing with equality is sound.
  Value mixed = plus(integer(2, 4), floating(0.25, 3, 2), errors);
  EXPECT_EQ(mixed.kind, Value::Kind::Double);
  EXPECT_EQ(mixed.dbl, 2.25);
  EXPECT_EQ(mixed.decimals, 2);

  // A sum beyond 64 bits is carried on as a floating value.
  Value big = plus(integer(INT64_MAX, 20), integer(1, 1), errors);
  // INT64_MAX + 1 is 2 to the power 63, which a double holds exactly. Signed overflow is undefined
  // in C++, so it has to be noticed without relying on a wrapped sum.
  EXPECT_EQ(big.kind, Value::Kind::Double);
  EXPECT_EQ(big.dbl, 9223372036854775808.0);
  EXPECT_TRUE(errors.launched.empty());
}

// ---------------------------------------------------------------------------
// The comparisons

struct CompareCase {
  // The equality and the ordering tables share this type; expected is the plain truth value, which
  // the tests wrap in a logical Value.
  const char* label;
  Value a, b;
  bool expected;
};

class ExactEqual : public ::testing::TestWithParam<CompareCase> {};

TEST_P(ExactEqual, Compares) {
  const CompareCase& c = GetParam();
  FakeLauncher errors;
  EXPECT_EQ(exactEqual(c.a, c.b, errors), Value::boolean(c.expected));
  EXPECT_TRUE(errors.launched.empty());
}

// Numbers are compared by value, whatever their width, decimals or kind: integer 7 equals double
// 7.0. Texts must agree in length and in every byte, with no padding. None equals only none, and
// comparing it with a text or number gives false rather than an error, unlike in lessThan.
INSTANTIATE_TEST_SUITE_P(
    Values, ExactEqual,
    ::testing::Values(
        CompareCase{"same_text", text("A1"), text("A1"), true},
        CompareCase{"trailing_blank_counts", text("A1"), text("A1 "), false},
        CompareCase{"case_counts", text("a1"), text("A1"), false},
        CompareCase{"empty_texts", text(""), text(""), true},
        CompareCase{"nul_is_a_byte", text(std::string("A\0", 2)), text("A"), false},
        CompareCase{"memo_mark_ignored", Value::string("x", true), text("x"), true},
        CompareCase{"none_none", Value::none(), Value::none(), true},
        CompareCase{"none_text", Value::none(), text(""), false},
        CompareCase{"text_none", text(""), Value::none(), false},
        CompareCase{"none_number", Value::none(), integer(0, 1), false},
        CompareCase{"integers", integer(7, 3), integer(7, 10), true},
        CompareCase{"integer_and_double", integer(7, 3), floating(7.0, 5, 2), true},
        CompareCase{"doubles_differ", floating(0.1, 1, 1), floating(0.2, 1, 1), false},
        CompareCase{"logicals", Value::boolean(true), Value::boolean(true), true},
        CompareCase{"logicals_differ", Value::boolean(true), Value::boolean(false), false},
        CompareCase{"dates", Value::date(2457024), Value::date(2457024), true},
        CompareCase{"timestamps_differ", Value::timestamp(2457024, 1), Value::timestamp(2457024, 2),
                    false}),
    [](const ::testing::TestParamInfo<CompareCase>& info) {
      return std::string(info.param.label);
    });

class LessThan : public ::testing::TestWithParam<CompareCase> {};

TEST_P(LessThan, Compares) {
  const CompareCase& c = GetParam();
  FakeLauncher errors;
  EXPECT_EQ(lessThan(c.a, c.b, errors), Value::boolean(c.expected));
  EXPECT_TRUE(errors.launched.empty());
}

// Bytes are compared unsigned: E4 is 228 and comes after "z" at 122, whereas as a signed char it
// would be -28 and come first. A text that is the beginning of another is the smaller one, even if
// only a blank follows. Timestamps of the same day are decided by their time.
INSTANTIATE_TEST_SUITE_P(
    Values, LessThan,
    ::testing::Values(
        CompareCase{"below_limit", integer(998, 3), integer(999, 3), true},
        CompareCase{"at_limit", integer(999, 3), integer(999, 3), false},
        CompareCase{"double_below_integer", floating(998.5, 3, 1), integer(999, 3), true},
        CompareCase{"negative", integer(-1, 2), integer(0, 1), true},
        // Large integers are compared exactly, not through doubles, which
        // would make these two equal.
        CompareCase{"exact_64_bit", integer(INT64_MAX - 1, 20), integer(INT64_MAX, 20), true},
        CompareCase{"texts_by_bytes", text("AB"), text("AC"), true},
        CompareCase{"prefix_first", text("A"), text("A "), true},
        CompareCase{"high_bytes_after_ascii", text("\xE4"), text("z"), false},
        CompareCase{"false_before_true", Value::boolean(false), Value::boolean(true), true},
        CompareCase{"dates", Value::date(2457023), Value::date(2457024), true},
        CompareCase{"timestamps_by_time", Value::timestamp(2457024, 1),
                    Value::timestamp(2457024, 2), true}),
    [](const ::testing::TestParamInfo<CompareCase>& info) {
      return std::string(info.param.label);
    });

// ---------------------------------------------------------------------------
// Argument errors

struct ArgumentErrorCase {
  const char* label;
  // One signature for operations of one and of two arguments, so that a single table and test can
  // cover them.
  Value (*operation)(const ValueList&, ErrorLauncher&);
  ValueList args;
  int subCode;
  // The operation as the error record names it, which for operators is the symbol, such as "+".
  const char* name;
};

// The wrappers pass elements of a const list, so they reach the forms that leave their arguments
// intact, and the list can be compared with the record afterwards. The list must hold as many
// values as the operation takes, since its size is not checked here.
Value callTrim(const ValueList& a, ErrorLauncher& e) { return TRIM(a[0], e); }
Value callStr(const ValueList& a, ErrorLauncher& e) { return STR(a[0], e); }
Value callPlus(const ValueList& a, ErrorLauncher& e) { return plus(a[0], a[1], e); }
Value callEqual(const ValueList& a, ErrorLauncher& e) { return exactEqual(a[0], a[1], e); }
Value callLess(const ValueList& a, ErrorLauncher& e) { return lessThan(a[0], a[1], e); }

class ArgumentError : public ::testing::TestWithParam<ArgumentErrorCase> {};

TEST_P(ArgumentError, LaunchesForSubstitutionAndReturnsTheSubstitute) {
  const ArgumentErrorCase& c = GetParam();
  FakeLauncher errors;
  // Has to be queued before the call, because the launcher is asked for it while the operation
  // runs.
  errors.substitutes.push_back(text("substitute"));

  EXPECT_EQ(c.operation(c.args, errors), text("substitute"));

  // Asserted rather than expected, so that the first record is not read from an empty list.
  ASSERT_EQ(errors.launched.size(), 1u);
  const ErrorRecord& r = errors.launched[0];
  EXPECT_EQ(r.subSystem, "BASE");
  EXPECT_EQ(r.genCode, 1);
  EXPECT_EQ(r.subCode, c.subCode);
  EXPECT_EQ(r.description, "Argument error");
  EXPECT_EQ(r.operation, c.name);
  EXPECT_EQ(r.filename, "");
  EXPECT_EQ(r.osCode, 0);
  EXPECT_EQ(r.severity, 2);
  // Substitution is the only recovery offered: the caller may supply a result, but can neither
  // retry nor take a default.
  EXPECT_TRUE(r.canSubstitute);
  EXPECT_FALSE(r.canRetry);
  EXPECT_FALSE(r.canDefault);
  // The record carries all the operands in their order, also the ones of an acceptable kind.
  EXPECT_EQ(r.args, c.args);
}

// Each operation has its own subcode. Nothing is converted to make the kinds agree: the text "12"
// is no number to STR, and "998" is not compared with 999. None is refused by TRIM, + and < alike.
INSTANTIATE_TEST_SUITE_P(
    Operations, ArgumentError,
    ::testing::Values(
        ArgumentErrorCase{"trim_number", &callTrim, {integer(5, 1)}, 1100, "TRIM"},
        ArgumentErrorCase{"trim_none", &callTrim, {Value::none()}, 1100, "TRIM"},
        ArgumentErrorCase{"str_text", &callStr, {text("12")}, 1099, "STR"},
        ArgumentErrorCase{"str_date", &callStr, {Value::date(2457024)}, 1099, "STR"},
        ArgumentErrorCase{"plus_text_number", &callPlus, {text("TC "), integer(12, 4)}, 1081, "+"},
        ArgumentErrorCase{"plus_none_text", &callPlus, {Value::none(), text("x")}, 1081, "+"},
        ArgumentErrorCase{"equal_text_number", &callEqual, {text("A1"), integer(1, 1)}, 1070, "=="},
        ArgumentErrorCase{
            "equal_logical_date", &callEqual, {Value::boolean(true), Value::date(1)}, 1070, "=="},
        ArgumentErrorCase{"less_text_number", &callLess, {text("998"), integer(999, 3)}, 1073, "<"},
        ArgumentErrorCase{
            "less_none_number", &callLess, {Value::none(), integer(999, 3)}, 1073, "<"}),
    [](const ::testing::TestParamInfo<ArgumentErrorCase>& info) {
      return std::string(info.param.label);
    });

// With no substitute queued the error is still launched once, and the operation returns none.
TEST(ArgumentErrorResult, IsNoneWithoutASubstitute) {
  FakeLauncher errors;
  EXPECT_EQ(STR(text("x"), errors), Value::none());
  EXPECT_EQ(errors.launched.size(), 1u);
}

}  // namespace
}  // namespace vorlix

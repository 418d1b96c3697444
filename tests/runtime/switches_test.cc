#include "runtime/core/switches.h"

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vorlix {
namespace {

using Env = std::map<std::string, std::string>;

Switches make(std::vector<std::string> args, Env env = {}) {
  args.insert(args.begin(), "vorlix");
  // The map is moved into the closure so the returned pointers stay valid
  // for as long as the Switches object may call it.
  return Switches(std::move(args), [env = std::move(env)](const char* name) -> const char* {
    auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  });
}

struct LookupCase {
  const char* label;
  std::vector<std::string> args;
  Env env;
  std::string name;
  std::optional<std::string> value;
  long number;
};

class SwitchLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(SwitchLookup, FindsValueAndNumber) {
  const LookupCase& c = GetParam();
  Switches s = make(c.args, c.env);
  EXPECT_EQ(s.value(c.name), c.value);
  EXPECT_EQ(s.present(c.name), c.value.has_value());
  EXPECT_EQ(s.number(c.name), c.number);
}

const std::optional<std::string> kAbsent;

INSTANTIATE_TEST_SUITE_P(
    Switches, SwitchLookup,
    ::testing::Values(
        LookupCase{"plain_slashes", {"//STDERR"}, {}, "STDERR", "", 0},
        LookupCase{"name_any_case", {"//stderr"}, {}, "STDERR", "", 0},
        LookupCase{"prefix_qx_lower", {"--qx:INFO"}, {}, "INFO", "", 0},
        LookupCase{"prefix_qx_upper", {"--QX:Info"}, {}, "INFO", "", 0},
        LookupCase{"prefix_slash_qx", {"//Qx:GT:NUL"}, {}, "GT", "NUL", 0},
        // The argument only has to begin with the name.
        LookupCase{"longer_argument", {"//INFOXYZ"}, {}, "INFO", "XYZ", 0},
        LookupCase{"flags_found_as_f", {"//FLAGS:7"}, {}, "F", "LAGS:7", 0},
        // One colon is dropped, a second one belongs to the value.
        LookupCase{"one_colon_only", {"//GT::WIN"}, {}, "GT", ":WIN", 0},
        LookupCase{"value_without_colon", {"//STDERR1"}, {}, "STDERR", "1", 1},
        LookupCase{"leading_integer", {"//F:42abc"}, {}, "F", "42abc", 42},
        LookupCase{"no_digits", {"//F:abc"}, {}, "F", "abc", 0},
        LookupCase{"negative_value", {"//STDERR:-1"}, {}, "STDERR", "-1", -1},
        LookupCase{"huge_value_clamped",
                   {"//F:99999999999999999999999"},
                   {},
                   "F",
                   "99999999999999999999999",
                   LONG_MAX},
        LookupCase{"first_match_wins", {"//GT:NUL", "//GT:WIN"}, {}, "GT", "NUL", 0},
        LookupCase{"not_a_switch",
                   {"STDERR", "-STDERR", "/STDERR", "--STDERR"},
                   {},
                   "STDERR",
                   kAbsent,
                   -1},
        LookupCase{"absent", {"//INFO"}, {}, "BUILD", kAbsent, -1},
        LookupCase{"name_longer_than_arg", {"//IN"}, {}, "INFO", kAbsent, -1},
        // Argument 0 is the program, never a switch.
        LookupCase{"argument_zero_ignored", {}, {}, "vorlix", kAbsent, -1},
        // The environment is consulted only when no argument matches.
        LookupCase{"env_words", {}, {{"MORVANE", "INFO;gt:NUL,F:3\tBATCH"}}, "GT", "NUL", 0},
        LookupCase{"env_last_word", {}, {{"MORVANE", " INFO  BATCH "}}, "BATCH", "", 0},
        LookupCase{"env_word_with_prefix", {}, {{"MORVANE", "--qx:F:12 //BUILD"}}, "F", "12", 12},
        LookupCase{"env_slash_prefix", {}, {{"MORVANE", "//BUILD"}}, "BUILD", "", 0},
        LookupCase{"argument_before_env", {"//GT:WIN"}, {{"MORVANE", "GT:NUL"}}, "GT", "WIN", 0},
        LookupCase{
            "env_when_argument_differs", {"//INFO"}, {{"MORVANE", "GT:NUL"}}, "GT", "NUL", 0},
        LookupCase{
            "second_variable_when_first_unset", {}, {{"TESSKIN", "NOALERT"}}, "NOALERT", "", 0},
        LookupCase{"second_variable_when_first_empty",
                   {},
                   {{"MORVANE", ""}, {"TESSKIN", "NOALERT"}},
                   "NOALERT",
                   "",
                   0},
        LookupCase{"first_variable_hides_second",
                   {},
                   {{"MORVANE", "INFO"}, {"TESSKIN", "NOALERT"}},
                   "NOALERT",
                   kAbsent,
                   -1},
        LookupCase{"env_only_separators", {}, {{"MORVANE", " ;,\t"}}, "INFO", kAbsent, -1}),
    [](const ::testing::TestParamInfo<LookupCase>& info) { return std::string(info.param.label); });

TEST(SwitchPrefix, RecognisesTheThreePrefixesInAnyCase) {
  for (const char* arg : {"//", "//INFO", "--qx:", "--QX:INFO", "--Qx:x", "//qX:GT"})
    EXPECT_TRUE(Switches::isSwitch(arg)) << arg;
  for (const char* arg : {"", "/", "/INFO", "--", "--INFO", "--qx", "-qx:INFO", "word"})
    EXPECT_FALSE(Switches::isSwitch(arg)) << arg;
}

TEST(SwitchPlainArguments, KeepsOrderAndDropsSwitchesAndArgumentZero) {
  Switches s =
      make({"first", "//STDERR", "--qx:INFO", "second", "/third"}, {{"MORVANE", "fourth"}});
  EXPECT_EQ(s.plainArguments(), (std::vector<std::string>{"first", "second", "/third"}));
}

TEST(SwitchEnvironment, NoEnvironmentReaderMeansArgumentsOnly) {
  Switches s({"vorlix", "//INFO"}, nullptr);
  EXPECT_TRUE(s.present("INFO"));
  EXPECT_FALSE(s.present("GT"));
}

}  // namespace
}  // namespace vorlix

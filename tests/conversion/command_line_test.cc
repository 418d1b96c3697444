/*
 * Feeds word lists to parseCommandLine and compares what comes back: whether to run or exit, the
 * text for each output stream, the exit code and the options. Accepted and rejected command lines
 * stand in two tables, each driving one parameterized test, so covering another command line
 * usually means adding a row. Their words pass through parse(), which puts a program name in
 * front. The plain tests at the end cover help, version, the usage text and a command line without
 * even a program name. No state is shared, so the cases can run in any order.
 */
#include "conversion/command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vorlix {
namespace {

using Args = std::vector<std::string>;

// The list is taken by value, so putting argument 0 in front leaves the caller's row unchanged:
// {"--check"} is parsed as {"/usr/bin/vorlix", "--check"}.
CommandLine parse(Args args) {
  args.insert(args.begin(), "/usr/bin/vorlix");
  return parseCommandLine(args);
}

// The rows fill these fields by position, so a new field belongs at the end with a default, as
// directory has; anywhere else it would shift the values of every row.
struct RunCase {
  // Becomes the last part of the test's name, so it must be unique within its table and hold only
  // letters, digits and underscores.
  const char* label;
  Args args;
  OutputForm form;
  // Without --output a row expects "isi.txt", whichever form is chosen.
  std::string output;
  // Empty when no --codepage is given. The value is read as decimal even with a leading zero:
  // "01250" gives 1250.
  std::optional<int> codePage;
  bool check;
  // These words keep their order while options, option values and the directory are taken out:
  // "//GT:NUL --format=wos plain --output e.txt --qx:NOALERT" leaves "//GT:NUL --qx:NOALERT".
  Args runtimeWords;  // after argument 0
  // Empty means that no plain word was given; rows without one leave this field off.
  std::optional<std::string> directory = std::nullopt;
};

class CommandLineRun : public ::testing::TestWithParam<RunCase> {};

// Each row is compared in all its fields, so it also shows that an option leaves the others at
// their defaults.
TEST_P(CommandLineRun, GivesTheOptionsAndKeepsEveryOtherWord) {
  const RunCase& c = GetParam();
  CommandLine r = parse(c.args);
  // A fatal check, because the options are worth comparing only when the action is Run; the
  // parser's own message is printed to explain a failure.
  ASSERT_EQ(r.action, CommandLine::Action::Run) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.options.form, c.form);
  EXPECT_EQ(r.options.outputName, c.output);
  EXPECT_EQ(r.options.codePage, c.codePage);
  EXPECT_EQ(r.options.check, c.check);
  EXPECT_EQ(r.options.directory, c.directory);
  // The row lists only the words after the program name, so argument 0 is put back here: the run
  // time receives it too.
  Args expected = c.runtimeWords;
  expected.insert(expected.begin(), "/usr/bin/vorlix");
  EXPECT_EQ(r.options.runtimeArgs, expected);
}

const auto kExact = OutputForm::Exact;
const auto kExport = OutputForm::Export;
const std::optional<int> kNone;

INSTANTIATE_TEST_SUITE_P(
    Options, CommandLineRun,
    ::testing::Values(
        RunCase{"nothing", {}, kExact, "isi.txt", kNone, false, {}},
        // The run-time switches reach the run time as they are, words that
        // look almost like options included.
        RunCase{"switches",
                {"//STDERR", "--qx:INFO", "--QX:gt:nul", "//qx:BATCH", "//"},
                kExact,
                "isi.txt",
                kNone,
                false,
                {"//STDERR", "--qx:INFO", "--QX:gt:nul", "//qx:BATCH", "//"}},
        // One plain word names the directory to convert, wherever it stands.
        RunCase{"directory", {"/data/lib"}, kExact, "isi.txt", kNone, false, {}, "/data/lib"},
        RunCase{"directory_among_options",
                {"--format=wos", "lib", "//STDERR", "--output", "x.txt"},
                kExport,
                "x.txt",
                kNone,
                false,
                {"//STDERR"},
                "lib"},
        RunCase{"directory_of_the_check",
                {"lib", "--check"},
                kExact,
                "isi.txt",
                kNone,
                true,
                {},
                "lib"},
        RunCase{"format_wos", {"--format=wos"}, kExport, "isi.txt", kNone, false, {}},
        RunCase{"format_wos_separate", {"--format", "wos"}, kExport, "isi.txt", kNone, false, {}},
        RunCase{"format_value_any_case", {"--format=WoS"}, kExport, "isi.txt", kNone, false, {}},
        RunCase{"format_isi", {"--format=isi"}, kExact, "isi.txt", kNone, false, {}},
        RunCase{"output", {"--output=out/x.txt"}, kExact, "out/x.txt", kNone, false, {}},
        RunCase{"output_separate", {"--output", "x"}, kExact, "x", kNone, false, {}},
        // After "=" any name is taken, also one that looks like an option.
        RunCase{
            "output_odd_names", {"--output=--x", "--format=wos"}, kExport, "--x", kNone, false, {}},
        RunCase{"output_standard_output_separate",
                {"--format=wos", "--output", "-"},
                kExport,
                "-",
                kNone,
                false,
                {}},
        RunCase{"codepage_with_export",
                {"--format=wos", "--codepage=852"},
                kExport,
                "isi.txt",
                852,
                false,
                {}},
        RunCase{"codepage_separate_before_format",
                {"--codepage", "01250", "--format", "wos"},
                kExport,
                "isi.txt",
                1250,
                false,
                {}},
        RunCase{"check", {"--check"}, kExact, "isi.txt", kNone, true, {}},
        RunCase{
            "check_with_codepage", {"--check", "--codepage=866"}, kExact, "isi.txt", 866, true, {}},
        RunCase{"mixed_with_switches",
                {"//GT:NUL", "--format=wos", "plain", "--output", "e.txt", "--qx:NOALERT"},
                kExport,
                "e.txt",
                kNone,
                false,
                {"//GT:NUL", "--qx:NOALERT"},
                "plain"}),
    [](const auto& info) { return std::string(info.param.label); });

struct ErrorCase {
  const char* label;
  Args args;
  // Given without the "vorlix: " in front and the newline after it, which the test adds.
  std::string message;  // the first line of standard error
};

class CommandLineError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(CommandLineError, EndsWithCode2AndTheUsageOnStandardError) {
  const ErrorCase& c = GetParam();
  CommandLine r = parse(c.args);
  ASSERT_EQ(r.action, CommandLine::Action::Exit);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.out, "");
  // The whole text is compared, so exactly one message comes before the usage, even where a line
  // holds more than one mistake.
  EXPECT_EQ(r.err, "vorlix: " + c.message + "\n" + usageText());
}

// A separate value may not begin with "--" or "//": "--format //STDERR" counts as a missing value,
// not as a bad one. A single "-" does pass as the value of --output. Giving an option twice is an
// error even when both values agree.
INSTANTIATE_TEST_SUITE_P(
    Options, CommandLineError,
    ::testing::Values(
        ErrorCase{"typo", {"--fromat=wos"}, "unknown option --fromat=wos"},
        ErrorCase{"option_name_case", {"--Format=wos"}, "unknown option --Format=wos"},
        ErrorCase{"double_dash_alone", {"--"}, "unknown option --"},
        ErrorCase{"qx_without_colon", {"--qx"}, "unknown option --qx"},
        ErrorCase{"flag_with_value", {"--check=yes"}, "unknown option --check=yes"},
        ErrorCase{"help_with_value", {"--help=all"}, "unknown option --help=all"},
        ErrorCase{"format_empty", {"--format="}, "--format takes wos or isi, not \"\""},
        ErrorCase{"format_other", {"--format=ris"}, "--format takes wos or isi, not \"ris\""},
        ErrorCase{"format_missing", {"--format"}, "--format needs a value"},
        ErrorCase{"format_followed_by_option", {"--format", "--check"}, "--format needs a value"},
        ErrorCase{"format_followed_by_switch", {"--format", "//STDERR"}, "--format needs a value"},
        ErrorCase{"format_twice_same", {"--format=wos", "--format", "wos"}, "--format given twice"},
        ErrorCase{"format_twice_other", {"--format=wos", "--format=isi"}, "--format given twice"},
        ErrorCase{"output_empty", {"--output="}, "--output needs a file name"},
        ErrorCase{"output_missing", {"--output"}, "--output needs a value"},
        ErrorCase{
            "output_followed_by_option", {"--output", "--format=wos"}, "--output needs a value"},
        ErrorCase{"output_twice", {"--output=a", "--output=b"}, "--output given twice"},
        ErrorCase{"codepage_unsupported",
                  {"--format=wos", "--codepage=1258"},
                  "code page \"1258\" is not supported; the code pages are 437, 737, 850, 852, "
                  "857, 860, 861, 863, 865, 866, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, "
                  "10000, utf-8"},
        ErrorCase{"codepage_not_a_number",
                  {"--format=wos", "--codepage=latin1"},
                  "code page \"latin1\" is not supported; the code pages are 437, 737, 850, 852, "
                  "857, 860, 861, 863, 865, 866, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, "
                  "10000, utf-8"},
        ErrorCase{"codepage_missing", {"--format=wos", "--codepage"}, "--codepage needs a value"},
        ErrorCase{"codepage_twice",
                  {"--format=wos", "--codepage=437", "--codepage=437"},
                  "--codepage given twice"},
        ErrorCase{"codepage_with_exact_form",
                  {"--codepage=852"},
                  "--codepage is for --format=wos and --check; the ISI form copies bytes as "
                  "stored"},
        ErrorCase{"codepage_with_format_isi",
                  {"--format=isi", "--codepage=852"},
                  "--codepage is for --format=wos and --check; the ISI form copies bytes as "
                  "stored"},
        ErrorCase{"check_twice", {"--check", "--check"}, "--check given twice"},
        ErrorCase{"check_with_output",
                  {"--check", "--output=x"},
                  "--check writes no file and takes no --format or --output"},
        ErrorCase{"check_with_format",
                  {"--format=wos", "--check"},
                  "--check writes no file and takes no --format or --output"},
        // Read from the left: the error comes before the help.
        ErrorCase{"error_before_help", {"--bogus", "--help"}, "unknown option --bogus"},
        // A word with one "-" is no option of this program; two plain words
        // name two directories.
        ErrorCase{"single_dash_word", {"-v"}, "unknown option -v"},
        ErrorCase{"single_dash_alone", {"-"}, "unknown option -"},
        ErrorCase{"single_dash_long", {"-help"}, "unknown option -help"},
        ErrorCase{"two_directories",
                  {"a", "--format=wos", "b"},
                  "one directory to convert, not \"a\" and \"b\""},
        // Standard output is the console of the exact form.
        ErrorCase{"standard_output_exact_form",
                  {"--output=-"},
                  "--output=- is for --format=wos (the ISI form's console is standard output)"},
        ErrorCase{"output_ending_in_slash",
                  {"--format=wos", "--output=sub/"},
                  "--output sub/ is a directory"}),
    [](const auto& info) { return std::string(info.param.label); });

// Parsing stops at the help option, so the unknown "--bogus" and "-x" after it raise no error,
// whereas an unknown word before it would win.
TEST(CommandLine, HelpAndVersionEndAtOnceWithCode0OnStandardOutput) {
  for (const Args& args : {Args{"--help"}, Args{"//STDERR", "--help", "--bogus"},
                           Args{"--format=wos", "--help"}, Args{"-h"}, Args{"-h", "-x"}}) {
    CommandLine r = parse(args);
    EXPECT_EQ(r.action, CommandLine::Action::Exit);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, usageText());
    EXPECT_EQ(r.err, "");
  }
  // Of the two, the one further left decides: the version is printed and --help is not reached.
  CommandLine v = parse({"--version", "--help"});
  EXPECT_EQ(v.action, CommandLine::Action::Exit);
  EXPECT_EQ(v.exitCode, 0);
  EXPECT_EQ(v.out, versionText());
  // The comparison above would hold for any text that versionText() gives; these two checks pin
  // down its beginning and its end.
  EXPECT_TRUE(v.out.starts_with("vorlix ")) << v.out;
  EXPECT_TRUE(v.out.ends_with("\n"));
}

// Looks for pieces of the text only, so the wording around them can change freely.
TEST(CommandLine, UsageNamesEveryOptionAndTheCodePages) {
  std::string u = usageText();
  for (const char* word : {"--format=isi", "--format=wos", "--output=FILE", "--codepage=N",
                           "--check", "--help", "--version", "//", "437, 737", "10000"})
    EXPECT_NE(u.find(word), std::string::npos) << word;
  EXPECT_TRUE(u.ends_with("\n"));
}

// An 80-column console shows every line of the usage whole, without a wrap
// (a character in the last column moves the cursor to the next line).
TEST(CommandLine, UsageKeepsTo79Columns) {
  std::string u = usageText();
  size_t start = 0;
  while (start < u.size()) {
    size_t end = u.find('\n', start);
    // Must be fatal: without a last newline, end would be npos, end + 1 would wrap round to 0 and
    // the loop would start over without end.
    ASSERT_NE(end, std::string::npos);
    // The newline is not counted, so a line of 79 bytes passes and one of 80 fails.
    EXPECT_LE(end - start, 79u) << u.substr(start, end - start);
    start = end + 1;
  }
}

// Calls the parser directly, since parse() would add an argument 0. With no words at all the
// result is still a run, and no program name is made up for the run time.
TEST(CommandLine, AnEmptyCommandLineStillRuns) {
  CommandLine r = parseCommandLine({});
  EXPECT_EQ(r.action, CommandLine::Action::Run);
  EXPECT_TRUE(r.options.runtimeArgs.empty());
}

}  // namespace
}  // namespace vorlix

// The program's options as its three descriptions give them: the usage of
// `vorlix --help`, the manual page (its SYNOPSIS and OPTIONS) and the
// options section of README.md name the same options, so that an option
// added to one and forgotten in another fails here.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "support/program_run.h"

namespace vorlix::testing {
namespace {

// The options a text names: "--name" and "-x" words, without a value
// ("--format=wos" names --format), the run-time switch prefix --qx: left
// out. The manual page's escaped "\-" counts as "-".
std::set<std::string> optionsIn(std::string text) {
  text = std::regex_replace(text, std::regex(R"(\\-)"), "-");
  std::set<std::string> options;
  const std::regex option(R"((^|[^A-Za-z0-9_\-/])(--?[a-z][a-z0-9\-]*))");
  for (std::sregex_iterator it(text.begin(), text.end(), option), end; it != end; ++it) {
    const std::string name = (*it)[2];
    if (name != "--qx") options.insert(name);
  }
  return options;
}

// The text from the line that begins with `first` to the next line that
// begins with `next` (or the end).
std::string section(const std::string& text, const std::string& first, const std::string& next) {
  size_t begin = text.find("\n" + first);
  if (begin == std::string::npos) return "";
  size_t end = text.find("\n" + next, begin + 1 + first.size());
  return text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

std::string listed(const std::set<std::string>& options) {
  std::string s;
  for (const std::string& o : options) s += " " + o;
  return s;
}

TEST(Documentation, HelpManualPageAndReadmeNameTheSameOptions) {
  const std::string dir = makeScratchDir("documentation");
  RunResult help = runProgram(dir, "", {"--help"});
  ASSERT_EQ(help.exitCode, 0) << help.err;
  const std::set<std::string> inHelp = optionsIn(help.out);
  ASSERT_TRUE(inHelp.contains("--help")) << help.out;

  const std::string manual = readFile(sourcePath("doc/vorlix.1"));
  const std::string synopsis = section(manual, ".SH SYNOPSIS", ".SH ");
  const std::string options = section(manual, ".SH OPTIONS", ".SH ");
  ASSERT_FALSE(synopsis.empty());
  ASSERT_FALSE(options.empty());
  EXPECT_EQ(optionsIn(synopsis + options), inHelp)
      << "manual page:" << listed(optionsIn(synopsis + options)) << "\n--help:" << listed(inHelp);
  // The synopsis shows every way to start the program.
  EXPECT_EQ(optionsIn(synopsis), inHelp) << "synopsis:" << listed(optionsIn(synopsis));

  const std::string readme = section(readFile(sourcePath("README.md")), "## Options", "## ");
  ASSERT_FALSE(readme.empty()) << "README.md has no section \"## Options\"";
  EXPECT_EQ(optionsIn(readme), inHelp)
      << "README.md:" << listed(optionsIn(readme)) << "\n--help:" << listed(inHelp);
}

}  // namespace
}  // namespace vorlix::testing

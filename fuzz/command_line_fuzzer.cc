// Fuzz target: the program's own command line (conversion/command_line.h).
//
// The input is the words after argument 0, separated by NUL bytes. Checked,
// besides the sanitizers: an end at once has exit code 0 with the usage or
// the version on standard output and nothing on standard error, or exit
// code 2 with a "vorlix: " message and the usage on standard error; a run
// keeps argument 0 and every word that is not an option, in order, byte for
// byte, and no option; its options hold together (--check without --format
// or --output, --codepage a supported one and only with wos or the check);
// and its run-time words, parsed again, are a run with the same words and no
// option.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/code_pages.h"
#include "conversion/command_line.h"
#include "harness.h"
#include "runtime/core/switches.h"

using namespace vorlix;
using namespace vorlix::fuzzing;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args{"vorlix"};
  std::string word;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(word);
      word.clear();
    } else {
      word.push_back(static_cast<char>(data[i]));
    }
  }
  args.push_back(word);

  const CommandLine c = parseCommandLine(args);
  if (c.action == CommandLine::Action::Exit) {
    if (c.exitCode == 0) {
      if (c.out != usageText() && c.out != versionText()) fail("exit 0 without usage or version");
      if (!c.err.empty()) fail("exit 0 with a message");
    } else if (c.exitCode == 2) {
      // The message may quote a value, line breaks and all.
      const std::string usage = "\n" + usageText();
      if (!c.out.empty() || c.err.rfind("vorlix: ", 0) != 0 || !c.err.ends_with(usage) ||
          c.err.size() <= 8 + usage.size())
        fail("a usage error without its message and the usage");
    } else {
      fail("an exit code other than 0 and 2", std::to_string(c.exitCode));
    }
    return 0;
  }

  const CommandLineOptions& o = c.options;
  if (o.runtimeArgs.empty() || o.runtimeArgs[0] != args[0]) fail("argument 0 not kept");
  // The run-time words are arguments, in their order.
  size_t at = 1;
  for (size_t i = 1; i < args.size() && at < o.runtimeArgs.size(); ++i)
    if (args[i] == o.runtimeArgs[at]) ++at;
  if (at != o.runtimeArgs.size()) fail("a run-time word that is not an argument, or out of order");
  for (size_t i = 1; i < o.runtimeArgs.size(); ++i) {
    const std::string& w = o.runtimeArgs[i];
    if (w.rfind("--", 0) == 0 && !Switches::isSwitch(w)) fail("an option kept as a run-time word", w);
  }
  if (o.check && (o.formGiven || o.outputGiven)) fail("--check with --format or --output");
  if (o.outputName.empty()) fail("an empty output name");
  if (o.codePage) {
    if (!findCodePage(*o.codePage)) fail("an unsupported code page");
    if (!o.check && o.form != OutputForm::Export) fail("--codepage with the exact form");
  }

  const CommandLine again = parseCommandLine(o.runtimeArgs);
  if (again.action != CommandLine::Action::Run || again.options.runtimeArgs != o.runtimeArgs ||
      again.options.formGiven || again.options.outputGiven || again.options.check ||
      again.options.codePage)
    fail("the run-time words parsed again are not the same run");
  return 0;
}

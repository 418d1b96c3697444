// Fuzz target: the program's own command line (conversion/command_line.h).
//
// The input is the words after argument 0, separated by NUL bytes. Checked,
// besides the sanitizers: an end at once has exit code 0 with the usage or
// the version on standard output and nothing on standard error, or exit
// code 2 with a "vorlix: " message and the usage on standard error; a run
// keeps argument 0 and the run-time switches, in order, byte for byte, and
// nothing else; its directory is a word of the command line; its options
// hold together (--check without --format or --output, --codepage a
// supported one and only with wos or the check, standard output only for
// wos); and its run-time words, parsed again, are a run with the same words,
// no directory and no option.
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
  // The run-time words are switches among the arguments, in their order.
  size_t at = 1;
  for (size_t i = 1; i < args.size() && at < o.runtimeArgs.size(); ++i)
    if (args[i] == o.runtimeArgs[at]) ++at;
  if (at != o.runtimeArgs.size()) fail("a run-time word that is not an argument, or out of order");
  for (size_t i = 1; i < o.runtimeArgs.size(); ++i)
    if (!Switches::isSwitch(o.runtimeArgs[i])) fail("a run-time word that is no switch");
  if (o.directory) {
    bool given = false;
    for (size_t i = 1; i < args.size(); ++i) given = given || args[i] == *o.directory;
    if (!given || (!o.directory->empty() && (*o.directory)[0] == '-'))
      fail("a directory that is no word of the command line", *o.directory);
  }
  if (o.check && (o.formGiven || o.outputGiven)) fail("--check with --format or --output");
  if (o.outputName.empty() || o.outputName.back() == '/') fail("an output name that is none");
  if (o.outputName == "-" && o.form != OutputForm::Export) fail("standard output for the ISI form");
  if (o.codePage) {
    if (*o.codePage != kUtf8CodePage && !findCodePage(*o.codePage))
      fail("an unsupported code page");
    if (!o.check && o.form != OutputForm::Export) fail("--codepage with the exact form");
  }

  const CommandLine again = parseCommandLine(o.runtimeArgs);
  if (again.action != CommandLine::Action::Run || again.options.runtimeArgs != o.runtimeArgs ||
      again.options.formGiven || again.options.outputGiven || again.options.check ||
      again.options.codePage || again.options.directory)
    fail("the run-time words parsed again are not the same run");
  return 0;
}

// The program's own command-line options, read before the run time starts.
//
// Contract:
// - Options are recognised anywhere on the line:
//     --format=isi | --format=wos   (also "--format isi", "--format wos"; the
//                                   value in any letter case)
//     --output=FILE                 (also "--output FILE")
//     --codepage=N                  (also "--codepage N"; N a supported code page)
//     --check
//     --help                        usage on standard output, exit code 0
//     --version                     the version on standard output, exit code 0
//   Option names are matched exactly (lower case).
// - Every other argument is a word for the run time and is kept, in its order,
//   in `runtimeArgs` behind argument 0: run-time switches ("//...", and
//   "--qx:..." or "//qx:..." in any letter case) and plain words alike, byte for
//   byte. So a command line without options gives back the whole command line
//   unchanged, and the program behaves exactly as without this parser.
// - An argument that begins with "--" and is neither an option nor a run-time
//   switch is an error ("--" alone and "--qx" without its ":" included), so a
//   typo never quietly gives the other output form.
// - Errors (exit code 2, the message and the usage on standard error):
//     an unknown option; an option given twice (even with the same value);
//     "--format" with a value other than wos or isi (an empty one included);
//     "--output" with an empty name; "--codepage" with anything but the digits
//     of a supported code page (the message lists them); the separate value of
//     "--format", "--output" or "--codepage" missing, or beginning with "--" or
//     "//" (write "--output=--x" for such a name); "--codepage" without
//     "--format=wos" or "--check" (the exact form converts no code page);
//     "--check" with "--format" or "--output" (the check writes no file).
//   Arguments are read from left to right and the first error, "--help" or
//   "--version" decides: "--help --bogus" prints the usage, "--bogus --help"
//   is an error.
// - Nothing here touches the process: the caller writes the texts and exits.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vorlix {

enum class OutputForm {
  Exact,   // isi.txt as it always was, the default
  Export,  // the Web of Science plain-text export form, UTF-8
};

struct CommandLineOptions {
  OutputForm form = OutputForm::Exact;
  bool formGiven = false;
  std::string outputName = "isi.txt";  // as given; the caller applies the file-name rules
  bool outputGiven = false;
  std::optional<int> codePage;  // --codepage, a supported number
  bool check = false;
  // Argument 0 and every argument that is not an option, in order.
  std::vector<std::string> runtimeArgs;
};

struct CommandLine {
  // Run: convert (or check) with `options`. Exit: end at once with
  // `exitCode` after writing `out` to standard output and `err` to standard
  // error.
  enum class Action { Run, Exit };
  Action action = Action::Run;
  int exitCode = 0;
  std::string out, err;
  CommandLineOptions options;
};

// `args` is the whole command line, argument 0 included.
CommandLine parseCommandLine(const std::vector<std::string>& args);

// The usage text (ends with a line break).
std::string usageText();
// The version line (ends with a line break).
std::string versionText();

}  // namespace vorlix

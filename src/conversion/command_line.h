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
//     -h                            as --help
// - Run-time switches ("//...", and "--qx:..." or "//qx:..." in any letter
//   case) are words for the run time and are kept, in their order, in
//   `runtimeArgs` behind argument 0, byte for byte.
// - One word that is neither a switch nor an option (nor an option's separate
//   value) names the directory that holds the tables: `directory`. The
//   caller makes sure it is one (conversion/run_places.h). The words of the
//   command line used to reach the procedure, which ignored them; a word now
//   names the directory, so that "vorlix /data/lib" never quietly converts
//   the current directory instead.
// - An argument that begins with "--" and is neither an option nor a run-time
//   switch is an error ("--" alone and "--qx" without its ":" included), so a
//   typo never quietly gives the other output form; so is any word that
//   begins with one "-" other than "-h" ("-" alone included).
// - Errors (exit code 2, the message and the usage on standard error):
//     an unknown option; an option given twice (even with the same value);
//     "--format" with a value other than wos or isi (an empty one included);
//     "--output" with an empty name; "--codepage" with anything but the digits
//     of a supported code page (the message lists them); the separate value of
//     "--format", "--output" or "--codepage" missing, or beginning with "--" or
//     "//" (write "--output=--x" for such a name); "--codepage" without
//     "--format=wos" or "--check" (the exact form converts no code page);
//     "--check" with "--format" or "--output" (the check writes no file);
//     two or more directory words; "--output=-" (standard output) without
//     "--format=wos" (the ISI form's console is standard output); an
//     "--output" name that ends with "/" (or "\\" on Windows): "is a
//     directory".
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
  std::string outputName = "isi.txt";  // as given ("-": standard output)
  bool outputGiven = false;
  std::optional<std::string> directory;  // the directory word, as given
  std::optional<int> codePage;           // --codepage, a supported number
  bool check = false;
  // Argument 0 and every run-time switch, in order.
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

// A usage error: exit code 2, "vorlix: " and the message, then the usage, on
// standard error.
CommandLine usageError(const std::string& message);

// The usage text (ends with a line break).
std::string usageText();
// The version line (ends with a line break).
std::string versionText();

// The message for standard output that cannot be written (os: the system's
// code, as the messages print it), for standard error:
// "vorlix: Write error: standard output (DOS Error 112)" and a line break.
std::string standardOutputError(int os);

}  // namespace vorlix

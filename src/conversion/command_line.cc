/*
 * Turns the argument list into either the options of a run or a request to exit with a text and an
 * exit code. parseCommandLine goes through the arguments once, left to right, and returns at the
 * first error or request for help or version. Rules that join several options are checked after
 * the loop, so their order on the command line does not matter. Nothing is printed here: the
 * caller gets the texts in out (code 0) or err (code 2).
 */
#include "conversion/command_line.h"

#include <string_view>

#include "base/code_pages.h"
#include "base/version.h"
#include "runtime/core/switches.h"

namespace vorlix {

namespace {

// Changes ASCII letters only, whatever the locale; other bytes stay as they are.
std::string lowerCase(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

enum class Option { None, Format, Output, CodePage, Check, Help, Version };

struct Known {
  std::string_view name;
  Option option;
  // When false, even "--check=" is refused as an unknown option.
  bool takesValue;
};

constexpr Known kOptions[] = {
    {"--format", Option::Format, true},     {"--output", Option::Output, true},
    {"--codepage", Option::CodePage, true}, {"--check", Option::Check, false},
    {"--help", Option::Help, false},        {"--version", Option::Version, false},
};

CommandLine failure(const std::string& message) { return usageError(message); }

// A name that can only be a directory's: it ends with a separator.
bool endsWithSeparator(const std::string& name) {
#ifdef _WIN32
  // Only Windows treats a backslash as a separator; elsewhere it can be part of a file name.
  if (!name.empty() && name.back() == '\\') return true;
#endif
  return !name.empty() && name.back() == '/';
}

// The usage's lines keep to an 80-column console (the last column left free).
constexpr size_t kUsageWidth = 79;

CommandLine exitWith(std::string out) {
  CommandLine r;
  r.action = CommandLine::Action::Exit;
  r.exitCode = 0;
  r.out = std::move(out);
  return r;
}

// The words of `list` ("437, 737, ...") on lines of at most kUsageWidth
// columns, each begun with `indent`.
std::string wrapped(const std::string& list, const std::string& indent) {
  std::string out, line = indent;
  size_t at = 0;
  while (at < list.size()) {
    size_t end = list.find(' ', at);
    if (end == std::string::npos) end = list.size();
    const std::string word = list.substr(at, end - at);
    // The first test keeps a word longer than the line from leaving an empty line before it. The 1
    // is the blank between words: a line of 74 columns still takes a word of 4 (79 in all) but not
    // one of 5.
    if (line.size() > indent.size() && line.size() + 1 + word.size() > kUsageWidth) {
      out += line + "\n";
      line = indent;
    }
    if (line.size() > indent.size()) line += ' ';
    line += word;
    at = end + 1;
  }
  return out + line + "\n";
}

}  // namespace

CommandLine usageError(const std::string& message) {
  CommandLine r;
  r.action = CommandLine::Action::Exit;
  r.exitCode = 2;
  r.err = "vorlix: " + message + "\n" + usageText();
  return r;
}

std::string usageText() {
  std::string u =
      "Usage: vorlix [--format=isi] [--output=FILE] [//SWITCH ...] [DIR]\n"
      "       vorlix --format=wos [--output=FILE] [--codepage=N] [//SWITCH ...] [DIR]\n"
      "       vorlix --check [--codepage=N] [//SWITCH ...] [DIR]\n"
      "       vorlix -h | --help | --version\n"
      "Converts core.dbf, au.dbf, cs.dbf and cr.dbf of DIR (by default the current\n"
      "directory) into isi.txt there.\n"
      "  --format=isi   the ISI tagged form, byte for byte as always (the default)\n"
      "  --format=wos   the Web of Science plain-text export form, in UTF-8\n"
      "  --output=FILE  write FILE instead of isi.txt, the name as given; - is\n"
      "                 standard output (with --format=wos)\n"
      "  --codepage=N   read every table in code page N (--format=wos, --check):\n";
  // The 17 blanks match the column where the descriptions above begin.
  u += wrapped(supportedCodePageList(), std::string(17, ' '));
  u += "  --check        report what a conversion would leave out; writes no file\n"
       "  -h, --help     this text\n"
       "  --version      the version of the program\n"
       "Run-time switches begin with // (//STDERR, //GT:NUL, //NOALERT, ...).\n";
  return u;
}

std::string versionText() {
  std::string v = std::string("vorlix ") + kVersion;
  if (kCommit[0] != '\0') v += std::string(" (commit ") + kCommit + ")";
  return v + "\n";
}

std::string standardOutputError(int os) {
  return "vorlix: Write error: standard output (DOS Error " + std::to_string(os) + ")\n";
}

CommandLine parseCommandLine(const std::vector<std::string>& args) {
  CommandLine result;
  CommandLineOptions& o = result.options;
  bool codePageGiven = false;
  // The first argument is passed on unexamined at the head of the run-time arguments; the loop
  // starts after it.
  if (!args.empty()) o.runtimeArgs.push_back(args[0]);

  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Tested before the rest because a switch such as //STDERR does not begin with a dash and
    // would otherwise be taken for the directory.
    if (Switches::isSwitch(arg)) {
      o.runtimeArgs.push_back(arg);
      continue;
    }
    if (arg == "-h") return exitWith(usageText());
    // A lone "-" is refused here too; in "--output -" it passes because the value is consumed
    // together with its option.
    if (arg.starts_with("-") && !arg.starts_with("--")) return failure("unknown option " + arg);
    if (!arg.starts_with("--")) {
      if (o.directory)
        return failure("one directory to convert, not \"" + *o.directory + "\" and \"" + arg +
                       "\"");
      o.directory = arg;
      continue;
    }
    std::string_view text(arg);
    size_t eq = text.find('=');
    // Without an "=" eq is npos, and substr then gives the whole argument. Only the first "="
    // divides: "--output=a=b" names the file a=b.
    std::string_view name = text.substr(0, eq);
    const Known* known = nullptr;
    for (const Known& k : kOptions)
      if (k.name == name) known = &k;
    if (!known || (!known->takesValue && eq != std::string_view::npos))
      return failure("unknown option " + arg);

    std::string value;
    if (known->takesValue) {
      if (eq != std::string_view::npos) {
        value = std::string(text.substr(eq + 1));
      } else {
        // The separate form takes the next argument, unless it is missing or
        // looks like an option or a switch: "--output --format=wos" is then an
        // error rather than a file named "--format=wos".
        if (i + 1 >= args.size() || args[i + 1].starts_with("--") || args[i + 1].starts_with("//"))
          return failure(std::string(name) + " needs a value");
        // Advancing i consumes the value, so the loop does not meet it again as a directory.
        value = args[++i];
      }
    }

    switch (known->option) {
      case Option::Format: {
        // A repeat is an error even with the same value; the last one does not win.
        if (o.formGiven) return failure("--format given twice");
        std::string v = lowerCase(value);
        if (v == "wos") {
          o.form = OutputForm::Export;
        } else if (v == "isi") {
          o.form = OutputForm::Exact;
        } else {
          return failure("--format takes wos or isi, not \"" + value + "\"");
        }
        o.formGiven = true;
        break;
      }
      case Option::Output:
        if (o.outputGiven) return failure("--output given twice");
        if (value.empty()) return failure("--output needs a file name");
        o.outputName = value;
        o.outputGiven = true;
        break;
      case Option::CodePage: {
        if (codePageGiven) return failure("--codepage given twice");
        std::optional<int> n = parseCodePageNumber(value);
        if (!n)
          return failure("code page \"" + value + "\" is not supported; the code pages are " +
                         supportedCodePageList());
        o.codePage = *n;
        codePageGiven = true;
        break;
      }
      case Option::Check:
        if (o.check) return failure("--check given twice");
        o.check = true;
        break;
      case Option::Help:
        // Arguments after this one are not looked at: "--help --bogus" prints the help, while
        // "--bogus --help" is an error.
        return exitWith(usageText());
      case Option::Version:
        return exitWith(versionText());
      case Option::None:
        break;
    }
  }

  // formGiven is tested rather than the form itself, so naming the default with --format=isi is
  // refused as well.
  if (o.check && (o.formGiven || o.outputGiven))
    return failure("--check writes no file and takes no --format or --output");
  if (o.outputGiven && o.outputName == "-" && o.form != OutputForm::Export)
    return failure("--output=- is for --format=wos (the ISI form's console is standard output)");
  // Only the spelling is judged; the file system is not asked, so an existing directory written
  // without a trailing separator gets past this test.
  if (o.outputGiven && endsWithSeparator(o.outputName))
    return failure("--output " + o.outputName + " is a directory");
  // "--codepage=850" alone fails, because the form is then still the default isi; together with
  // --check it passes.
  if (o.codePage && !o.check && o.form != OutputForm::Export)
    return failure(
        "--codepage is for --format=wos and --check; the ISI form copies bytes as stored");
  return result;
}

}  // namespace vorlix

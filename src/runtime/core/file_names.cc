/*
 * Splits and joins file names as plain text and turns a program's name into the form the file
 * system takes, without looking at the disk. fileSystemName first maps the configured separator to
 * a backslash, then splits, trims and changes case as the settings ask, and last maps backslashes
 * to slashes.
 */
#include "runtime/core/file_names.h"

#include "base/ascii.h"
#include "runtime/core/settings.h"

namespace vorlix {

namespace {

bool isSeparator(char c, char dirSeparator) {
  return c == '\\' || c == '/' || c == ':' || c == dirSeparator;
}

void changeCase(std::string& s, int mode) {
  if (mode == kCaseLower) s = asciiLower(std::move(s));
  if (mode == kCaseUpper) s = asciiUpper(std::move(s));
}

// The two ends differ: tabs and line ends are cut only in front, blanks at both ends. Text of
// nothing but these characters gives "".
std::string trimName(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\n\r");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(' ');
  return s.substr(a, b - a + 1);
}

}  // namespace

SplitName splitFileName(const std::string& path, char dirSeparator) {
  SplitName out;
  size_t dirEnd = 0;
  for (size_t i = 0; i < path.size(); ++i)
    if (isSeparator(path[i], dirSeparator)) dirEnd = i + 1;
  out.directory = path.substr(0, dirEnd);
  std::string rest = path.substr(dirEnd);
  size_t dot = rest.rfind('.');
  // A dot in first place starts no extension: ".cfg" is all name, while "a.b.c" splits into "a.b"
  // and ".c".
  if (dot != std::string::npos && dot > 0) {
    out.name = rest.substr(0, dot);
    out.extension = rest.substr(dot);
  } else {
    out.name = rest;
  }
  return out;
}

std::string joinFileName(const std::string& directory, const std::string& name, char dirSeparator) {
  if (directory.empty() || isSeparator(directory.back(), dirSeparator)) return directory + name;
  return directory + "\\" + name;
}

std::string fileSystemName(const std::string& name, const Settings& settings) {
  char sep = settings.dirSeparator();
  std::string n = name;
  for (char& c : n)
    if (c == sep) c = '\\';
  bool trim = settings.logical(kTrimFileName);
  int fileCase = static_cast<int>(settings.number(kFileCase));
  int dirCase = static_cast<int>(settings.number(kDirCase));
  if (trim || fileCase != kCaseMixed || dirCase != kCaseMixed) {
    SplitName parts = splitFileName(n, '\\');
    if (trim) {
      // Name and extension are trimmed apart, so "AB .DBF" becomes "AB.DBF". Blanks just after the
      // dot stay, since the extension begins with the dot.
      parts.name = trimName(parts.name);
      parts.extension = trimName(parts.extension);
    }
    changeCase(parts.name, fileCase);
    changeCase(parts.extension, fileCase);
    changeCase(parts.directory, dirCase);
    n = parts.directory + parts.name + parts.extension;
  }
  // "\" separates directories in the names the program forms; the file
  // system of this machine separates them with "/".
  for (char& c : n)
    if (c == '\\') c = '/';
  return n;
}

}  // namespace vorlix

// File names as the program forms them: splitting into directory, name part
// and extension, joining a directory and a name, and the conversions of the
// DIRSEPARATOR, TRIMFILENAME, FILECASE and DIRCASE settings that every name
// handed to the file system undergoes.
#pragma once

#include <string>

namespace vorlix {

class Settings;

struct SplitName {
  std::string directory;  // up to and including the last "\", "/", ":" or DIRSEPARATOR
  std::string name;       // the name part
  std::string extension;  // from the last dot of the name part (not its first character)
};

SplitName splitFileName(const std::string& path, char dirSeparator);
// Joins with "\" unless the directory is empty or already ends in a separator.
std::string joinFileName(const std::string& directory, const std::string& name, char dirSeparator);
// The conversions before a name reaches the file system. "\" is this program's
// directory separator in names; on POSIX it becomes "/".
std::string fileSystemName(const std::string& name, const Settings& settings);

}  // namespace vorlix

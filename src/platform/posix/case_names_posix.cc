#include "platform/posix/case_names_posix.h"

#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>

#include <algorithm>
#include <string_view>

#include "base/ascii.h"

namespace vorlix {

CaseLookup lookUpAnyCase(const std::string& path) {
  CaseLookup result;
  struct stat st;
  if (path.empty() || lstat(path.c_str(), &st) == 0 || errno != ENOENT) return result;
  const size_t slash = path.find_last_of('/');
  const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string_view name = std::string_view(path).substr(directory.size());
  if (name.empty()) return result;
  DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
  if (dir == nullptr) return result;
  std::vector<std::string> found;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view entryName = entry->d_name;
    if (entryName == "." || entryName == "..") continue;
    if (equalsIgnoringCase(entryName, name)) found.emplace_back(entryName);
  }
  closedir(dir);
  if (found.size() == 1) {
    result.match = CaseMatch::Variant;
    result.path = directory + found.front();
  } else if (found.size() > 1) {
    std::sort(found.begin(), found.end());
    result.match = CaseMatch::Ambiguous;
    result.names = std::move(found);
  }
  return result;
}

}  // namespace vorlix

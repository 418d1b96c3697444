// The places of the command line on POSIX: stat(2) through the letter-case
// lookup of the file layer, chdir(2), getcwd(3).
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/file_places.h"
#include "platform/posix/case_names_posix.h"

namespace vorlix {

namespace {

// Fills st for path or, when that name is missing, for the one entry that differs from it only in
// letter case. Several such entries give false, so the callers treat the name as missing instead
// of picking one.
bool statAnyCase(const std::string& path, struct stat& st) {
  CaseLookup found = lookUpAnyCase(path);
  if (found.match == CaseMatch::Ambiguous) return false;
  return stat((found.match == CaseMatch::Variant ? found.path : path).c_str(), &st) == 0;
}

}  // namespace

PlaceKind placeKind(const std::string& path) {
  struct stat st;
  if (path.empty() || !statAnyCase(path, st)) return PlaceKind::Missing;
  if (S_ISDIR(st.st_mode)) return PlaceKind::Directory;
  if (S_ISREG(st.st_mode)) return PlaceKind::File;
  return PlaceKind::Device;
}

// Device and inode together tell files apart, so a symbolic link and its target give equal ids. On
// false, id is left as it was.
bool fileIdentity(const std::string& path, FileIdentity& id) {
  struct stat st;
  if (path.empty() || !statAnyCase(path, st)) return false;
  id.volume = static_cast<uint64_t>(st.st_dev);
  id.file = static_cast<uint64_t>(st.st_ino);
  return true;
}

bool changeDirectory(const std::string& path) { return chdir(path.c_str()) == 0; }

std::string currentDirectory() {
  std::string buf(PATH_MAX, '\0');
  if (getcwd(buf.data(), buf.size()) == nullptr) return "";
  // getcwd ends the path with a null; without this cut the string would keep its full PATH_MAX
  // length.
  buf.resize(buf.find('\0'));
  return buf;
}

bool isAbsolutePath(const std::string& path) { return !path.empty() && path[0] == '/'; }

int openNullOutput() { return open("/dev/null", O_WRONLY | O_CLOEXEC | O_NOCTTY); }

}  // namespace vorlix

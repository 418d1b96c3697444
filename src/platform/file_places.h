// The places the command line names, looked at before anything is opened:
// the directory to convert, what the output name is, whether two names are
// one file. The implementations are platform/posix/file_places_posix.cc and
// platform/windows/file_places_windows.cc.
//
// Contract:
// - Names follow symbolic links, and have no letter case as in the file
//   layer (file_layer.h): on POSIX a missing name stands for the one entry of
//   its directory that differs from it only in letter case.
// - Nothing here opens a file for reading or writing, locks it or changes it.
#pragma once

#include <cstdint>
#include <string>

namespace vorlix {

enum class PlaceKind {
  Missing,    // nothing of that name (or it cannot be looked at)
  Directory,  // a directory
  File,       // a regular file
  Device,     // anything else: a device, a FIFO, a socket
};

PlaceKind placeKind(const std::string& path);

// The identity of the file a name leads to: the same two numbers for two
// names of one file (links of either kind, other letter case), as the system
// counts them (device and inode; volume and file index).
struct FileIdentity {
  uint64_t volume = 0, file = 0;
  bool operator==(const FileIdentity&) const = default;
};
// False when the name leads to no file.
bool fileIdentity(const std::string& path, FileIdentity& id);

// Makes `path` the current directory; false when it cannot be.
bool changeDirectory(const std::string& path);
// The current directory, "" when it cannot be had.
std::string currentDirectory();
// Whether a name is complete without the current directory ("/x"; on
// Windows "C:\x", "\\server\x" and "\x").
bool isAbsolutePath(const std::string& path);
// A descriptor that writes into the null device, -1 when there is none.
int openNullOutput();

}  // namespace vorlix

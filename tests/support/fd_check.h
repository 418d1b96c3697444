// Checks that a run left nothing behind: no open file descriptor, no lock on
// a table, and every input file byte for byte as it was.
//
// Inputs are all the files of a database directory except the ones a run
// writes (isi.txt and the log qx_out.log), so memo files are included.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace vorlix::testing {

// The number of file descriptors this process has open.
int openDescriptorCount();

// True when another open file description holds a lock on the file: an
// exclusive lock of our own cannot be taken.
bool fileLocked(const std::string& path);

// Holds a file as another program would, until release or destruction: a
// lock over the whole file on POSIX, an open that shares nothing on Windows.
// Programs started meanwhile do not inherit it. held() is false when the
// file could not be held.
class FileHold {
 public:
  explicit FileHold(const std::string& path);
  ~FileHold() { release(); }
  FileHold(const FileHold&) = delete;
  FileHold& operator=(const FileHold&) = delete;
  bool held() const { return handle_ != -1; }
  void release();

 private:
  long long handle_ = -1;  // the descriptor, or the handle's value
};

// The bytes of every input file in `dir`, by file name.
using FileSnapshot = std::map<std::string, std::string>;
FileSnapshot snapshotInputs(const std::string& dir);

// Which inputs of `before` that are still in `dir` have changed or are
// locked: one line per problem, "" when there is none.
std::string inputProblems(const std::string& dir, const FileSnapshot& before);

}  // namespace vorlix::testing

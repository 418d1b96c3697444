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

// The bytes of every input file in `dir`, by file name.
using FileSnapshot = std::map<std::string, std::string>;
FileSnapshot snapshotInputs(const std::string& dir);

// Which inputs of `before` that are still in `dir` have changed or are
// locked: one line per problem, "" when there is none.
std::string inputProblems(const std::string& dir, const FileSnapshot& before);

}  // namespace vorlix::testing

// The operating-system codes of file_layer.h for errno values, shared by the
// POSIX implementations of platform/ (files, the export file's replace).
#pragma once

namespace vorlix {

// The code of an errno value; one the messages do not know is passed through
// as 10000 + errno.
int osCodeFromErrno(int err);

}  // namespace vorlix

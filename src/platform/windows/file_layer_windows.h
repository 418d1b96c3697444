// The file layer on Windows: FileSystem and File over CreateFileW.
//
// - Sharing is the share mode of the open: Exclusive shares nothing,
//   DenyWrite lets others read, Shared lets others read and write. A second
//   opener that does not fit finds the file in use (32), as the system says.
// - Every error is the system's own code from GetLastError (2 file not
//   found, 3 path not found, 5 access denied, 32 sharing violation, ...).
// - A file this user may read but not write (the read-only attribute, an ACL,
//   write-protected media) opens for reading only when the caller allows it.
//   Such an open lets other readers in but keeps every writer out, whatever
//   the sharing asked for: the same as the read lock the POSIX layer takes.
// - Reads and writes name their 64-bit offset in the call (OVERLAPPED), so a
//   read never moves the write position.
// - Names are UTF-8 and are converted to UTF-16 (see widePath).
// - A file's descriptor() is its handle, which mapFileReadOnly maps.
#pragma once

#include <string>

#include "platform/file_layer.h"

namespace vorlix {

// The UTF-16 form of a file name for the system calls. A name that is valid
// UTF-8 is read as UTF-8. A name that is not (bytes from a table, or from a
// program that speaks the ANSI code page) is read as a whole in the ANSI code
// page, which is what a narrow Windows call (CreateFileA) would make of the
// same bytes. "/" becomes "\". Returns false for a name with a NUL byte in
// it: the system would see a shorter name and open another file.
bool widePath(const std::string& name, std::wstring& wide);

// The real file system of this machine.
FileSystem& windowsFileSystem();

}  // namespace vorlix

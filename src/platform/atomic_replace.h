// The system calls behind a file that is written under a temporary name and
// then replaces another file in one step: hold the file to be replaced,
// create a new file exclusively, write, close, replace, remove.
//
// Contract:
// - Every call reports failure as the operating-system codes the program
//   speaks (2, 3, 5, 32, 112 ...; see the file layer), 0 on success.
// - holdTarget accepts a file exactly where creating the output file of the
//   ISI form would: a missing file is fine (nothing is held); a directory, a
//   device or other file that is not a regular file, a file without any write
//   permission (the read-only attribute) or one this user may not write is
//   refused with 5; a file that another program holds locked is refused
//   with 32. An accepted existing file stays locked against other lockers until
//   releaseTarget. Opening it never blocks (a FIFO included).
// - createNew makes a file that did not exist (kExists when the name is
//   taken; nothing is ever opened or truncated then), for writing, with the
//   permission bits of `like` when that is a held file, and holds it from
//   the moment it has its name: no other process can take it (POSIX: the
//   file layer's whole-file lock; Windows: an open that lets no other opener
//   read or write it), so removeIfUnheld leaves it alone. A name that another
//   process took hold of first, between the create and the lock, counts as
//   taken (kExists).
// - keepHeld(file) gives a handle that keeps `file` held after `file` itself
//   has been closed, until it is let go with releaseTarget: the file stays
//   held from its close to its replace (POSIX: a second descriptor of the
//   same open file, which keeps its lock; Windows: a second handle of it).
// - listDirectory gives the names of the entries of a directory ("" for the
//   current one), false when it cannot be read.
// - removeIfUnheld removes a regular file that no process holds, and nothing
//   else: a file held as createNew holds it, a symbolic link, a directory or
//   a file this user may not open for writing is left alone. True when the
//   file was removed.
// - randomBits gives bits that another process, also one with the same
//   process id (every run of a container is process 1), is unlikely to get:
//   the system's random source where there is one.
// - writeAll writes all `size` bytes or reports the failure; `written` counts
//   the bytes that did reach the file either way, so a later call may go on
//   from there.
// - replace puts `from` in the place of `to` in one step: a reader of `to`
//   sees the old file or the new one, never a part. On POSIX this is rename(2);
//   on Windows MoveFileExW with MOVEFILE_REPLACE_EXISTING, after the held
//   handle of `to` is released (the kept handle of `from` lets it move).
// - Names have no letter case, as in the file layer: on POSIX, when `to` is
//   missing and one file's name differs from it only in letter case, that
//   file is the one holdTarget holds and replace replaces (the new file gets
//   the name `to`, the old one is removed).
// - openDirect opens a name that is a device, a FIFO or another file that is
//   neither a regular file nor a directory, for writing into directly (no
//   truncation, no lock; a FIFO waits for its reader): 0, or the system's
//   code. For a name that is missing, a regular file or a directory it
//   opens nothing and returns kNotDirect.
// - standardOutput is the process's standard output, for writing into
//   directly; it is never closed by the caller.
// - dropCache is a hint about a held file that is to be replaced: the system
//   may free its cached pages now (POSIX: posix_fadvise DONTNEED), so that
//   replacing it does not free them on the way. startWriteback is a hint
//   about a file being written: the system may start writing those bytes to
//   the disk now (POSIX: sync_file_range), as it would when the file replaces
//   another (ext4 writes out a file renamed over another at the rename).
//   Nothing in either file changes; by default neither does anything.
// - removeFileNow is async-signal-safe (POSIX: unlink) and may be called from a
//   signal handler or a console control handler.
//
// The POSIX implementation is platform/posix/atomic_replace_posix.cc; tests
// give a fake to inject failures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vorlix {

// A file of the system: a descriptor on POSIX, a HANDLE on Windows.
using NativeFile = intptr_t;
constexpr NativeFile kNoFile = -1;

class ReplaceFileSystem {
 public:
  // The name given to createNew exists already (the system's "file exists").
  static constexpr int kExists = 80;
  // The name given to openDirect is not written into directly.
  static constexpr int kNotDirect = -1;

  virtual ~ReplaceFileSystem() = default;
  virtual int holdTarget(const std::string& path, NativeFile& held) = 0;
  virtual void releaseTarget(NativeFile held) = 0;
  virtual void dropCache(NativeFile /*held*/) {}
  virtual void startWriteback(NativeFile /*file*/, uint64_t /*offset*/, uint64_t /*length*/) {}
  virtual int createNew(const std::string& path, NativeFile like, NativeFile& created) = 0;
  virtual NativeFile keepHeld(NativeFile file) = 0;
  virtual int writeAll(NativeFile file, const char* data, size_t size, size_t& written) = 0;
  virtual int close(NativeFile file) = 0;
  virtual int replace(const std::string& from, const std::string& to) = 0;
  virtual void remove(const std::string& path) = 0;
  virtual int openDirect(const std::string& /*path*/, NativeFile& file) {
    file = kNoFile;
    return kNotDirect;
  }
  virtual NativeFile standardOutput() { return kNoFile; }
  virtual unsigned long processId() = 0;
  virtual uint64_t randomBits() = 0;
  virtual bool listDirectory(const std::string& dir, std::vector<std::string>& names) = 0;
  virtual bool removeIfUnheld(const std::string& path) = 0;
};

// The system's implementation.
ReplaceFileSystem& systemReplaceFileSystem();

// Removes the file of this name; async-signal-safe, nothing reported.
void removeFileNow(const char* path) noexcept;

}  // namespace vorlix

// The file layer: every file the program touches goes through this
// interface, so that the logic above it can be tested against a fake that
// injects faults (tests/support/fake_file_system.h). The implementations sit
// beside each other: platform/posix/file_layer_posix.cc and
// platform/windows/windows_file_system.cc; systemFileSystem() is the one the
// program is built with.
//
// What every implementation guarantees:
// - Errors are the operating-system codes the messages print (kOsFileNotFound
//   and the others below). They are the codes of the Windows file API: the
//   Windows layer passes the system's own codes through unchanged, the POSIX
//   layer maps errno to them in one place.
// - An exclusive open keeps every other opener out, a DenyWrite open every
//   writer; a file that another program holds that way is in use (kOsInUse)
//   for us, once it has stayed held for about a second (open and create try
//   again meanwhile, in_use_retry.h). On POSIX both kinds of whole-file lock
//   are taken (an open-file-description lock and flock(2)), so a program
//   using either kind meets ours.
// - A file this user may read but not write opens read-only when the caller
//   allows it (readOnlyFallback).
// - create never empties a file that another program holds.
// - On POSIX no descriptor of a file opened here is ever 0, 1 or 2.
// - Names have no letter case, as on the system the program was made for:
//   Windows has none of its own; on POSIX a name that is missing stands for
//   the one entry of its directory that differs from it only in ASCII letter
//   case (CORE.DBF for core.dbf; see platform/posix/case_names_posix.h). The
//   name as given always wins; two or more such entries and none of the
//   name itself make the name missing (kOsFileNotFound), and caseVariants
//   names them. The callers keep the name they asked for in their messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vorlix {

// The operating-system codes of file failures, as the messages print them
// ("(DOS Error 2)").
constexpr int kOsFileNotFound = 2;
constexpr int kOsPathNotFound = 3;
constexpr int kOsTooManyFiles = 4;
constexpr int kOsAccessDenied = 5;
constexpr int kOsWriteFault = 29;
constexpr int kOsReadFault = 30;
constexpr int kOsInUse = 32;
constexpr int kOsDiskFull = 112;
constexpr int kOsNameTooLong = 206;

enum class Access { ReadWrite, ReadOnly };
enum class Sharing {
  Exclusive,  // no other opener may read or write
  DenyWrite,  // others may read, not write
  Shared,     // others may read and write
};

class File {
 public:
  virtual ~File() = default;
  // Reads up to n bytes at offset; returns the count read (short at the end of
  // the file). On an error returns the bytes read so far and sets *osError.
  virtual size_t readAt(uint64_t offset, void* buf, size_t n, int* osError) = 0;
  // Writes all n bytes at the current position (the end for an appending file);
  // returns false on failure or a short write.
  virtual bool write(const void* buf, size_t n) = 0;
  // The same, telling what happened: 0, or the system's code of the failure
  // (112 for a full disk or a file size limit); `written` counts the bytes
  // that reached the file either way, so that a later call can go on with
  // the rest.
  virtual int writeAll(const void* buf, size_t n, size_t& written) {
    const bool ok = write(buf, n);
    written = ok ? n : 0;
    return ok ? 0 : kOsWriteFault;
  }
  // Moves the write position.
  virtual bool seek(uint64_t offset) = 0;
  // The current size of the file, or -1 with *osError set.
  virtual int64_t size(int* osError) = 0;
  // True when the file was opened read-only because it could not be opened for writing.
  virtual bool readOnlyFallback() const { return false; }
  // The open file descriptor underneath, or -1 when there is none to map.
  virtual int descriptor() const { return -1; }
  // Hints for the read ahead of a file that cannot change (see read_ahead.h);
  // a file without one ignores them.
  // The n bytes at offset if they are at hand without reading, else nullptr.
  virtual const uint8_t* peek(uint64_t /*offset*/, size_t /*n*/) { return nullptr; }
  // A read of about n bytes at offset is likely soon.
  virtual void prefetch(uint64_t /*offset*/, size_t /*n*/) {}
  // The n bytes at offset where the file's read-only mapping holds them, for
  // a caller that reads them in place; nullptr when the file is not mapped or
  // they lie outside the mapping. The pointer stays valid while the file is
  // open and nothing reads it otherwise (a read may give the mapping up); the
  // bytes are the file's unless a page of the mapping was found cut short
  // meanwhile (see mappedReadBreaks in read_ahead.h).
  virtual const uint8_t* mappedBytes(uint64_t /*offset*/, size_t /*n*/) { return nullptr; }
  // Whether prefetch does anything.
  virtual bool prefetches() const { return false; }
  // The caller is done with the n bytes at offset for now: a mapped file
  // gives the pages wholly inside them back to the system (see releasePages
  // in memory_map.h). Nothing a read gives changes.
  virtual void release(uint64_t /*offset*/, size_t /*n*/) {}
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens an existing file. With Access::ReadWrite and `allowReadOnlyFallback`,
  // a file this user may read but not write is opened for reading only (with a
  // read lock when exclusive). Returns nullptr and sets osError on failure.
  virtual std::unique_ptr<File> open(const std::string& path, Access access, Sharing sharing,
                                     bool allowReadOnlyFallback, int& osError) = 0;
  // Creates a file for reading and writing with no sharing, replacing an old
  // one. The file is locked before it is truncated, so a file that another
  // program holds is left untouched (osError 32). The file gets the name as
  // given: an old file whose name differs only in letter case is replaced by
  // it (removed first, where it could be erased; else the create fails as
  // for that file).
  virtual std::unique_ptr<File> create(const std::string& path, int& osError) = 0;
  // Opens a file that is not a regular file or a directory (a device, a
  // FIFO) to write into directly: nothing is truncated or locked, a FIFO
  // waits for its reader. Returns nullptr with osError 5 for a name that is a
  // regular file, a directory or missing, or the system's code.
  virtual std::unique_ptr<File> openDevice(const std::string& /*path*/, int& osError) {
    osError = kOsAccessDenied;
    return nullptr;
  }
  // True when the name is present and is neither a directory nor a device.
  virtual bool exists(const std::string& path) = 0;
  // Deletes a file; false when it does not exist, may not be written or is
  // held by another program. A symbolic link is removed itself, wherever it
  // leads (also nowhere); its target is never touched.
  virtual bool erase(const std::string& path) = 0;
  // When `path` is missing because two or more entries of its directory
  // differ from it only in letter case: their names, sorted; else none.
  virtual std::vector<std::string> caseVariants(const std::string& /*path*/) { return {}; }
};

// The real file system of the machine the program is built for.
FileSystem& systemFileSystem();

// The POSIX implementation by its name, for the tests of the real disk
// (POSIX builds only).
FileSystem& posixFileSystem();

}  // namespace vorlix

// The file layer over POSIX descriptors: pread at 64-bit offsets, whole-file
// locks of both kinds, errno mapped to the codes of file_layer.h.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "platform/exit_cleanup.h"
#include "platform/file_layer.h"
#include "platform/in_use_retry.h"
#include "platform/posix/case_names_posix.h"
#include "platform/posix/os_codes_posix.h"
#include "platform/write_fully.h"

namespace vorlix {

namespace {

// ENOENT for a missing directory on the way is "path not found" (3), not
// "file not found" (2): the messages tell the two apart.
int openErrorCode(const std::string& path, int err) {
  if (err != ENOENT) return osCodeFromErrno(err);
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return kOsFileNotFound;
  struct stat st;
  std::string dir = path.substr(0, slash);
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kOsPathNotFound;
  return kOsFileNotFound;
}

// Locks the whole file with both kinds of whole-file lock, a record lock over
// all of it and a flock(2) lock, which the system keeps apart: a file that
// another program holds with either kind is in use for us, and one we hold is
// in use for a program that asks for either kind. False when another program
// holds a conflicting lock. Both locks belong to the open file and go with its
// last descriptor.
bool lockWhole(int fd, bool exclusive) {
  bool recordLocked = false;
#ifdef F_OFD_SETLK
  struct flock fl = {};
  fl.l_type = exclusive ? F_WRLCK : F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;
  if (fcntl(fd, F_OFD_SETLK, &fl) == 0)
    recordLocked = true;
  else if (errno != EINVAL)
    return false;
#endif
  if (flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) return true;
  // A file system without flock(2) locks has the record lock alone.
  return recordLocked && errno != EWOULDBLOCK && errno != EINTR;
}

// lockWhole, tried again while another program holds the file (see
// in_use_retry.h): 0, or kOsInUse once it has held it for about a second.
int lockWholeSoon(int fd, bool exclusive) {
  return retryWhileInUse([&] { return lockWhole(fd, exclusive) ? 0 : kOsInUse; });
}

// The descriptors of the files this process holds locked, for the ways out
// of the process that do not close them (a signal that ends it, a fault, an
// unrecoverable error): the system lets go of a file's locks only when its
// last reference goes, and a process of several threads that a signal ends
// with files mapped may keep those for a moment after it has been waited
// for, so that a program started right after it would find the files in use.
// The exit cleanup takes the locks off first. Lock-free: the cleanup runs in
// signal handlers. A descriptor leaves the table before it is closed, so the
// cleanup never meets a number that has been given to another file.
// A slot holds the descriptor plus one; 0 is an empty slot.
constexpr int kMaxHeld = 64;
std::atomic<int> gHeld[kMaxHeld];
std::atomic<bool> gHeldCleanup{false};

void unlockHeldFilesNow() noexcept {
  for (std::atomic<int>& slot : gHeld) {
    const int fd = slot.load() - 1;
    if (fd < 0) continue;
#ifdef F_OFD_SETLK
    struct flock fl = {};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    fcntl(fd, F_OFD_SETLK, &fl);
#endif
    flock(fd, LOCK_UN);
  }
}

// The slot of a locked descriptor, or -1 when the table is full (the file is
// then let go of at the end as before).
int holdNoted(int fd) {
  if (!gHeldCleanup.exchange(true)) addExitCleanup(unlockHeldFilesNow);
  for (int i = 0; i < kMaxHeld; ++i) {
    int empty = 0;
    if (gHeld[i].compare_exchange_strong(empty, fd + 1)) return i;
  }
  return -1;
}

void holdEnded(int slot) {
  if (slot >= 0) gHeld[slot].store(0);
}

// A file the program opens never takes the place of a standard descriptor
// (0, 1 or 2) that the caller closed: console output or a message written
// there would go into it. Such a descriptor is moved above them and the low
// one closed again.
int aboveStandard(int fd) {
  if (fd < 0 || fd > 2) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  int err = errno;
  close(fd);
  errno = err;
  return moved;
}

// The name to open for `path`: a missing one may stand for the one entry of
// its directory that differs from it only in letter case. False when two or
// more do (the name is then missing).
bool nameToOpen(const std::string& path, std::string& actual) {
  CaseLookup found = lookUpAnyCase(path);
  if (found.match == CaseMatch::Ambiguous) return false;
  actual = found.match == CaseMatch::Variant ? found.path : path;
  return true;
}

// The read-only attribute: a file without any write permission bit is refused
// for writing, also to a user whose rights would let the write through.
bool readOnlyAttribute(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

class PosixFile : public File {
 public:
  // locked: the file holds its locks (see gHeld).
  PosixFile(int fd, bool fallback, bool locked = false)
      : fd_(fd), fallback_(fallback), held_(locked ? holdNoted(fd) : -1) {}
  ~PosixFile() override {
    holdEnded(held_);
    close(fd_);
  }
  int descriptor() const override { return fd_; }

  size_t readAt(uint64_t offset, void* buf, size_t n, int* osError) override {
    size_t done = 0;
    auto* p = static_cast<char*>(buf);
    while (done < n) {
      ssize_t got = pread(fd_, p + done, n - done, static_cast<off_t>(offset + done));
      if (got < 0) {
        if (errno == EINTR) continue;
        if (osError) *osError = osCodeFromErrno(errno);
        break;
      }
      if (got == 0) break;
      done += static_cast<size_t>(got);
    }
    return done;
  }

  bool write(const void* buf, size_t n) override { return writeFully(fd_, buf, n); }

  int writeAll(const void* buf, size_t n, size_t& written) override {
    written = 0;
    const char* p = static_cast<const char*>(buf);
    while (written < n) {
      ssize_t put = ::write(fd_, p + written, n - written);
      if (put < 0) {
        if (errno == EINTR) continue;
        // A device that fails a write is a write fault, not the read fault
        // that EIO means elsewhere.
        return errno == EIO ? kOsWriteFault : osCodeFromErrno(errno);
      }
      if (put == 0) return kOsDiskFull;
      written += static_cast<size_t>(put);
    }
    return 0;
  }

  bool seek(uint64_t offset) override {
    return lseek(fd_, static_cast<off_t>(offset), SEEK_SET) >= 0;
  }

  int64_t size(int* osError) override {
    struct stat st;
    if (fstat(fd_, &st) != 0) {
      if (osError) *osError = osCodeFromErrno(errno);
      return -1;
    }
    return st.st_size;
  }

  bool readOnlyFallback() const override { return fallback_; }

 private:
  int fd_;
  bool fallback_;
  int held_;  // the slot in gHeld, or -1
};

class PosixFileSystem : public FileSystem {
 public:
  std::unique_ptr<File> open(const std::string& asked, Access access, Sharing sharing,
                             bool allowReadOnlyFallback, int& osError) override {
    osError = 0;
    std::string path;
    if (!nameToOpen(asked, path)) {
      osError = kOsFileNotFound;
      return nullptr;
    }
    bool writable = access == Access::ReadWrite;
    int fd =
        aboveStandard(::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY));
    bool fallback = false;
    if (fd >= 0 && writable && readOnlyAttribute(fd)) {
      close(fd);
      fd = -1;
      errno = EACCES;
    }
    if (fd < 0 && writable && allowReadOnlyFallback &&
        (errno == EACCES || errno == EPERM || errno == EROFS)) {
      fd = aboveStandard(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
      fallback = fd >= 0;
      writable = false;
    }
    if (fd < 0) {
      osError = openErrorCode(path, errno);
      return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
      close(fd);
      osError = kOsAccessDenied;
      return nullptr;
    }
    const bool locks = sharing != Sharing::Shared && S_ISREG(st.st_mode);
    if (locks) {
      // A read-only descriptor can only take a read lock; it still keeps every
      // writer and exclusive opener out.
      bool exclusive = writable && sharing == Sharing::Exclusive;
      if (lockWholeSoon(fd, exclusive) != 0) {
        close(fd);
        osError = kOsInUse;
        return nullptr;
      }
    }
    return std::make_unique<PosixFile>(fd, fallback, locks);
  }

  std::unique_ptr<File> create(const std::string& path, int& osError) override {
    osError = 0;
    // The file gets the name asked for; an old one in other letters goes
    // first, where it could be erased, so the directory never holds both.
    CaseLookup old = lookUpAnyCase(path);
    if (old.match == CaseMatch::Variant && (osError = removeFile(old.path)) != 0) return nullptr;
    // What is not a regular file is no output file, and is not opened at all:
    // an open for writing would let a FIFO's waiting reader in, and the close
    // after it would end its input.
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      osError = kOsAccessDenied;
      return nullptr;
    }
    int fd = aboveStandard(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666));
    if (fd < 0) {
      osError = openErrorCode(path, errno);
      return nullptr;
    }
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(fd);
      osError = kOsAccessDenied;
      return nullptr;
    }
    if (readOnlyAttribute(fd)) {
      close(fd);
      osError = kOsAccessDenied;
      return nullptr;
    }
    if (lockWholeSoon(fd, true) != 0) {
      close(fd);
      osError = kOsInUse;
      return nullptr;
    }
    // An empty file (a new one, the usual case) is left as it is: truncating
    // it changes nothing but makes some file systems write it out on close.
    // Its size is asked again now that nobody else may write it.
    if ((fstat(fd, &st) != 0 || st.st_size != 0) && ftruncate(fd, 0) != 0) {
      osError = osCodeFromErrno(errno);
      close(fd);
      return nullptr;
    }
    return std::make_unique<PosixFile>(fd, false, true);
  }

  std::unique_ptr<File> openDevice(const std::string& asked, int& osError) override {
    osError = kOsAccessDenied;
    std::string path;
    struct stat st;
    if (!nameToOpen(asked, path) || stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode) ||
        S_ISDIR(st.st_mode))
      return nullptr;
    int fd = aboveStandard(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
    if (fd < 0) {
      osError = osCodeFromErrno(errno);
      return nullptr;
    }
    osError = 0;
    return std::make_unique<PosixFile>(fd, false);
  }

  bool exists(const std::string& asked) override {
    std::string path;
    struct stat st;
    return nameToOpen(asked, path) && stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) &&
           !S_ISCHR(st.st_mode) && !S_ISBLK(st.st_mode);
  }

  bool erase(const std::string& asked) override {
    std::string path;
    return nameToOpen(asked, path) && removeFile(path) == 0;
  }

  std::vector<std::string> caseVariants(const std::string& path) override {
    CaseLookup found = lookUpAnyCase(path);
    return found.match == CaseMatch::Ambiguous ? found.names : std::vector<std::string>{};
  }

 private:
  // Deletes the file of exactly this name: 0, or the code of the refusal.
  static int removeFile(const std::string& path) {
    // A symbolic link is a name of its own: erasing it removes the link,
    // whether it leads to a file or nowhere, and never touches its target.
    struct stat link;
    if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
      return unlink(path.c_str()) == 0 ? 0 : osCodeFromErrno(errno);
    // A device or a FIFO is never erased, nor opened (see create).
    if (lstat(path.c_str(), &link) == 0 && !S_ISREG(link.st_mode)) return kOsAccessDenied;
    // Only a file we could open for writing and lock is deleted, as on the
    // platform where a held or read-only file cannot be erased.
    int fd = aboveStandard(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd < 0) return openErrorCode(path, errno);
    struct stat st;
    int code = 0;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || readOnlyAttribute(fd))
      code = kOsAccessDenied;
    else if (!lockWhole(fd, true))
      code = kOsInUse;
    else if (unlink(path.c_str()) != 0)
      code = osCodeFromErrno(errno);
    close(fd);
    return code;
  }
};

}  // namespace

FileSystem& posixFileSystem() {
  static PosixFileSystem fs;
  return fs;
}

FileSystem& systemFileSystem() { return posixFileSystem(); }

}  // namespace vorlix

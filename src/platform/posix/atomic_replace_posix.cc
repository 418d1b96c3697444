// POSIX implementation of platform/atomic_replace.h.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "platform/atomic_replace.h"
#include "platform/file_layer.h"
#include "platform/in_use_retry.h"
#include "platform/posix/case_names_posix.h"
#include "platform/posix/os_codes_posix.h"

namespace vorlix {

namespace {

// Locks the whole file for writing with both kinds of whole-file lock, as the
// file layer's exclusive opens do (file_layer_posix.cc): a record lock over
// all of it and a flock(2) lock. False when another program holds either
// kind, so another vorlix that holds the file is seen, and sees this one, and
// so is any program that uses one kind only.
bool lockWhole(int fd) {
  bool recordLocked = false;
#ifdef F_OFD_SETLK
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;
  if (fcntl(fd, F_OFD_SETLK, &fl) == 0)
    recordLocked = true;
  else if (errno != EINVAL)
    return false;
#endif
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
  // A file system without flock(2) locks has the record lock alone.
  return recordLocked && errno != EWOULDBLOCK && errno != EINTR;
}

int fdOf(NativeFile f) { return static_cast<int>(f); }

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

uint64_t mixBits(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

class PosixReplaceFileSystem : public ReplaceFileSystem {
 public:
  int holdTarget(const std::string& asked, NativeFile& held) override {
    held = kNoFile;
    // A file whose name differs only in letter case is the one replaced (see
    // replace).
    CaseLookup found = lookUpAnyCase(asked);
    const std::string& path = found.match == CaseMatch::Variant ? found.path : asked;
    // What is not a regular file is refused without an open: an open for
    // writing would let a FIFO's waiting reader in, and the close after it
    // would end its input.
    struct stat before;
    if (stat(path.c_str(), &before) == 0 && !S_ISREG(before.st_mode)) return kOsAccessDenied;
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
      if (errno == ENOENT) return 0;  // a missing directory is createNew's to report
      return osCodeFromErrno(errno);
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
      ::close(fd);
      return kOsAccessDenied;
    }
    // Held by another program: tried again for a moment (in_use_retry.h).
    if (retryWhileInUse([fd] { return lockWhole(fd) ? 0 : kOsInUse; }) != 0) {
      ::close(fd);
      return kOsInUse;
    }
    held = fd;
    return 0;
  }

  void releaseTarget(NativeFile held) override {
    if (held != kNoFile) ::close(fdOf(held));
  }

  void startWriteback(NativeFile file, uint64_t offset, uint64_t length) override {
#if defined(__linux__) && defined(SYNC_FILE_RANGE_WRITE)
    if (file != kNoFile)
      sync_file_range(fdOf(file), static_cast<off_t>(offset), static_cast<off_t>(length),
                      SYNC_FILE_RANGE_WRITE);
#else
    (void)file, (void)offset, (void)length;
#endif
  }

  void dropCache(NativeFile held) override {
#ifdef POSIX_FADV_DONTNEED
    if (held != kNoFile) posix_fadvise(fdOf(held), 0, 0, POSIX_FADV_DONTNEED);
#endif
  }

  int createNew(const std::string& path, NativeFile like, NativeFile& created) override {
    created = kNoFile;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
      if (errno == EEXIST) return kExists;
      // With O_CREAT a missing name can only be a missing directory.
      if (errno == ENOENT) return kOsPathNotFound;
      return osCodeFromErrno(errno);
    }
    // Held from now on. A cleaner of another run that opened the new name
    // first holds it and will remove it (or has removed it already, so that
    // the name is no longer this file): the name counts as taken.
    struct stat own, named;
    if (!lockWhole(fd) || fstat(fd, &own) != 0 || lstat(path.c_str(), &named) != 0 ||
        !sameFile(own, named)) {
      ::close(fd);
      return kExists;
    }
    struct stat st;
    if (like != kNoFile && fstat(fdOf(like), &st) == 0) fchmod(fd, st.st_mode & 0777);
    created = fd;
    return 0;
  }

  NativeFile keepHeld(NativeFile file) override {
    // The lock belongs to the open file, which lives as long as any
    // descriptor of it: closing `file` still reports what close reports.
    const int kept = fcntl(fdOf(file), F_DUPFD_CLOEXEC, 3);
    return kept < 0 ? kNoFile : kept;
  }

  int writeAll(NativeFile file, const char* data, size_t size, size_t& written) override {
    written = 0;
    while (written < size) {
      ssize_t put = ::write(fdOf(file), data + written, size - written);
      if (put < 0) {
        if (errno == EINTR) continue;
        return osCodeFromErrno(errno);
      }
      if (put == 0) return kOsDiskFull;
      written += static_cast<size_t>(put);
    }
    return 0;
  }

  int close(NativeFile file) override {
    // Linux closes the descriptor also when close is interrupted.
    if (::close(fdOf(file)) != 0 && errno != EINTR) return osCodeFromErrno(errno);
    return 0;
  }

  int replace(const std::string& from, const std::string& to) override {
    // The new file takes the name asked for; an old one whose name differs
    // only in letter case goes, so that the directory never holds both.
    CaseLookup old = lookUpAnyCase(to);
    if (::rename(from.c_str(), to.c_str()) != 0) return osCodeFromErrno(errno);
    if (old.match == CaseMatch::Variant) ::unlink(old.path.c_str());
    return 0;
  }

  void remove(const std::string& path) override { ::unlink(path.c_str()); }

  int openDirect(const std::string& asked, NativeFile& file) override {
    file = kNoFile;
    CaseLookup found = lookUpAnyCase(asked);
    const std::string& path = found.match == CaseMatch::Variant ? found.path : asked;
    struct stat st;
    if (found.match == CaseMatch::Ambiguous || stat(path.c_str(), &st) != 0 ||
        S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))
      return kNotDirect;
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return osCodeFromErrno(errno);
    file = fd;
    return 0;
  }

  NativeFile standardOutput() override { return 1; }

  unsigned long processId() override { return static_cast<unsigned long>(getpid()); }

  uint64_t randomBits() override {
    uint64_t bits = 0;
    if (getentropy(&bits, sizeof bits) == 0) return bits;
    // No random source: the time, the process and a count, mixed.
    static std::atomic<uint64_t> gRandomFallbackCount{0};
    struct timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    return mixBits(static_cast<uint64_t>(now.tv_sec) * 1000000007ull ^
                   static_cast<uint64_t>(now.tv_nsec) ^ uint64_t{processId()} << 40 ^
                   gRandomFallbackCount.fetch_add(1) << 20);
  }

  bool listDirectory(const std::string& dir, std::vector<std::string>& names) override {
    names.clear();
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return false;
    while (struct dirent* e = readdir(d)) names.emplace_back(e->d_name);
    closedir(d);
    return true;
  }

  bool removeIfUnheld(const std::string& path) override {
    // Nothing but a regular file is ever opened here (a device could act on
    // an open).
    struct stat before;
    if (lstat(path.c_str(), &before) != 0 || !S_ISREG(before.st_mode)) return false;
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) return false;
    // Only while this process holds it, and only the file it holds: the name
    // is unlinked while nobody else can take the file.
    struct stat own, named;
    const bool removed = fstat(fd, &own) == 0 && S_ISREG(own.st_mode) && lockWhole(fd) &&
                         lstat(path.c_str(), &named) == 0 && sameFile(own, named) &&
                         ::unlink(path.c_str()) == 0;
    ::close(fd);
    return removed;
  }
};

}  // namespace

ReplaceFileSystem& systemReplaceFileSystem() {
  static PosixReplaceFileSystem fs;
  return fs;
}

void removeFileNow(const char* path) noexcept {
  int saved = errno;  // the interrupted code may be about to read it
  ::unlink(path);
  errno = saved;
}

}  // namespace vorlix

// FakeFileSystem: the file system of the unit tests and the fuzz targets,
// with faults injected where a test asks for them.
//
// Its files are byte strings held in memory, by the names they are opened
// with, unless it is made over a directory of the real disk: then they are
// that directory's files, opened through the real file system (locks,
// read-only files, other programs' changes as they are), for the tests that
// need them. Either way a test may
//   - inject faults into the reads, sizes, writes and creations of files it
//     names (Fault): what a read gets depends only on where it reaches in the
//     file, not on how the reader cuts its reads, so a fault means the same
//     under any buffering between the reader and the file;
//   - see what reached each file: reads, bytes asked, size requests and
//     every write as a piece (Activity);
//   - count the files handed out and not yet closed.
// Files handed out give no descriptor, so nothing maps them past the faults.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_layer.h"

namespace vorlix::testing {

// One fault of one file, named as the program names it ("core.dbf"). A read
// fault harms the reads that reach into [at, end).
struct Fault {
  enum Kind {
    ShortRead,    // a harmed read returns only the bytes before `at`, without error
    ReadError,    // a harmed read returns the bytes before `at` and the error `os`
    Truncate,     // the file seems to end at `at`: reads stop there, and so says its size
    SizeError,    // asking for the size fails with `os`
    DiskFull,     // writes stop after `at` bytes; the write that crosses it is partial
    WriteError,   // writes fail without writing anything
    CreateError,  // creating the file fails with `os`
  };
  Kind kind;
  std::string file;
  uint64_t at = 0;
  uint64_t end = UINT64_MAX;
  int os = kOsReadFault;
  int skip = 0;    // operations it would harm that pass unharmed first
  int times = -1;  // how many it harms after those; -1: all
  // Gone once the error it caused has been shown (recover): by the time the
  // user answers Retry the disk has recovered.
  bool transient = false;
  // Armed only once the tables are open (armLate, or the creation of
  // isi.txt): "between the open and a read".
  bool late = false;
};

class FakeFileSystem : public FileSystem {
 public:
  // Files in memory.
  FakeFileSystem();
  // The files of the directory `root` of the real disk; a name that does
  // not begin with "/" is taken from there.
  explicit FakeFileSystem(std::string root, std::vector<Fault> faults = {});
  ~FakeFileSystem() override;

  // Files in memory: puts a file (rewriting one of that name in place, so
  // that a file open already reads the new bytes), says whether one is there,
  // gives its bytes ("" when there is none). Over a directory they act on its
  // files.
  void put(const std::string& name, std::string bytes);
  bool has(const std::string& name) const;
  std::string bytes(const std::string& name) const;
  // In memory: every file opens for reading only, as on a read-only medium.
  void setReadOnly(bool on) { readOnly_ = on; }
  // In memory: a write that would make a file larger than this fails (for
  // the fuzz targets, whose runaway writers are cut off).
  void setMaxFileSize(uint64_t bytes) { maxFileSize_ = bytes; }

  void addFault(Fault fault);
  // The tables are open: the late faults start.
  void armLate() { lateArmed_ = true; }
  // An error has been shown: the transient faults are over.
  void recover();

  // What reached a file of this name, over all its opens.
  struct Activity {
    int reads = 0;
    uint64_t bytesAsked = 0;
    int sizeRequests = 0;
    std::vector<std::string> writes;  // every successful write, as written
  };
  const Activity& activity(const std::string& name) const;
  void forgetActivity();
  // Files handed out and not yet closed.
  int openFiles() const { return open_; }

  std::unique_ptr<File> open(const std::string& path, Access access, Sharing sharing,
                             bool allowReadOnlyFallback, int& osError) override;
  std::unique_ptr<File> create(const std::string& path, int& osError) override;
  bool exists(const std::string& path) override;
  bool erase(const std::string& path) override;

 private:
  class FakeFile;
  class MemoryFile;
  struct Armed {
    Fault fault;
    int met = 0;  // operations it applied to
    bool gone = false;
  };

  bool onDisk() const { return !root_.empty(); }
  std::string diskName(const std::string& path) const;
  bool active(const Armed& a) const;
  // Whether this operation is harmed, counting it.
  bool harms(Armed& a);
  std::unique_ptr<File> wrap(const std::string& name, std::unique_ptr<File> inner);

  std::string root_;  // "" in memory
  std::map<std::string, std::shared_ptr<std::string>> files_;
  std::map<std::string, Activity> activity_;
  std::vector<Armed> faults_;
  bool lateArmed_ = false;
  bool readOnly_ = false;
  uint64_t maxFileSize_ = UINT64_MAX;
  int open_ = 0;
};

}  // namespace vorlix::testing

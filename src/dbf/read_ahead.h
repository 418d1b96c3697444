// Read-ahead for files that cannot change while they are open: tables and
// their memo files opened exclusively. A read is served from a buffer of the
// bytes that followed an earlier read, instead of one system call per record.
//
// What a caller sees is exactly what the file underneath would give: the same
// bytes (the buffer is a copy of the file, which nobody else may write while
// the exclusive lock is held), the same counts at the end of the file and the
// same error codes (any read the buffer cannot satisfy in full is passed to
// the file underneath as it was asked), and the same size, which is asked of
// the file only once. Writes go straight through and drop the buffer and the
// size.
//
// The buffer adapts to the access pattern: a read that continues where the
// buffer ends doubles the next refill, up to kMaxWindow. Any other read is a
// jump, and its refill is sized by the runs that followed the jumps before
// (one and a half times their typical length, a power of two from
// kJumpWindow to kMaxWindow; kMinWindow before the first run has been seen).
// A table read from front to back is thus read in 1 MiB pieces, while a jump
// to a record followed by a few neighbours costs one read of about what the
// run takes. Memory: at most kMaxWindow bytes per open file.
//
// Mapped reads. While the file system's mapped reads are on
// (setMappedReads; off at construction), a file that gives its descriptor
// is also mapped, and a jump with the short run after it (up
// to kMappedRun bytes, each read smaller than that) is copied from the
// mapping, without a system call. Sequential passes and large reads keep to
// the buffer. The files of one ReadAheadFileSystem are mapped only while
// their sizes together stay within a limit, so that every page jumps may land
// on can stay mapped: where the tables are larger than that, reading them
// through a mapping would mean giving pages back and faulting them in again,
// which costs what a read does. Lowering the limit below what is mapped
// unmaps every file.
//
// A mapped file cut short by another program makes a read of a page past its
// new end fault. The fault handler asks recoverMappedReadFault first: the
// page becomes a page of zeros, the mapping is marked broken, and the read
// that met it is made again from the file, which then reports what a read of
// the shortened file reports; the file is not mapped again. Mapped reads are
// therefore turned on only while a handler that asks is installed.
//
// Reads asked for ahead. A caller that knows where its next jumps will land
// says so with prefetch(); a mapped file then has the processor load those
// bytes, so that the jump finds them in its caches. Nothing is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_layer.h"

namespace vorlix {

class ReadAheadFile : public File {
 public:
  static constexpr size_t kJumpWindow = 256;
  static constexpr size_t kMinWindow = 2 * 1024;
  static constexpr size_t kMaxWindow = 1024 * 1024;

  static constexpr size_t kMappedRun = 64 * 1024;

  // The mappings of a set of files: the limit and what is mapped.
  struct MappedPages {
    bool allowed = false;
    size_t limit = 0;
    size_t mapped = 0;
    std::vector<ReadAheadFile*> files;
    void unmapAll();
  };

  explicit ReadAheadFile(std::unique_ptr<File> inner, MappedPages* pages = nullptr)
      : inner_(std::move(inner)), pages_(pages) {}
  ~ReadAheadFile() override;
  ReadAheadFile(const ReadAheadFile&) = delete;
  ReadAheadFile& operator=(const ReadAheadFile&) = delete;

  size_t readAt(uint64_t offset, void* buf, size_t n, int* osError) override;
  bool write(const void* buf, size_t n) override;
  int writeAll(const void* buf, size_t n, size_t& written) override;
  bool seek(uint64_t offset) override { return inner_->seek(offset); }
  // The size, asked of the file once: it cannot change while the file is
  // held, except by a write through this object.
  int64_t size(int* osError) override;
  bool readOnlyFallback() const override { return inner_->readOnlyFallback(); }
  int descriptor() const override { return inner_->descriptor(); }

  bool mapped() const { return map_ != nullptr; }
  const uint8_t* mappedBytes(uint64_t offset, size_t n) override;
  // The bytes if the buffer holds them.
  const uint8_t* peek(uint64_t offset, size_t n) override;
  // Mapped: asks the processor to load the bytes (at least n, as many as
  // the runs after jumps have typically read). Otherwise nothing.
  void prefetch(uint64_t offset, size_t n) override;
  bool prefetches() const override { return map_ != nullptr; }
  void release(uint64_t offset, size_t n) override;

 private:
  // Copies a read of a jump or a short run from the mapping; false when the
  // read is not one for the mapping, or the mapping broke under it.
  bool readMapped(uint64_t offset, void* buf, size_t n);
  bool map();
  void unmap();

  std::unique_ptr<File> inner_;
  std::vector<uint8_t> buffer_;
  uint64_t start_ = 0;  // file offset of buffer_[0]
  size_t length_ = 0;   // bytes of buffer_ that hold file content
  size_t window_ = kMinWindow;
  int64_t size_ = -1;  // the file's size once known
  // The run of reads since the last jump: where it began and how far it has
  // read; and the typical length of the runs before it.
  bool inRun_ = false;
  uint64_t runStart_ = 0;
  uint64_t runEnd_ = 0;
  bool runsSeen_ = false;
  size_t typicalRun_ = 0;
  size_t jumpWindow();

  MappedPages* pages_;
  bool mapTried_ = false;
  const uint8_t* map_ = nullptr;
  size_t mapLength_ = 0;
  int mapSlot_ = -1;        // entry in the table the fault handler reads
  bool mappedRun_ = false;  // the current run is read from the mapping
  bool mapBroken_ = false;  // a page was found cut short: the mapping is not read
};

// A FileSystem that gives every file opened without sharing a read-ahead
// buffer; shared opens, creations and the rest pass through unchanged.
class ReadAheadFileSystem : public FileSystem {
 public:
  static constexpr size_t kDefaultMappedLimit = 256u << 20;

  explicit ReadAheadFileSystem(FileSystem& inner) : inner_(inner) {
    pages_.limit = kDefaultMappedLimit;
  }

  // Whether files opened from now on may be mapped (see above). Only while
  // a handler of the fault that a read past a shortened file's end causes is
  // installed, and that handler calls recoverMappedReadFault.
  void setMappedReads(bool on);
  // The bytes its files may have mapped together (see above).
  void setMappedLimit(size_t bytes);
  size_t mappedLimit() const { return pages_.limit; }
  size_t mappedBytes() const { return pages_.mapped; }

  std::unique_ptr<File> open(const std::string& path, Access access, Sharing sharing,
                             bool allowReadOnlyFallback, int& osError) override;
  std::unique_ptr<File> create(const std::string& path, int& osError) override {
    return inner_.create(path, osError);
  }
  bool exists(const std::string& path) override { return inner_.exists(path); }
  bool erase(const std::string& path) override { return inner_.erase(path); }
  std::vector<std::string> caseVariants(const std::string& path) override {
    return inner_.caseVariants(path);
  }

 private:
  FileSystem& inner_;
  ReadAheadFile::MappedPages pages_;
};

// For the handler of SIGBUS: true when `address` lies in a mapping made here,
// whose page there has then been replaced by zeros and the mapping marked
// broken. Async-signal-safe.
bool recoverMappedReadFault(const void* address);

// How many pages of mappings have been found cut short and replaced by zeros
// so far: a caller that read bytes in place (File::mappedBytes) compares it
// before and after, and reads them again through the file when it grew.
uint64_t mappedReadBreaks();

}  // namespace vorlix

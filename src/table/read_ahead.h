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
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "table/file_layer.h"

namespace vorlix {

class ReadAheadFile : public File {
 public:
  static constexpr size_t kJumpWindow = 256;
  static constexpr size_t kMinWindow = 2 * 1024;
  static constexpr size_t kMaxWindow = 1024 * 1024;

  explicit ReadAheadFile(std::unique_ptr<File> inner) : inner_(std::move(inner)) {}

  size_t readAt(uint64_t offset, void* buf, size_t n, int* osError) override;
  bool write(const void* buf, size_t n) override;
  bool seek(uint64_t offset) override { return inner_->seek(offset); }
  // The size, asked of the file once: it cannot change while the file is
  // held, except by a write through this object.
  int64_t size(int* osError) override;
  bool readOnlyFallback() const override { return inner_->readOnlyFallback(); }

 private:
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
};

// A FileSystem that gives every file opened without sharing a read-ahead
// buffer; shared opens, creations and the rest pass through unchanged.
class ReadAheadFileSystem : public FileSystem {
 public:
  explicit ReadAheadFileSystem(FileSystem& inner) : inner_(inner) {}

  std::unique_ptr<File> open(const std::string& path, Access access, Sharing sharing,
                             bool allowReadOnlyFallback, int& osError) override;
  std::unique_ptr<File> create(const std::string& path, int& osError) override {
    return inner_.create(path, osError);
  }
  bool exists(const std::string& path) override { return inner_.exists(path); }
  bool erase(const std::string& path) override { return inner_.erase(path); }

 private:
  FileSystem& inner_;
};

}  // namespace vorlix

// MemoryFileSystem: a FileSystem whose files are byte strings in memory.
//
// The fuzz targets hand the readers their input through it, so no target ever
// touches the disk. Every file keeps its bytes for the life of the file
// system; `bytes(name)` shows what a run left in a file, which lets a target
// check that a table it only read is unchanged. Opens take no locks: a target
// runs one reader at a time.
#pragma once

#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "platform/file_layer.h"

namespace vorlix::fuzzing {

class MemoryFileSystem : public FileSystem {
 public:
  void put(const std::string& name, std::string bytes) {
    files_[name] = std::make_shared<std::string>(std::move(bytes));
  }
  bool has(const std::string& name) const { return files_.count(name) != 0; }
  // The file's bytes; "" when there is no such file.
  std::string bytes(const std::string& name) const {
    auto it = files_.find(name);
    return it == files_.end() ? std::string() : *it->second;
  }
  // Opens handed out and not yet closed.
  int openFiles() const { return open_; }

  std::unique_ptr<File> open(const std::string& path, Access access, Sharing,
                             bool allowReadOnlyFallback, int& osError) override {
    osError = 0;
    auto it = files_.find(path);
    if (it == files_.end()) {
      osError = kOsFileNotFound;
      return nullptr;
    }
    bool writable = access == Access::ReadWrite && !readOnly_;
    if (access == Access::ReadWrite && readOnly_ && !allowReadOnlyFallback) {
      osError = kOsAccessDenied;
      return nullptr;
    }
    return std::make_unique<MemoryFile>(it->second, writable, open_);
  }

  std::unique_ptr<File> create(const std::string& path, int& osError) override {
    osError = 0;
    auto content = std::make_shared<std::string>();
    files_[path] = content;
    return std::make_unique<MemoryFile>(content, true, open_);
  }

  bool exists(const std::string& path) override { return has(path); }

  bool erase(const std::string& path) override { return files_.erase(path) != 0; }

  // Every file opens for reading only, as on a read-only medium.
  void setReadOnly(bool v) { readOnly_ = v; }

 private:
  class MemoryFile : public File {
   public:
    MemoryFile(std::shared_ptr<std::string> content, bool writable, int& openCount)
        : content_(std::move(content)), writable_(writable), openCount_(openCount) {
      ++openCount_;
    }
    ~MemoryFile() override { --openCount_; }

    size_t readAt(uint64_t offset, void* buf, size_t n, int*) override {
      if (offset >= content_->size()) return 0;
      size_t got = std::min<uint64_t>(n, content_->size() - offset);
      if (got == 0) return 0;
      std::memcpy(buf, content_->data() + offset, got);
      return got;
    }
    bool write(const void* buf, size_t n) override {
      if (!writable_) return false;
      if (n == 0) return true;
      // Output files in a fuzz run stay small; a runaway writer is cut off.
      if (pos_ + n > kMaxFileSize) return false;
      if (content_->size() < pos_ + n) content_->resize(pos_ + n);
      std::memcpy(content_->data() + pos_, buf, n);
      pos_ += n;
      return true;
    }
    bool seek(uint64_t offset) override {
      pos_ = offset;
      return true;
    }
    int64_t size(int*) override { return static_cast<int64_t>(content_->size()); }

   private:
    static constexpr uint64_t kMaxFileSize = 1 << 20;
    std::shared_ptr<std::string> content_;
    bool writable_;
    int& openCount_;
    uint64_t pos_ = 0;
  };

  std::map<std::string, std::shared_ptr<std::string>> files_;
  int open_ = 0;
  bool readOnly_ = false;
};

}  // namespace vorlix::fuzzing

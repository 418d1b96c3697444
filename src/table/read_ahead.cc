#include "table/read_ahead.h"

#include <algorithm>
#include <cstring>

namespace vorlix {

size_t ReadAheadFile::readAt(uint64_t offset, void* buf, size_t n, int* osError) {
  if (n == 0) return inner_->readAt(offset, buf, n, osError);
  const uint64_t end = start_ + length_;
  if (offset >= start_ && offset <= end && n <= end - offset) {
    std::memcpy(buf, buffer_.data() + (offset - start_), n);
    return n;
  }
  // A read that carries on from the buffer's end (or from inside it) is part
  // of a sequential pass: read further ahead next time.
  bool sequential = length_ > 0 && offset >= start_ && offset <= end;
  window_ = sequential ? std::min(window_ * 2, kMaxWindow) : kMinWindow;
  if (n >= window_) {
    length_ = 0;
    return inner_->readAt(offset, buf, n, osError);
  }
  if (buffer_.size() < window_) buffer_.resize(window_);
  int error = 0;
  size_t got = inner_->readAt(offset, buffer_.data(), window_, &error);
  start_ = offset;
  length_ = got;
  if (got >= n) {
    std::memcpy(buf, buffer_.data(), n);
    return n;
  }
  // The end of the file or an error inside the request: let the file report
  // it for exactly the bytes that were asked for.
  length_ = 0;
  return inner_->readAt(offset, buf, n, osError);
}

bool ReadAheadFile::write(const void* buf, size_t n) {
  length_ = 0;
  size_ = -1;
  return inner_->write(buf, n);
}

int64_t ReadAheadFile::size(int* osError) {
  if (size_ < 0) size_ = inner_->size(osError);
  return size_;
}

std::unique_ptr<File> ReadAheadFileSystem::open(const std::string& path, Access access,
                                                Sharing sharing, bool allowReadOnlyFallback,
                                                int& osError) {
  std::unique_ptr<File> file = inner_.open(path, access, sharing, allowReadOnlyFallback, osError);
  if (!file || sharing == Sharing::Shared) return file;
  return std::make_unique<ReadAheadFile>(std::move(file));
}

}  // namespace vorlix

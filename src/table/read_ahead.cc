#include "table/read_ahead.h"

#include <algorithm>
#include <cstring>

namespace vorlix {

size_t ReadAheadFile::jumpWindow() {
  if (inRun_) {
    // The run that ends here: the first sets the typical length, later ones
    // move it a quarter of the way.
    const size_t run = static_cast<size_t>(std::min<uint64_t>(runEnd_ - runStart_, kMaxWindow));
    typicalRun_ = runsSeen_ ? (3 * typicalRun_ + run) / 4 : run;
    runsSeen_ = true;
  }
  if (!runsSeen_) return kMinWindow;
  const size_t want = typicalRun_ + typicalRun_ / 2;
  size_t window = kJumpWindow;
  while (window < want && window < kMaxWindow) window *= 2;
  return window;
}

size_t ReadAheadFile::readAt(uint64_t offset, void* buf, size_t n, int* osError) {
  if (n == 0) return inner_->readAt(offset, buf, n, osError);
  const uint64_t end = start_ + length_;
  if (offset >= start_ && offset <= end && n <= end - offset) {
    std::memcpy(buf, buffer_.data() + (offset - start_), n);
    runEnd_ = std::max(runEnd_, offset + n);
    return n;
  }
  // A read that carries on from the buffer's end (or from inside it) is part
  // of a sequential pass: read further ahead next time.
  bool sequential = length_ > 0 && offset >= start_ && offset <= end;
  if (sequential) {
    window_ = std::min(window_ * 2, kMaxWindow);
  } else {
    window_ = jumpWindow();
    inRun_ = true;
    runStart_ = runEnd_ = offset;
  }
  if (n >= window_) {
    // Larger than the buffer would be: straight through, and no run to learn from.
    length_ = 0;
    inRun_ = false;
    return inner_->readAt(offset, buf, n, osError);
  }
  if (buffer_.size() < window_) buffer_.resize(window_);
  int error = 0;
  size_t got = inner_->readAt(offset, buffer_.data(), window_, &error);
  start_ = offset;
  length_ = got;
  if (got >= n) {
    std::memcpy(buf, buffer_.data(), n);
    runEnd_ = std::max(runEnd_, offset + n);
    return n;
  }
  // The end of the file or an error inside the request: let the file report
  // it for exactly the bytes that were asked for.
  length_ = 0;
  inRun_ = false;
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

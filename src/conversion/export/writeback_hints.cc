#include "conversion/export/writeback_hints.h"

#include <exception>

#include "platform/quiet_thread.h"

namespace vorlix {

void WritebackHints::hand(NativeFile file, uint64_t offset, uint64_t length) {
  if (length == 0) return;
  if (ownThread_ && !thread_.joinable()) {
    stop_ = false;
    try {
      thread_ = startQuietThread([this] { work(); });
    } catch (const std::exception&) {
      // No thread to be had: the hints are given here.
    }
  }
  if (!thread_.joinable()) {
    fs_.startWriteback(file, offset, length);
    return;
  }
  {
    std::unique_lock<std::mutex> lock(mutex_);
    const bool continues = length_ != 0 && file == file_ && offset == offset_ + length_;
    if (continues) {
      length_ += length;
    } else {
      // Another range is waiting: the thread takes it first.
      wake_.wait(lock, [this] { return length_ == 0; });
      file_ = file;
      offset_ = offset;
      length_ = length;
    }
  }
  wake_.notify_all();
}

void WritebackHints::stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void WritebackHints::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || length_ != 0; });
    if (length_ != 0) {
      const NativeFile file = file_;
      const uint64_t offset = offset_, length = length_;
      length_ = 0;
      lock.unlock();
      wake_.notify_all();  // a hand() may wait for the room
      fs_.startWriteback(file, offset, length);
      lock.lock();
      continue;
    }
    return;  // stopped, and nothing waits
  }
}

}  // namespace vorlix

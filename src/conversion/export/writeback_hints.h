// WritebackHints: hands what has been written of a file to the system's
// writeback (ReplaceFileSystem::startWriteback) on a thread of its own, so
// that the thread writing the file does not wait while the system queues
// those pages (about 90 µs for each MiB here).
//
// Contract:
// - hand(file, offset, length) asks for that range of `file` to go to
//   writeback. With a thread of its own (ownThread, and the thread could be
//   started) the call only notes the range and returns; the thread hands
//   the ranges over in the order given, a range that continues the one
//   before it merged with it. Without one, hand() calls the file system
//   itself.
// - stop() returns once every range given has been handed over and the
//   thread has ended: after it no call of the file system runs, so the file
//   may be closed. hand() after stop() starts the thread again. The
//   destructor stops.
// - A hint changes nothing in the file; what the file system does with it
//   is not reported.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/atomic_replace.h"

namespace vorlix {

class WritebackHints {
 public:
  WritebackHints(ReplaceFileSystem& fs, bool ownThread) : fs_(fs), ownThread_(ownThread) {}
  ~WritebackHints() { stop(); }
  WritebackHints(const WritebackHints&) = delete;
  WritebackHints& operator=(const WritebackHints&) = delete;

  void hand(NativeFile file, uint64_t offset, uint64_t length);
  void stop();

 private:
  void work();

  ReplaceFileSystem& fs_;
  const bool ownThread_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  // The range waiting for the thread (length 0: none).
  NativeFile file_ = kNoFile;
  uint64_t offset_ = 0, length_ = 0;
  bool stop_ = false;
};

}  // namespace vorlix

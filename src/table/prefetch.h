// Reads made ahead of need by a thread of their own, for files that cannot
// change while they are open (see read_ahead.h). The thread reads a block
// with pread(2) into memory of its own; the reader takes the bytes if the
// block holds what it needs when it needs it, and reads the file itself
// otherwise. A block the thread could not read in full is simply not used,
// so every error is still met, and reported, by the reader's own read.
//
// One thread serves all the files of a ReadAheadFileSystem. It is started by
// the first block handed to it, sleeps while it has nothing to read, is woken
// once per batch of blocks (wake()) and is stopped and joined by the
// destructor. It blocks every signal, so that interrupts, the keyboard and
// the fault handler stay with the program's own thread, and it never touches
// a mapping.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

namespace vorlix {

struct PrefetchBlock {
  enum State : uint32_t {
    kFree,     // the reader's: neither asked for nor holding anything
    kPending,  // the thread's: asked for, not yet read
    kReady,    // the reader's: holds `got` bytes from `offset`
    kFailed,   // the reader's: could not be read in full
  };
  std::atomic<uint32_t> state{kFree};
  int fd = -1;
  uint64_t offset = 0;
  size_t length = 0;  // the bytes asked for
  size_t got = 0;     // the bytes read (kReady)
  std::vector<uint8_t> bytes;
};

class ReadPrefetcher {
 public:
  ReadPrefetcher() = default;
  ~ReadPrefetcher();
  ReadPrefetcher(const ReadPrefetcher&) = delete;
  ReadPrefetcher& operator=(const ReadPrefetcher&) = delete;

  // Hands over a block the caller has filled in (fd, offset, length, room in
  // `bytes`) and set to kPending. False when the queue is full or no thread
  // can be had: the block is then kFree again.
  bool submit(PrefetchBlock* block);
  // Starts the thread on what was submitted since the last wake.
  void wake();
  // Waits until the thread is done with `block` (it is not kPending).
  static void settle(PrefetchBlock& block);

  // Blocks handed over, and blocks the thread is done with (for tests and
  // diagnosis): equal when it has nothing left to read.
  uint64_t submitted() const { return tail_.load(std::memory_order_acquire); }
  uint64_t completed() const { return done_.load(std::memory_order_acquire); }

 private:
  void work();
  static void read(PrefetchBlock& block);

  static constexpr size_t kQueue = 256;
  PrefetchBlock* queue_[kQueue] = {};
  std::atomic<size_t> head_{0};  // the next block the thread takes
  std::atomic<size_t> tail_{0};  // where the next block goes
  std::atomic<uint32_t> wakes_{0};
  std::atomic<bool> sleeping_{false};
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> done_{0};
  bool woken_ = true;  // nothing submitted since the last wake
  bool started_ = false;
  bool unavailable_ = false;
  std::thread thread_;
};

}  // namespace vorlix

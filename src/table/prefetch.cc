/*
 * Reads file blocks on a background thread fed through a ring of pointers with one producer and
 * one consumer. submit stores a block and publishes it by advancing the tail, wake rouses the
 * thread if it sleeps, and work takes blocks from the head; the block's state then hands it back
 * to the submitter. The submitting side must stay on one thread, since tail_ and woken_ are
 * updated without a lock.
 */
#include "table/prefetch.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <system_error>

namespace vorlix {

ReadPrefetcher::~ReadPrefetcher() {
  if (!started_) return;
  stop_.store(true, std::memory_order_seq_cst);
  wakes_.fetch_add(1, std::memory_order_seq_cst);
  wakes_.notify_one();
  thread_.join();
}

bool ReadPrefetcher::submit(PrefetchBlock* block) {
  if (!started_ && !unavailable_) {
    // The thread inherits the signal mask it is created with: all blocked.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    try {
      thread_ = std::thread([this] { work(); });
      started_ = true;
    } catch (const std::system_error&) {
      unavailable_ = true;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
  const size_t tail = tail_.load(std::memory_order_relaxed);
  if (unavailable_ || tail - head_.load(std::memory_order_acquire) >= kQueue) {
    block->state.store(PrefetchBlock::kFree, std::memory_order_relaxed);
    return false;
  }
  queue_[tail % kQueue] = block;
  tail_.store(tail + 1, std::memory_order_seq_cst);
  woken_ = false;
  return true;
}

void ReadPrefetcher::wake() {
  if (woken_) return;
  woken_ = true;
  // The thread looks at the queue once more after saying it sleeps, so a
  // block submitted before this is never left waiting.
  if (sleeping_.load(std::memory_order_seq_cst)) {
    wakes_.fetch_add(1, std::memory_order_seq_cst);
    wakes_.notify_one();
  }
}

void ReadPrefetcher::settle(PrefetchBlock& block) {
  while (block.state.load(std::memory_order_acquire) == PrefetchBlock::kPending)
    std::this_thread::yield();
}

void ReadPrefetcher::read(PrefetchBlock& block) {
  size_t done = 0;
  bool ok = true;
  while (done < block.length) {
    ssize_t got = pread(block.fd, block.bytes.data() + done, block.length - done,
                        static_cast<off_t>(block.offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) ok = false;
    // Zero is the end of the file: what was read before it still makes the block ready, with got
    // below length.
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  block.got = done;
  // The last the thread does with the block: from here on it is the reader's.
  block.state.store(ok && done > 0 ? PrefetchBlock::kReady : PrefetchBlock::kFailed,
                    std::memory_order_release);
}

void ReadPrefetcher::work() {
  for (;;) {
    const size_t head = head_.load(std::memory_order_relaxed);
    if (head != tail_.load(std::memory_order_acquire)) {
      PrefetchBlock* block = queue_[head % kQueue];
      // Frees the queue place before the read; the block itself stays pending until its state is
      // stored.
      head_.store(head + 1, std::memory_order_release);
      // Blocks still queued at shutdown are failed unread, so the destructor does not wait for
      // their reads.
      if (stop_.load(std::memory_order_acquire))
        block->state.store(PrefetchBlock::kFailed, std::memory_order_release);
      else
        read(*block);
      done_.fetch_add(1, std::memory_order_release);
      continue;
    }
    if (stop_.load(std::memory_order_acquire)) return;
    // Taken before the last look at tail_ and stop_: a wake after that look changes wakes_, so the
    // wait returns at once instead of sleeping through it.
    const uint32_t seen = wakes_.load(std::memory_order_seq_cst);
    sleeping_.store(true, std::memory_order_seq_cst);
    if (head == tail_.load(std::memory_order_seq_cst) && !stop_.load(std::memory_order_seq_cst))
      wakes_.wait(seen, std::memory_order_seq_cst);
    sleeping_.store(false, std::memory_order_seq_cst);
  }
}

}  // namespace vorlix

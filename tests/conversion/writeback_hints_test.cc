// The writeback hints of a replace, given on a thread of their own or by the
// caller: every range reaches the file system once, in order, merged where
// one continues the other, and nothing reaches it after stop().
#include "conversion/export/writeback_hints.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

namespace vorlix {
namespace {

// Notes every hint with the thread that gave it; each takes a little while,
// as the system's does, so that hints wait and merge behind it.
class HintNotes : public ReplaceFileSystem {
 public:
  struct Hint {
    NativeFile file;
    uint64_t offset, length;
    std::thread::id thread;
  };

  void startWriteback(NativeFile file, uint64_t offset, uint64_t length) override {
    std::this_thread::sleep_for(std::chrono::microseconds(50));
    std::lock_guard<std::mutex> lock(mutex_);
    hints_.push_back(Hint{file, offset, length, std::this_thread::get_id()});
  }
  std::vector<Hint> hints() {
    std::lock_guard<std::mutex> lock(mutex_);
    return hints_;
  }

  // Nothing else is asked of it.
  int holdTarget(const std::string&, NativeFile&) override { return 5; }
  void releaseTarget(NativeFile) override {}
  int createNew(const std::string&, NativeFile, NativeFile&) override { return 5; }
  NativeFile keepHeld(NativeFile) override { return kNoFile; }
  int writeAll(NativeFile, const char*, size_t, size_t&) override { return 5; }
  int close(NativeFile) override { return 0; }
  int replace(const std::string&, const std::string&) override { return 5; }
  void remove(const std::string&) override {}
  unsigned long processId() override { return 1; }
  uint64_t randomBits() override { return 1; }
  bool listDirectory(const std::string&, std::vector<std::string>&) override { return false; }
  bool removeIfUnheld(const std::string&) override { return false; }

 private:
  std::mutex mutex_;
  std::vector<Hint> hints_;
};

TEST(WritebackHints, EveryRangeOnceInOrderAndNoneAfterStop) {
  for (bool ownThread : {true, false}) {
    SCOPED_TRACE(ownThread ? "on a thread of their own" : "by the caller");
    HintNotes fs;
    WritebackHints hints(fs, ownThread);
    // 200 ranges of one file one after another, then one of another file,
    // one of the first file that does not continue it, and an empty one.
    constexpr uint64_t kPiece = 4096 * 256;
    for (uint64_t i = 0; i < 200; ++i) hints.hand(3, i * kPiece, kPiece);
    hints.hand(4, 0, 4096);
    hints.hand(3, 300 * kPiece, 4096);
    hints.hand(3, 400 * kPiece, 0);
    hints.stop();
    const std::vector<HintNotes::Hint> given = fs.hints();
    ASSERT_GE(given.size(), 3u);
    uint64_t next = 0;
    size_t i = 0;
    for (; i < given.size() && given[i].file == 3 && given[i].offset < 300 * kPiece; ++i) {
      EXPECT_EQ(given[i].offset, next);
      next += given[i].length;
    }
    EXPECT_EQ(next, 200 * kPiece);
    ASSERT_EQ(given.size(), i + 2);
    EXPECT_EQ(std::tie(given[i].file, given[i].offset, given[i].length),
              std::make_tuple(NativeFile{4}, uint64_t{0}, uint64_t{4096}));
    EXPECT_EQ(std::tie(given[i + 1].file, given[i + 1].offset, given[i + 1].length),
              std::make_tuple(NativeFile{3}, 300 * kPiece, uint64_t{4096}));
    for (const HintNotes::Hint& h : given)
      EXPECT_EQ(h.thread == std::this_thread::get_id(), !ownThread);
    if (ownThread) {
      // Merged while the thread was busy.
      EXPECT_LT(given.size(), 202u);
    } else {
      EXPECT_EQ(given.size(), 202u);
    }
    // Stopped: nothing more comes; a hand() after it starts the thread again.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(fs.hints().size(), given.size());
    hints.hand(5, 0, 4096);
    hints.stop();
    ASSERT_EQ(fs.hints().size(), given.size() + 1);
    EXPECT_EQ(fs.hints().back().file, NativeFile{5});
  }
}

}  // namespace
}  // namespace vorlix

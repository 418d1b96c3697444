// The read-ahead buffer gives every read exactly what the file underneath
// gives for it (bytes, count at the end of the file, error code), whatever
// the pattern of reads; a front-to-back pass costs few reads of the file; the
// size is asked once; and only files opened without sharing get a buffer.
// Mapped, a real file gives the same, within the limit of what may be
// mapped, and also when another program cuts it short under the mapping.
#include "dbf/read_ahead.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "support/fake_file_system.h"
#include "support/files.h"
#include "support/program_run.h"

#ifdef _WIN32
#include "platform/windows/fault_hook_windows.h"
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace vorlix {
namespace {

using testing::FakeFileSystem;
using testing::Fault;

// A file in memory, in a test file system of its own, whose reads reaching
// into [failFrom, failTo) fail with kOsReadFault and the bytes before
// failFrom; the file system counts what reaches the file.
struct MemoryFile {
  explicit MemoryFile(std::string bytes, uint64_t failFrom = UINT64_MAX,
                      uint64_t failTo = UINT64_MAX) {
    fs.put("f", std::move(bytes));
    if (failFrom != UINT64_MAX) fs.addFault({Fault::ReadError, "f", failFrom, failTo});
  }
  std::unique_ptr<File> open() {
    int os = 0;
    return fs.open("f", Access::ReadWrite, Sharing::Exclusive, false, os);
  }
  const FakeFileSystem::Activity& seen() const { return fs.activity("f"); }
  FakeFileSystem fs;
};

std::string content(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
  return s;
}

// The pseudo-random numbers the read patterns are drawn from.
struct Lcg {
  uint64_t state;
  uint64_t next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return state >> 33;
  }
};

struct ReadResult {
  size_t count;
  int osError;
  std::string bytes;
  bool operator==(const ReadResult&) const = default;
};

ReadResult readFrom(File& f, uint64_t offset, size_t n) {
  std::string buf(n, '\x55');
  int os = -1;
  size_t got = f.readAt(offset, buf.data(), n, &os);
  buf.resize(std::min(got, n));
  return {got, os, buf};
}

TEST(ReadAhead, EveryReadGivesWhatTheFileGives) {
  const size_t size = 3 * ReadAheadFile::kMaxWindow + 777;
  struct Case {
    const char* name;
    uint64_t failFrom, failTo;
  };
  for (const Case& c :
       {Case{"sound file", UINT64_MAX, UINT64_MAX}, Case{"bad stretch", 1500000, 1500100},
        Case{"bad from the middle on", 2000000, UINT64_MAX}}) {
    SCOPED_TRACE(c.name);
    MemoryFile file(content(size), c.failFrom, c.failTo);
    std::unique_ptr<File> direct = file.open();
    ReadAheadFile buffered(file.open());
    Lcg random{42};
    auto next = [&] { return random.next(); };
    uint64_t offset = 0;
    for (int i = 0; i < 6000; ++i) {
      // Runs of records read front to back, jumps, reads across the end of
      // the file and past it, empty reads and reads larger than the window.
      size_t n = 1 + next() % 300;
      switch (next() % 10) {
        case 0:
          offset = next() % (size + 100);
          break;
        case 1:
          offset = size - next() % 400;
          break;
        case 2:
          n = 0;
          break;
        case 3:  // larger than the window, sometimes larger than the largest one
          n = next() % 8 == 0 ? ReadAheadFile::kMaxWindow + next() % 5000 : 3000 + next() % 9000;
          break;
        case 4:
          offset = next() % 4096;
          break;
        default:
          break;  // the next record
      }
      SCOPED_TRACE("read of " + std::to_string(n) + " at " + std::to_string(offset));
      ASSERT_EQ(readFrom(buffered, offset, n), readFrom(*direct, offset, n));
      offset += n;
    }
  }
}

TEST(ReadAhead, AFrontToBackPassReadsTheFileInLargePieces) {
  const size_t record = 129, records = 40000;
  MemoryFile file(content(record * records));
  ReadAheadFile buffered(file.open());
  std::string buf(record, '\0');
  for (size_t r = 0; r < records; ++r)
    ASSERT_EQ(buffered.readAt(r * record, buf.data(), record, nullptr), record);
  // Doubling up to the largest window: a handful of reads, not one per record.
  EXPECT_LT(file.seen().reads, 20);

  // A jump costs one small read, and the records right after it none.
  file.fs.forgetActivity();
  for (size_t r : {size_t{777}, size_t{30001}, size_t{12}}) {
    for (size_t k = 0; k < 6; ++k) buffered.readAt((r + k) * record, buf.data(), record, nullptr);
  }
  EXPECT_EQ(file.seen().reads, 3);
}

TEST(ReadAhead, AJumpReadsAboutWhatTheRunsAfterJumpsTake) {
  const size_t record = 100, records = 100000;
  MemoryFile file(content(record * records));
  ReadAheadFile buffered(file.open());
  std::string buf(record, '\0');
  Lcg random{7};
  auto jumpTo = [&] { return random.next() % (records - 100); };
  struct Case {
    size_t runLength;         // records read after each jump
    size_t largestReadAsked;  // bytes a jump reads once the runs are known
  };
  for (Case c : {Case{3, 512}, Case{1, 256}, Case{40, 8192}, Case{12, 2048}}) {
    SCOPED_TRACE(std::to_string(c.runLength) + " records after each jump");
    // Learning the new length takes a few runs.
    for (int i = 0; i < 20; ++i) {
      size_t at = jumpTo();
      for (size_t k = 0; k < c.runLength; ++k)
        buffered.readAt((at + k) * record, buf.data(), record, nullptr);
    }
    file.fs.forgetActivity();
    for (int i = 0; i < 50; ++i) {
      size_t at = jumpTo();
      for (size_t k = 0; k < c.runLength; ++k)
        ASSERT_EQ(buffered.readAt((at + k) * record, buf.data(), record, nullptr), record);
    }
    EXPECT_EQ(file.seen().reads, 50);  // one read per run
    EXPECT_LE(file.seen().bytesAsked, 50 * c.largestReadAsked);
  }
}

TEST(ReadAhead, TheSizeIsAskedOnceAndAWriteDropsWhatIsKnown) {
  MemoryFile memory("abc");
  ReadAheadFile file(memory.open());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(file.size(nullptr), 3);
  EXPECT_EQ(memory.seen().sizeRequests, 1);
  EXPECT_EQ(readFrom(file, 0, 5).bytes, "abc");
  ASSERT_TRUE(file.seek(3));
  ASSERT_TRUE(file.write("def", 3));
  EXPECT_EQ(readFrom(file, 0, 6).bytes, "abcdef");
  EXPECT_EQ(file.size(nullptr), 6);
}

// Mapped reads, on real files -------------------------------------------------

// A real file of known content, opened exclusively through a read-ahead file
// system with mapped reads on, and a handler of the fault of a read past the
// end of a mapping cut short (SIGBUS; on Windows a page that cannot be read
// in) that recovers it (what the program's fault handler does first).
class MappedReads : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testing::makeScratchDir("mapped");
#ifdef _WIN32
    FaultHook hook;
    hook.recover = recoverMappedReadFault;
    installFaultHook(hook);
#else
    struct sigaction sa = {};
    sa.sa_sigaction = [](int, siginfo_t* info, void*) {
      if (!recoverMappedReadFault(info->si_addr)) std::abort();
    };
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGBUS, &sa, &previous);
#endif
    fs.setMappedReads(true);
  }
  void TearDown() override {
#ifdef _WIN32
    removeFaultHook();
#else
    sigaction(SIGBUS, &previous, nullptr);
#endif
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  // Each open is of a file of its own (on Windows a file opened without
  // sharing cannot be written again while it is open).
  std::unique_ptr<File> open(ReadAheadFileSystem& fs, const std::string& bytes) {
    path = dir + "/table" + std::to_string(++opened) + ".dbf";
    testing::writeFile(path, bytes);
    int os = 0;
    auto f = fs.open(path, Access::ReadOnly, Sharing::Exclusive, false, os);
    EXPECT_TRUE(f) << os;
    return f;
  }
  // What a read of `bytes` as a file gives: the count and the bytes.
  static ReadResult expected(const std::string& bytes, uint64_t offset, size_t n) {
    size_t got = offset >= bytes.size() ? 0 : std::min<size_t>(n, bytes.size() - offset);
    return {got, -1, got ? bytes.substr(offset, got) : std::string()};
  }
  static ReadResult read(File& f, uint64_t offset, size_t n) {
    ReadResult r = readFrom(f, offset, n);
    r.osError = -1;  // the end of the file raises no error code: compared apart
    return r;
  }

  std::string dir, path;
  int opened = 0;
#ifndef _WIN32
  struct sigaction previous = {};
#endif
  ReadAheadFileSystem fs{posixFileSystem()};
};

TEST_F(MappedReads, EveryReadGivesWhatTheFileHolds) {
  const std::string bytes = content(700 * 1000 + 77);
  std::unique_ptr<File> f = open(fs, bytes);
  ASSERT_TRUE(f);
  Lcg random{99};
  auto next = [&] { return random.next(); };
  uint64_t offset = 0;
  for (int i = 0; i < 20000; ++i) {
    // Jumps with short runs (from the mapping), long runs (from the buffer),
    // large reads, reads across the end and past it.
    size_t n = 1 + next() % 400;
    switch (next() % 12) {
      case 0:
      case 1:
        offset = next() % (bytes.size() + 100);
        break;
      case 2:
        offset = bytes.size() - next() % 500;
        break;
      case 3:
        n = 60000 + next() % 200000;
        break;
      default:
        break;  // the next record
    }
    SCOPED_TRACE("read of " + std::to_string(n) + " at " + std::to_string(offset));
    ASSERT_EQ(read(*f, offset, n), expected(bytes, offset, n));
    offset += n;
  }
  // The reads took the mapping.
  EXPECT_EQ(fs.mappedBytes(), bytes.size());
  f.reset();
  EXPECT_EQ(fs.mappedBytes(), 0u);
}

#ifdef _WIN32
// On Windows an exclusive open shares the file with nobody: no other program
// can cut it short under the mapping (what it would read is tested above).
TEST_F(MappedReads, NoOtherProgramCanCutAMappedFileShort) {
  const std::string bytes = content(1 << 20);
  std::unique_ptr<File> f = open(fs, bytes);
  ASSERT_TRUE(f);
  ASSERT_EQ(read(*f, 512 * 1024, 300), expected(bytes, 512 * 1024, 300));
  ASSERT_EQ(fs.mappedBytes(), bytes.size());
  std::error_code refused;
  std::filesystem::resize_file(path, 8192, refused);
  EXPECT_TRUE(refused);
  EXPECT_EQ(read(*f, 600 * 1024, 300), expected(bytes, 600 * 1024, 300));
  EXPECT_EQ(fs.mappedBytes(), bytes.size());
}
#else
TEST_F(MappedReads, AFileCutShortUnderItsMappingReadsAsTheShorterFile) {
  const std::string bytes = content(1 << 20);
  std::unique_ptr<File> f = open(fs, bytes);
  ASSERT_TRUE(f);
  ASSERT_EQ(read(*f, 512 * 1024, 300), expected(bytes, 512 * 1024, 300));
  ASSERT_EQ(fs.mappedBytes(), bytes.size());
  // Another program, heeding no lock, cuts the file to 8 KiB.
  ASSERT_EQ(truncate(path.c_str(), 8192), 0);
  const std::string shorter = bytes.substr(0, 8192);
  EXPECT_EQ(read(*f, 600 * 1024, 300), expected(shorter, 600 * 1024, 300));
  EXPECT_EQ(fs.mappedBytes(), 0u);  // given up for good
  EXPECT_EQ(read(*f, 8000, 300), expected(shorter, 8000, 300));
  EXPECT_EQ(read(*f, 100, 300), expected(shorter, 100, 300));
}
#endif

TEST_F(MappedReads, FilesAreMappedOnlyWhileTheyFitTheLimit) {
  const std::string bytes = content(300 * 1000);
  fs.setMappedLimit(200 * 1000);
  std::unique_ptr<File> f = open(fs, bytes);
  ASSERT_TRUE(f);
  EXPECT_EQ(read(*f, 1000, 100), expected(bytes, 1000, 100));
  EXPECT_EQ(fs.mappedBytes(), 0u);

  fs.setMappedLimit(1 << 20);
  std::unique_ptr<File> g = open(fs, bytes);
  EXPECT_EQ(read(*g, 1000, 100), expected(bytes, 1000, 100));
  EXPECT_EQ(fs.mappedBytes(), bytes.size());
  // A lower limit unmaps what no longer fits; reads go on from the file.
  fs.setMappedLimit(100 * 1000);
  EXPECT_EQ(fs.mappedBytes(), 0u);
  EXPECT_EQ(read(*g, 250000, 100), expected(bytes, 250000, 100));
  // Without a handler that recovers, nothing is mapped.
  fs.setMappedReads(false);
  fs.setMappedLimit(1 << 20);
  std::unique_ptr<File> h = open(fs, bytes);
  EXPECT_EQ(read(*h, 1000, 100), expected(bytes, 1000, 100));
  EXPECT_EQ(fs.mappedBytes(), 0u);
}

#ifndef _WIN32
// A view large enough to lie on huge pages (where the system's cache holds
// the file in them) reads as the shorter file too once cut short, and what
// it read before, in place, stays readable.
TEST_F(MappedReads, ALargeFileCutShortReadsAsTheShorterFile) {
  const std::string bytes = content(6 << 20);
  std::unique_ptr<File> f = open(fs, bytes);
  ASSERT_TRUE(f);
  const uint8_t* in = f->mappedBytes(0, bytes.size());
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(in), bytes.size()), bytes);
  ASSERT_EQ(truncate(path.c_str(), 3 << 20), 0);
  const std::string shorter = bytes.substr(0, 3 << 20);
  EXPECT_EQ(read(*f, 5 << 20, 300), expected(shorter, 5 << 20, 300));
  EXPECT_EQ(read(*f, (3 << 20) - 100, 300), expected(shorter, (3 << 20) - 100, 300));
  EXPECT_EQ(read(*f, 100, 300), expected(shorter, 100, 300));
}
#endif

// Pages given back (File::release) change nothing a read gives, in place or
// through the file; a file that is not mapped ignores the hint.
TEST_F(MappedReads, PagesGivenBackReadTheSame) {
  const std::string bytes = content(600 * 1000 + 11);
  std::unique_ptr<File> f = open(fs, bytes);
  ASSERT_TRUE(f);
  ASSERT_EQ(read(*f, 4000, 300), expected(bytes, 4000, 300));
  const uint8_t* in = f->mappedBytes(0, bytes.size());
  ASSERT_NE(in, nullptr);
  f->release(1, 300 * 1000);
  f->release(500 * 1000, 1 << 20);  // past the end: as far as it goes
  f->release(bytes.size() + 5, 10);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(in), bytes.size()), bytes);
  for (uint64_t at : {uint64_t{0}, uint64_t{4096}, uint64_t{299999}, uint64_t{550000}})
    EXPECT_EQ(read(*f, at, 200), expected(bytes, at, 200)) << at;

  fs.setMappedReads(false);
  std::unique_ptr<File> g = open(fs, bytes);
  g->release(0, bytes.size());
  EXPECT_EQ(read(*g, 1000, 100), expected(bytes, 1000, 100));
}

// Opens hand out a buffered file exactly when nobody else may write the file.
TEST(ReadAhead, OnlyFilesNobodyElseMayWriteAreBuffered) {
  FakeFileSystem inner;
  inner.put("t.dbf", content(100000));
  ReadAheadFileSystem fs(inner);
  for (Sharing sharing : {Sharing::Exclusive, Sharing::DenyWrite, Sharing::Shared}) {
    inner.forgetActivity();
    int os = 0;
    std::unique_ptr<File> f = fs.open("t.dbf", Access::ReadWrite, sharing, true, os);
    char buf[10];
    for (int r = 0; r < 100; ++r) f->readAt(r * 10, buf, 10, nullptr);
    EXPECT_EQ(inner.activity("t.dbf").reads, sharing == Sharing::Shared ? 100 : 1);
  }
}

}  // namespace
}  // namespace vorlix

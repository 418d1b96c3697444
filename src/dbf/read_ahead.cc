#include "dbf/read_ahead.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/memory_map.h"

namespace vorlix {

// Mappings the fault handler may meet ----------------------------------------

namespace {

// What the handler of SIGBUS reads: plain atomics in a fixed table, so that it
// needs no lock and no allocation.
struct MapEntry {
  std::atomic<uintptr_t> start{0};  // 0: a free entry
  std::atomic<size_t> length{0};
  std::atomic<bool> broken{false};
};
constexpr int kMapEntries = 64;
MapEntry gMaps[kMapEntries];
std::atomic<size_t> gPageSize{4096};
std::atomic<uint64_t> gBreaks{0};

int registerMapping(const void* start, size_t length) {
  for (int i = 0; i < kMapEntries; ++i) {
    MapEntry& e = gMaps[i];
    if (e.start.load() != 0) continue;
    e.broken.store(false);
    e.length.store(length);
    e.start.store(reinterpret_cast<uintptr_t>(start));
    return i;
  }
  return -1;
}

void unregisterMapping(int slot) {
  if (slot >= 0) gMaps[slot].start.store(0);
}

}  // namespace

bool recoverMappedReadFault(const void* address) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(address);
  for (MapEntry& e : gMaps) {
    const uintptr_t start = e.start.load();
    if (start == 0 || at < start || at - start >= e.length.load()) continue;
    const char* page = static_cast<const char*>(address) - (at & (uintptr_t{gPageSize.load()} - 1));
    // Counted before the page turns to zeros: whoever reads the zeros sees the
    // count grown (mappedReadBreaks) once its reading is done.
    e.broken.store(true);
    gBreaks.fetch_add(1);
    return zeroPage(page, gPageSize.load());
  }
  return false;
}

uint64_t mappedReadBreaks() { return gBreaks.load(); }

// ReadAheadFile ---------------------------------------------------------------

ReadAheadFile::~ReadAheadFile() { unmap(); }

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

bool ReadAheadFile::map() {
  mapTried_ = true;
  if (!pages_ || !pages_->allowed) return false;
  const int fd = inner_->descriptor();
  int error = 0;
  const int64_t size = this->size(&error);
  if (fd < 0 || size <= 0) return false;
  const uint64_t length = static_cast<uint64_t>(size);
  if (length > pages_->limit || pages_->mapped + length > pages_->limit) return false;
  const uint8_t* p = mapFileReadOnly(fd, static_cast<size_t>(length));
  if (!p) return false;
  gPageSize.store(pageSize());
  mapSlot_ = registerMapping(p, static_cast<size_t>(length));
  if (mapSlot_ < 0) {
    unmapMemory(p, static_cast<size_t>(length));
    return false;
  }
  map_ = p;
  mapLength_ = static_cast<size_t>(length);
  pages_->mapped += mapLength_;
  pages_->files.push_back(this);
  return true;
}

void ReadAheadFile::unmap() {
  if (!map_) return;
  unregisterMapping(mapSlot_);
  unmapMemory(map_, mapLength_);
  if (pages_ && !mapBroken_) {
    pages_->mapped -= mapLength_;
    auto& files = pages_->files;
    files.erase(std::remove(files.begin(), files.end(), this), files.end());
  }
  map_ = nullptr;
  mapLength_ = 0;
  mapSlot_ = -1;
  mappedRun_ = false;
}

void ReadAheadFile::MappedPages::unmapAll() {
  std::vector<ReadAheadFile*> all = files;
  for (ReadAheadFile* f : all) f->unmap();
}

bool ReadAheadFile::readMapped(uint64_t offset, void* buf, size_t n) {
  if (!map_ && (mapTried_ || !map())) return false;
  if (mapBroken_) return false;
  if (n >= kMappedRun || offset > mapLength_ || n > mapLength_ - offset) return false;
  const bool carriesOn = inRun_ && offset == runEnd_;
  if (!carriesOn) {
    // A jump: a run of its own, read from the mapping.
    jumpWindow();
    inRun_ = true;
    mappedRun_ = true;
    runStart_ = offset;
  } else if (!mappedRun_ || offset + n - runStart_ > kMappedRun) {
    // A long run is a sequential pass: the buffer serves it from here on.
    mappedRun_ = false;
    return false;
  }
  std::memcpy(buf, map_ + offset, n);
  if (gMaps[mapSlot_].broken.load()) {
    // The file was cut short under the mapping: read from the file itself
    // from now on. The mapping no longer counts among the mapped files, but
    // stays until the file is closed, as a reader in place (mappedBytes) may
    // still be reading it.
    mapBroken_ = true;
    if (pages_) {
      pages_->mapped -= mapLength_;
      auto& files = pages_->files;
      files.erase(std::remove(files.begin(), files.end(), this), files.end());
    }
    inRun_ = false;
    return false;
  }
  runEnd_ = offset + n;
  return true;
}

size_t ReadAheadFile::readAt(uint64_t offset, void* buf, size_t n, int* osError) {
  if (n == 0) return inner_->readAt(offset, buf, n, osError);
  const uint64_t end = start_ + length_;
  if (offset >= start_ && offset <= end && n <= end - offset) {
    std::memcpy(buf, buffer_.data() + (offset - start_), n);
    runEnd_ = std::max(runEnd_, offset + n);
    return n;
  }
  if (pages_ && readMapped(offset, buf, n)) return n;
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

const uint8_t* ReadAheadFile::mappedBytes(uint64_t offset, size_t n) {
  if (!map_ && (mapTried_ || !map())) return nullptr;
  if (offset > mapLength_ || n > mapLength_ - offset || gMaps[mapSlot_].broken.load())
    return nullptr;
  return map_ + offset;
}

const uint8_t* ReadAheadFile::peek(uint64_t offset, size_t n) {
  if (offset >= start_ && offset - start_ <= length_ && n <= length_ - (offset - start_))
    return buffer_.data() + (offset - start_);
  return nullptr;
}

void ReadAheadFile::prefetch(uint64_t offset, size_t n) {
  if (!map_ || offset >= mapLength_) return;
  // As much as the runs after jumps have typically read.
  if (runsSeen_) n = std::max(n, typicalRun_);
  n = std::min<size_t>({n, mapLength_ - offset, 4096});
  for (size_t i = 0; i < n; i += 64) __builtin_prefetch(map_ + offset + i);
}

void ReadAheadFile::release(uint64_t offset, size_t n) {
  // From any thread, as mappedBytes: the mapping stays while the file is
  // open, and a page found cut short is seen in the fault handler's table.
  if (!map_ || offset >= mapLength_ || gMaps[mapSlot_].broken.load()) return;
  releasePages(map_ + offset, std::min<uint64_t>(n, mapLength_ - offset));
}

bool ReadAheadFile::write(const void* buf, size_t n) {
  length_ = 0;
  size_ = -1;
  // Written through this object, the file is no longer what was mapped.
  unmap();
  mapTried_ = true;
  return inner_->write(buf, n);
}

int ReadAheadFile::writeAll(const void* buf, size_t n, size_t& written) {
  length_ = 0;
  size_ = -1;
  unmap();
  mapTried_ = true;
  return inner_->writeAll(buf, n, written);
}

int64_t ReadAheadFile::size(int* osError) {
  if (size_ < 0) size_ = inner_->size(osError);
  return size_;
}

void ReadAheadFileSystem::setMappedReads(bool on) { pages_.allowed = on; }

void ReadAheadFileSystem::setMappedLimit(size_t bytes) {
  pages_.limit = bytes;
  if (pages_.mapped > pages_.limit) pages_.unmapAll();
}

std::unique_ptr<File> ReadAheadFileSystem::open(const std::string& path, Access access,
                                                Sharing sharing, bool allowReadOnlyFallback,
                                                int& osError) {
  std::unique_ptr<File> file = inner_.open(path, access, sharing, allowReadOnlyFallback, osError);
  if (!file || sharing == Sharing::Shared) return file;
  return std::make_unique<ReadAheadFile>(std::move(file), &pages_);
}

}  // namespace vorlix

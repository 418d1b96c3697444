#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "platform/memory_map.h"

namespace vorlix {

size_t pageSize() {
  long page = sysconf(_SC_PAGESIZE);
  return page > 0 ? static_cast<size_t>(page) : 4096;
}

namespace {

constexpr size_t kHugePage = size_t{2} << 20;

// A view of `length` bytes of the file at an address that is a multiple of
// kHugePage, or nullptr: address space of that length and one huge page
// more is reserved, the view put over it and the rest given back.
void* mapAligned(int descriptor, size_t length) {
  void* room = mmap(nullptr, length + kHugePage, PROT_NONE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (room == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(room);
  const uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
  void* p = mmap(reinterpret_cast<void*>(aligned), length, PROT_READ, MAP_SHARED | MAP_FIXED,
                 descriptor, 0);
  if (p == MAP_FAILED) {
    munmap(room, length + kHugePage);
    return nullptr;
  }
  const size_t page = pageSize();
  const uintptr_t end = aligned + ((length + page - 1) & ~(page - 1));
  if (aligned > start) munmap(room, aligned - start);
  if (start + length + kHugePage > end)
    munmap(reinterpret_cast<void*>(end), start + length + kHugePage - end);
  return p;
}

}  // namespace

// A large view lies on a huge-page boundary and asks for huge pages: where
// the system's cache holds the file in pages of that size (as it does after
// reading a file front to back), the view then maps 2 MiB at a time, so
// that reading it faults once per 2 MiB instead of once per few pages, and
// a jump into it misses the processor's address cache far less.
const uint8_t* mapFileReadOnly(int descriptor, size_t length) {
  void* p = nullptr;
  if (length >= kHugePage) p = mapAligned(descriptor, length);
  if (p) {
#ifdef MADV_HUGEPAGE
    madvise(p, length, MADV_HUGEPAGE);  // a hint: without it the view works the same
#endif
    return static_cast<const uint8_t*>(p);
  }
  p = mmap(nullptr, length, PROT_READ, MAP_SHARED, descriptor, 0);
  return p == MAP_FAILED ? nullptr : static_cast<const uint8_t*>(p);
}

void* mapZeroedMemory(size_t length) {
  void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
#ifdef MADV_HUGEPAGE
  madvise(p, length, MADV_HUGEPAGE);  // a hint: without it the memory works the same
#endif
  return p;
}

void releasePages(const void* start, size_t length) {
  const uintptr_t page = pageSize();
  const uintptr_t from = (reinterpret_cast<uintptr_t>(start) + page - 1) & ~(page - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(start) + length) & ~(page - 1);
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

void unmapMemory(const void* start, size_t length) { munmap(const_cast<void*>(start), length); }

bool zeroPage(const void* page, size_t pageSize) {
  void* zeros = mmap(const_cast<void*>(page), pageSize, PROT_READ,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
  return zeros != MAP_FAILED;
}

}  // namespace vorlix

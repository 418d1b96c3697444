/*
 * Maps files and zeroed memory with mmap and gives pages back to the system, reporting a failed
 * mapping as null or false. No lengths are kept here, so the caller must pass them again to
 * unmapMemory.
 */
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "platform/memory_map.h"

namespace vorlix {

size_t pageSize() {
  long page = sysconf(_SC_PAGESIZE);
  return page > 0 ? static_cast<size_t>(page) : 4096;
}

const uint8_t* mapFileReadOnly(int descriptor, size_t length) {
  void* p = mmap(nullptr, length, PROT_READ, MAP_SHARED, descriptor, 0);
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
  // Only the whole pages inside [start, start + length) go.
  const size_t page = pageSize();
  // The distance to the next page boundary, 0 when start is on one. With 4096-byte pages, start
  // 4196 and length 10000, head is 3996 and whole is 4096.
  const size_t head = (page - reinterpret_cast<uintptr_t>(start) % page) % page;
  if (length <= head) return;
  const size_t whole = (length - head) / page * page;
  char* from = static_cast<char*>(const_cast<void*>(start)) + head;
  if (whole > 0) madvise(from, whole, MADV_DONTNEED);
}

void unmapMemory(const void* start, size_t length) { munmap(const_cast<void*>(start), length); }

// MAP_FIXED replaces the page where it lies, so pointers into it stay valid and read zeros.
bool zeroPage(const void* page, size_t pageSize) {
  void* zeros = mmap(const_cast<void*>(page), pageSize, PROT_READ,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
  return zeros != MAP_FAILED;
}

}  // namespace vorlix

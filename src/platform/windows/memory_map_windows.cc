// Memory mappings on Windows.
//
// A "descriptor" of a file here is its handle (file_layer.h: the Windows
// file gives its handle as its descriptor). The view of a file is made from a
// section of the file's own size that is closed at once; the view keeps it.
// Zeroed memory is VirtualAlloc's, which the system hands out zeroed; huge
// pages need a privilege the program does not ask for, so there is no hint.
//
// A view cannot be split: where the POSIX layer puts a page of zeros over
// one page of a mapping, this layer replaces the whole view by read-only
// zeros at the same address. A reader that met the fault gives the mapping
// up anyway (read_ahead.h), so only that reader's copy differs: it is made
// again from the file.
#include <windows.h>

#include <cstdint>

#include "platform/memory_map.h"

namespace vorlix {

namespace {

HANDLE handleOf(int descriptor) {
  return reinterpret_cast<HANDLE>(static_cast<intptr_t>(descriptor));
}

// The extent of the allocation (a view or VirtualAlloc's memory) that
// `address` lies in: its base and its length.
bool allocationOf(const void* address, void*& base, size_t& length, DWORD& type) {
  MEMORY_BASIC_INFORMATION info;
  if (VirtualQuery(address, &info, sizeof info) == 0 || info.State == MEM_FREE) return false;
  base = info.AllocationBase;
  type = info.Type;
  // The regions of one allocation follow each other from its base.
  auto* at = static_cast<const uint8_t*>(base);
  length = 0;
  for (;;) {
    if (VirtualQuery(at + length, &info, sizeof info) == 0 || info.AllocationBase != base ||
        info.State == MEM_FREE)
      break;
    length += info.RegionSize;
  }
  return length > 0;
}

}  // namespace

size_t pageSize() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwPageSize > 0 ? static_cast<size_t>(info.dwPageSize) : 4096;
}

const uint8_t* mapFileReadOnly(int descriptor, size_t length) {
  HANDLE file = handleOf(descriptor);
  if (descriptor < 0 || file == INVALID_HANDLE_VALUE || length == 0) return nullptr;
  const uint64_t size = length;
  HANDLE section = CreateFileMappingW(file, nullptr, PAGE_READONLY, static_cast<DWORD>(size >> 32),
                                      static_cast<DWORD>(size & 0xFFFFFFFFu), nullptr);
  if (!section) return nullptr;
  void* view = MapViewOfFile(section, FILE_MAP_READ, 0, 0, length);
  CloseHandle(section);
  return static_cast<const uint8_t*>(view);
}

void* mapZeroedMemory(size_t length) {
  if (length == 0) return nullptr;
  return VirtualAlloc(nullptr, length, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void releasePages(const void* start, size_t length) {
  // Unlocking pages that are not locked takes them out of the working set
  // (and reports ERROR_NOT_LOCKED, which is what is wanted here).
  const uintptr_t page = pageSize();
  const uintptr_t from = (reinterpret_cast<uintptr_t>(start) + page - 1) & ~(page - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(start) + length) & ~(page - 1);
  if (to > from) VirtualUnlock(reinterpret_cast<void*>(from), to - from);
}

void unmapMemory(const void* start, size_t /*length*/) {
  MEMORY_BASIC_INFORMATION info;
  if (!start || VirtualQuery(start, &info, sizeof info) == 0) return;
  void* base = const_cast<void*>(start);
  if (info.Type == MEM_MAPPED)
    UnmapViewOfFile(base);
  else if (info.Type == MEM_PRIVATE)
    VirtualFree(base, 0, MEM_RELEASE);
}

bool zeroPage(const void* page, size_t /*pageSize*/) {
  void* base = nullptr;
  size_t length = 0;
  DWORD type = 0;
  if (!allocationOf(page, base, length, type)) return false;
  if (type == MEM_PRIVATE) {
    // Already replaced by an earlier fault: the zeros are there.
    MEMORY_BASIC_INFORMATION info;
    return VirtualQuery(page, &info, sizeof info) != 0 && info.Protect == PAGE_READONLY;
  }
  if (type != MEM_MAPPED || !UnmapViewOfFile(base)) return false;
  return VirtualAlloc(base, length, MEM_RESERVE | MEM_COMMIT, PAGE_READONLY) == base;
}

}  // namespace vorlix

// Memory mappings: read-only views of open files and zeroed memory of its
// own, for the readers that jump around large files and the key indexes.
//
// Every function is a thin wrapper of the system's call and reports failure
// by its result; nothing here keeps state. The POSIX implementation is
// platform/posix/memory_map_posix.cc.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorlix {

// The size of a page of memory; 4096 when the system does not say.
size_t pageSize();

// A shared read-only view of the first `length` bytes of the file open as
// `descriptor`, or nullptr when it cannot be made. A page of the view past
// the file's end (after another program cut the file short) faults when it
// is read: see zeroPage.
const uint8_t* mapFileReadOnly(int descriptor, size_t length);

// Zeroed read-write memory of `length` bytes in a mapping of its own, asked
// to be backed by huge pages (a hint), or nullptr when it cannot be had.
void* mapZeroedMemory(size_t length);

// Tells the system that the program is done with these pages of a file's
// view for now (the pages wholly inside [start, start + length)): they leave
// the process's resident memory, the file's pages stay in the system's cache,
// and a later read faults them in again with the same bytes. A hint: nothing
// a read gives changes, whatever the system does with it.
void releasePages(const void* start, size_t length);

// Gives back a mapping made by either function above.
void unmapMemory(const void* start, size_t length);

// Replaces the page at `page` (a multiple of pageSize()) of a mapping by a
// read-only page of zeros; false when that fails. Async-signal-safe: the
// handler of a fault on a read past a file's end calls it.
bool zeroPage(const void* page, size_t pageSize);

}  // namespace vorlix

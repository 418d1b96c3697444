// The keyed search: a search of the marked condition TRIM(field) == variable
// (see Condition) answered from a key index of the searched area, where that
// provably gives what reading the table from its first record would give.
//
// The scan of locate, for a for condition alone (no while condition, next
// count, record or rest), without a filter and with DELETED false, starts
// with goTop on record 1, visits records 1 to n in order and stops at the
// first record whose condition is true, or on the phantom record. For the
// condition TRIM(field) == variable that first record is a function of the
// variable's value alone, as long as
//   - the field reads as text on every record without failing: a character,
//     variable-length or wide field decodes from the record bytes and never
//     raises (a memo field may), and every record has been read once while
//     building the index;
//   - the variable is a memory variable holding text: no field of the area
//     bears its name (the field would win) and the comparison of two texts
//     raises nothing;
//   - the table cannot change while it is open: it is held exclusively.
// Then the index, mapping each trimmed key to its first record, gives the
// record the scan stops on. Anything else is searched by the scan.
//
// The WorkAreas members of this part (locateByKey, keyIndex,
// expectKeyedSearches) are defined in keyed_search.cc beside the functions
// below; the indexes are built by key_index_build.h.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>

#include "dbf/dbf_table.h"
#include "dbf/field_kinds.h"
#include "dbf/key_index.h"
#include "dbf/read_ahead.h"
#include "runtime/core/procedure_stack.h"

namespace vorlix {

// The memory key indexes and mapped table pages may take together; the
// mappings get at least kLeastMapped of it, whatever the indexes take.
constexpr size_t kMemoryAllowance = ReadAheadFileSystem::kDefaultMappedLimit;
constexpr size_t kLeastMapped = 32u << 20;

// The limit of mapped table pages beside key indexes of `indexBytes`.
inline size_t mappedLimitBeside(size_t indexBytes) {
  return kMemoryAllowance - std::min(indexBytes, kMemoryAllowance - kLeastMapped);
}

// Whether a key field reads as text on every record without failing: a
// character, variable-length or wide field decodes from the record bytes
// and never raises (a memo field may).
inline bool keyFieldCannotFail(const FieldInfo& f) { return f.kind && f.kind->textNeverFails; }

}  // namespace vorlix

// Building the key indexes of the keyed search (keyed_search.h): one table's
// index record by record, as a search builds it, and (WorkAreas::
// prebuildKeyIndexes, defined in key_index_build.cc) the indexes of several
// tables at once from their mappings, on as many threads as there are
// processors for them.
#pragma once

#include <memory>

#include "dbf/dbf_table.h"
#include "dbf/key_index.h"
#include "runtime/core/procedure_stack.h"

namespace vorlix {

// The index of the trimmed keys of field n of table t, built in one pass
// over every record (a step of `procs` per record, so the keyboard is still
// polled); nullptr when a record cannot be read or the index cannot take a
// key. The table is left positioned anywhere.
std::unique_ptr<KeyIndex> buildKeyIndex(DbfTable& t, int n, ProcStack& procs);

}  // namespace vorlix

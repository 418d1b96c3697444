// The memo file formats: where the memo a block reference names lies and
// how its bytes are told apart, for DBT, FPT and SMT files.
//   DBT: 512-byte blocks; a text runs to the first 0x1A or the end of the file.
//   FPT: a big-endian block header of type and length before the data.
//   SMT: the reference itself names the item type and length.
#pragma once

#include <memory>

#include "dbf/memo_reader.h"

namespace vorlix::memo {

// The reader of a memo file of `type` (Dbt, Fpt or Smt).
std::unique_ptr<Reader> makeReader(MemoType type, std::unique_ptr<File> file, TableContext ctx);

}  // namespace vorlix::memo

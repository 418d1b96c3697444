// TableContext: what an open table and its memo file get from the rest of
// the program: the file system they open files through, the launcher their
// errors go to, and TableOptions, the settings they read, and nothing more
// (the tables never see the settings record).
//
// A table asks its options at the moment it needs a value, so a setting
// changed between the open and a read is seen by that read.
#pragma once

#include <cstdint>
#include <string>

#include "base/error_record.h"
#include "platform/file_layer.h"

namespace vorlix {

// The subsystem that errors of tables and memo files name.
constexpr const char* kTableDriver = "DBFNTX";

class TableOptions {
 public:
  virtual ~TableOptions() = default;
  // The decimals given to memo numbers stored without any (DECIMALS).
  virtual int64_t memoDecimals() const = 0;
  // The extension FPT memo files are looked for with (MFILEEXT); "" for ".fpt".
  virtual std::string fptExtension() const = 0;
};

// Fixed values, for tables read without a run time (tests and tools).
struct FixedTableOptions : TableOptions {
  int64_t decimals = 2;
  std::string extension;
  int64_t memoDecimals() const override { return decimals; }
  std::string fptExtension() const override { return extension; }
};

struct TableContext {
  FileSystem& fs;
  ErrorLauncher& errors;
  const TableOptions& options;
  // The table's number among the tables its opener opened, which NameRef
  // remembers field numbers by; 0 for a table read on its own (nothing is
  // remembered for it then).
  uint64_t serial = 0;
};

}  // namespace vorlix

// TableOptions: what an open table and its memo file read from the settings
// of the program, and nothing more; the tables never see the settings record.
//
// A table asks at the moment it needs a value, so a setting changed between
// the open and a read is seen by that read.
#pragma once

#include <cstdint>
#include <string>

namespace vorlix {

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

}  // namespace vorlix

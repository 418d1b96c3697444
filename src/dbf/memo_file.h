// MemoFile: the DBT, FPT or SMT memo file of an open table, read only.
//
// Opened with the table (same sharing and read-only choice) and closed with
// it. Resolves memo-kind fields (M, P, W, G, 0x1C, and V in the standard
// layout) of the table's current record into Values. Nothing is cached: every
// value reads the file again. A length, count or block number read from the
// file is never trusted for an allocation or for recursion depth.
//
// The formats live in memo_formats.h, the typed contents in memo_typed.h and
// the variant fields in memo_variant.h; what they share in memo_reader.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/value.h"
#include "dbf/field_info.h"
#include "dbf/table_context.h"

namespace vorlix {

class MemoFile {
 public:
  virtual ~MemoFile() = default;

  // openMemoFile: `tableName` is the table's file name as opened; the memo file
  // name replaces its extension. Raises the memo errors (1056, 1002, 1012) and
  // returns nullptr when the memo file cannot be used; the table open then fails.
  // `memoType` is the table's declared memo type (None raises the memo type error).
  static std::unique_ptr<MemoFile> open(MemoType memoType, const std::string& tableName,
                                        bool shared, bool readOnly, TableContext ctx);

  const std::string& fileName() const { return fileName_; }
  uint32_t blockSize() const { return blockSize_; }
  int subVariant() const { return subVariant_; }

  // getValue for a memo-kind field of the table's current record; `field` is
  // the field's bytes in the record buffer (info.length of them) and
  // `tableFileName` the table's name for the errors that report it. False when
  // getValue fails.
  virtual bool getValue(const FieldInfo& info, const uint8_t* field,
                        const std::string& tableFileName, Value& out) = 0;

  // Reading in place, for callers that read from several threads at once
  // while the file is held open and not otherwise changed:
  // prepareInPlace() maps the file now where it can be (true when it is),
  // and textInPlace then gives, without reading the file or changing
  // anything, the text getValue would give for a field whose memo is a plain
  // text (a view into the file's mapping, valid while the file is open), or
  // false for anything else (no memo file mapping, a reference or block that
  // getValue would report, a memo of another kind), which getValue must then
  // answer. The bytes are the file's unless a page of the mapping was found
  // cut short meanwhile (see mappedReadBreaks in read_ahead.h).
  virtual bool prepareInPlace() { return false; }
  virtual bool textInPlace(const FieldInfo& /*info*/, const uint8_t* /*field*/,
                           std::string_view& /*out*/) const {
    return false;
  }
  // A hint: the memo of this field (as textInPlace takes it) is likely read
  // in place soon; the processor is asked to load its first bytes.
  virtual void prefetchInPlace(const FieldInfo& /*info*/, const uint8_t* /*field*/) const {}
  // The caller is done for now with what it read in place: the mapping's
  // pages leave the resident memory (File::release). Changes nothing a read
  // gives.
  virtual void releaseInPlace() const {}

 protected:
  std::string fileName_;
  uint32_t blockSize_ = 0;
  int subVariant_ = 1;
};

}  // namespace vorlix

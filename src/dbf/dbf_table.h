// DbfTable: one open DBF table, read only.
//
// Validates the header and the field descriptors, computes the record layout
// and the record count from the file size, reads one record at a time into
// the record buffer and decodes a field of it into a Value (a FieldValue).
// Memo-kind fields are answered by the table's MemoFile.
//
// Nothing here ever writes the file: closing a table that was only read leaves
// it byte for byte unchanged. Errors go through the ErrorLauncher with
// subSystem "DBFNTX"; a corrupt or hostile file ends in one of them, never in
// a crash or an allocation larger than the file can justify.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error_record.h"
#include "base/value.h"
#include "dbf/field_info.h"
#include "dbf/table_context.h"
#include "platform/file_layer.h"

namespace vorlix {

class MemoFile;

// A name looked up again and again by the same statement: the field number
// it has in the last few tables it was looked up in is remembered, by the
// tables' serial numbers (0 there: no such field). The serial numbers are
// those the tables got from their opener, so a NameRef serves the tables of
// one opener (one WorkAreas).
struct NameRef {
  explicit constexpr NameRef(std::string_view n) : name(n) {}
  std::string_view name;
  struct Seen {
    uint64_t table = 0;
    int field = 0;
  };
  static constexpr size_t kSeen = 4;
  Seen seen[kSeen];
  size_t next = 0;  // the entry replaced next
};

class DbfTable {
 public:
  ~DbfTable();
  DbfTable(const DbfTable&) = delete;
  DbfTable& operator=(const DbfTable&) = delete;

  // The first part of an open, on a file its opener has opened: header,
  // descriptors, fields, memo file. `fileName` is the name the opener found,
  // reported by later errors. Returns nullptr on failure (the errors have
  // been raised); nothing stays open then.
  static std::unique_ptr<DbfTable> load(std::unique_ptr<File> file, const std::string& fileName,
                                        bool shared, bool readOnly, TableContext ctx);
  // The last part, once the opener has given the table its work area:
  // record buffer and record count.
  void finishOpen();

  const std::string& fileName() const { return fileName_; }
  bool shared() const { return shared_; }
  bool readOnly() const { return readOnly_; }
  Layout layout() const { return layout_; }
  MemoType memoType() const { return memoType_; }
  bool hasMemo() const { return hasMemo_; }
  bool productionIndex() const { return productionIndex_; }
  uint32_t headerLength() const { return headerLength_; }
  uint32_t recordLength() const { return recordLength_; }
  // The code-page mark of the header (byte 29): which code page the texts
  // are stored in, 0 when the writer gave none.
  uint8_t codePageMark() const { return header_[29]; }

  int fieldCount() const { return static_cast<int>(fields_.size()); }
  // Field numbers count from 1.
  const FieldInfo& fieldInfo(int n) const { return fields_[n - 1]; }
  // The number of the first field with this normalised name, or 0.
  int fieldIndex(std::string_view name) const;
  int fieldIndex(NameRef& ref) const;
  // A number no other table of its opener has (see TableContext); 0 when
  // the opener gave none.
  uint64_t serial() const { return serial_; }

  // The record count; in shared mode recomputed from the file size first.
  uint32_t recordCount();

  // Positioning, driven by the work-area layer.
  uint32_t recordNumber() const { return recNo_; }
  // Stands on record n (1..count): the buffer is read at the next access.
  void position(uint32_t n);
  // Stands past the last record (record number n): the blank record, valid.
  void setBlankRecord(uint32_t n);
  bool positioned() const { return positioned_; }

  // Makes the buffer hold the current record; false when it cannot be read.
  bool readRecord() { return bufferValid_ || fillBuffer(true); }
  // As readRecord, but a record that cannot be read in full fails without
  // raising the read error: for a caller that has a way round the failure
  // (the work areas' key index, which then searches without it).
  bool readRecordQuietly();
  // Records first to first + count - 1 (all of them within the count) as
  // stored, deletion byte included, into `out` (room for count records), with
  // one read of the file; false, without raising an error, when they cannot
  // all be read. The current record stays as it was.
  bool readRecordsQuietly(uint32_t first, uint32_t count, uint8_t* out);
  // Read-ahead hints; neither reads the file nor changes what a read gives.
  // Record n as stored if its bytes are at hand without a read, else nullptr.
  const uint8_t* peekRecord(uint32_t n);
  // Record n, and perhaps the ones after it, are likely to be read soon.
  void prefetchRecords(uint32_t n);
  // Whether prefetchRecords does anything.
  bool prefetches() const { return !shared_ && file_->prefetches(); }
  // The caller is done for now with records first to last of the mapping
  // (File::release): their pages leave the resident memory. Changes nothing
  // a read gives; from any thread, like the readers in place.
  void releaseRecords(uint32_t first, uint32_t last) const;
  // The same for all of the memo file's mapping.
  void releaseMemo() const;
  // The deleted flag of the current record; false on failure.
  bool isDeleted(bool& deleted);
  // Decodes field n of the current record; false on failure (a field number
  // out of range fails without raising an error).
  bool getValue(int n, Value& out);

  // Record n (1..count) as stored, read in place from the table's mapping
  // (see File::mappedBytes); nullptr when the table is not mapped or shared.
  const uint8_t* recordInPlace(uint32_t n);
  // Decodes field n from the record bytes `record` (a record as stored, such
  // as recordInPlace gives) as getValue would from the record buffer; false
  // on failure (the errors are raised as getValue raises them).
  bool decodeField(int n, const uint8_t* record, Value& out);
  // For callers that read from several threads at once (see
  // MemoFile::textInPlace): prepareInPlace() maps the table and its memo file
  // now where it can (true when the table is mapped, or has no record);
  // decodeInPlace decodes a field that is not of a memo kind from `record`,
  // and memoTextInPlace gives the text of a memo-kind field where its memo
  // file can give it in place. Both change nothing and return false where
  // they cannot answer (decodeField must then).
  bool prepareInPlace();
  bool decodeInPlace(int n, const uint8_t* record, Value& out) const;
  bool memoTextInPlace(int n, const uint8_t* record, std::string_view& out) const;
  // A hint: memoTextInPlace(n, record) is likely soon (MemoFile::prefetchInPlace).
  void prefetchMemoInPlace(int n, const uint8_t* record) const;

  // Whether field n is a number stored as text (types N and F) whose bytes
  // in `record` are all blanks: a value never entered, which decodes as 0.
  bool blankNumber(int n, const uint8_t* record) const;

  // The bytes of the record buffer (after readRecord).
  const uint8_t* recordBuffer() const { return buffer_.data(); }

  ErrorLauncher& errors() { return ctx_.errors; }

 private:
  DbfTable(std::unique_ptr<File> file, std::string fileName, bool shared, bool readOnly,
           TableContext ctx);
  bool readHeader();
  bool evaluateVersion(uint8_t version);
  bool readDescriptors(std::vector<uint8_t>& area, uint32_t& count);
  bool buildFields(std::vector<uint8_t>& area, uint32_t count);
  uint32_t countFromSize();
  bool fillBuffer(bool raiseErrors);
  void fillBlankRecord();
  bool lengthBitSet(int bit, const uint8_t* record) const;
  bool decode(const FieldInfo& f, const uint8_t* record, Value& out);
  // Data type error (1020) for a field this table cannot decode.
  void dataTypeError(const FieldInfo& f);
  // Raises `record` with its fields set afresh (its tries count kept); Break
  // without raising once the run time is ending.
  Answer raise(ErrorRecord& record, int genCode, int subCode, int osCode, bool canRetry,
               bool canDefault);

  std::unique_ptr<File> file_;
  std::string fileName_;
  bool shared_;
  bool readOnly_;
  TableContext ctx_;

  Layout layout_ = Layout::Standard;
  MemoType memoType_ = MemoType::None;
  bool hasMemo_ = false;
  bool enciphered_ = false;  // the version byte declares a cipher
  bool productionIndex_ = false;
  bool autoIncrement_ = false;
  uint8_t header_[32] = {};
  uint32_t headerLength_ = 0;
  uint32_t recordLength_ = 1;
  uint32_t recordCount_ = 0;
  std::vector<FieldInfo> fields_;
  int64_t nullFlagsOffset_ = -1;  // offset of the _NullFlags area, or -1
  int nullBits_ = 0;

  std::vector<uint8_t> buffer_;
  uint32_t recNo_ = 0;
  bool bufferValid_ = false;
  bool positioned_ = false;
  bool deleted_ = false;
  bool recordEnciphered_ = false;

  std::unique_ptr<MemoFile> memo_;

  uint64_t serial_;
};

}  // namespace vorlix

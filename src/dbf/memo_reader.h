// memo::Reader: what the memo file formats (memo_formats.h) share: the
// memo file, the reading of a memo-kind field's block reference, reads that
// check the file's size before they allocate, and the errors a value raises.
//
// A format only finds the memo a block reference names (resolve); variant
// fields are read here for every format (memo_variant.cc).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/value.h"
#include "dbf/field_info.h"
#include "dbf/memo_file.h"
#include "dbf/memo_typed.h"
#include "dbf/table_context.h"
#include "platform/file_layer.h"

namespace vorlix::memo {

// The block size of DBT files, and of FPT and SMT files until their header says.
constexpr uint32_t kDbtBlockSize = 512;

// Block numbers come from the file; an offset that does not fit in 64 bits
// lies beyond any file and is read as such.
inline uint64_t blockOffset(uint64_t block, uint32_t blockSize) {
  uint64_t offset;
  if (__builtin_mul_overflow(block, static_cast<uint64_t>(blockSize), &offset)) return UINT64_MAX;
  return offset;
}

// Item type and length of a 10-byte SMT reference.
struct SmtReference {
  uint16_t itemType = 0;
  uint32_t length = 0;
};

enum class ReadResult { Ok, Short, NoMemory };

class Reader : public MemoFile {
 public:
  Reader(MemoType type, std::unique_ptr<File> file, TableContext ctx)
      : type_(type), file_(std::move(file)), ctx_(ctx) {}

  void setup(std::string name, uint32_t blockSize, int subVariant) {
    fileName_ = std::move(name);
    blockSize_ = blockSize;
    subVariant_ = subVariant;
  }

  bool getValue(const FieldInfo& info, const uint8_t* field, const std::string& tableFileName,
                Value& out) override;
  bool prepareInPlace() override;
  bool textInPlace(const FieldInfo& info, const uint8_t* field,
                   std::string_view& out) const override;
  void prefetchInPlace(const FieldInfo& info, const uint8_t* field) const override;
  void releaseInPlace() const override {
    if (mapped_) file_->release(0, static_cast<size_t>(mappedSize_));
  }

  // Reads exactly n bytes at `offset` into `out`, which gets at least
  // `minSize` bytes and one more, zero-filled beyond the data. The file size is
  // checked first, so no length taken from the file allocates more than the
  // file holds.
  ReadResult readExact(uint64_t offset, uint64_t n, std::vector<uint8_t>& out, size_t minSize = 0);

 protected:
  // Finds the memo of a block number other than 0.
  virtual bool resolve(uint64_t block, const SmtReference& ref, TextForm form, Value& out) = 0;
  // The same in the file's mapping (mapped_, mappedSize_), for a memo that
  // resolve would give as the text of these bytes; false otherwise.
  virtual bool resolveInPlace(uint64_t /*block*/, std::string_view& /*out*/) const { return false; }
  const uint8_t* mapped_ = nullptr;  // the whole file, after prepareInPlace
  uint64_t mappedSize_ = 0;

  // The errors after which getValue goes on with none: raised once, whatever
  // the answer. While the program is ending they are not raised, and the
  // value fails.
  bool valueError(int genCode, int subCode, int osCode, Value& out);
  bool readError(Value& out) { return valueError(gen::kRead, 1010, osError_, out); }
  bool corrupt(Value& out) { return valueError(gen::kCorruption, 1012, osError_, out); }
  bool failedRead(ReadResult r, Value& out) {
    return r == ReadResult::NoMemory ? corrupt(out) : readError(out);
  }

  // The memo file's size; false with osError_ set when it cannot be had.
  bool fileSize(uint64_t& size);

  // The decimals of numbers stored without any, as the options give them now.
  int decimals() const;
  // How typed contents of a field in `text` form are read.
  TypedForm typedForm(TextForm text) const { return TypedForm{text, subVariant_, decimals()}; }

  MemoType type_;
  std::unique_ptr<File> file_;
  TableContext ctx_;
  // The last error the file layer reported; 0 after a read that succeeded.
  int osError_ = 0;

 private:
  bool readValue(const FieldInfo& info, const uint8_t* field, const std::string& tableFileName,
                 Value& out);
  // A variant field (V in the standard layout): memo_variant.cc.
  bool variant(const FieldInfo& info, const uint8_t* field, Value& out);
};

}  // namespace vorlix::memo

/*
 * Decodes variant fields, whose meaning depends on their length. Under 6 bytes the length alone
 * picks the type and the record holds the whole value. From 6 bytes on, the last two bytes are a
 * marker and the four before them a block number: a marker up to 64000 is a text length, a higher
 * one a type code. Values that don't fit the record are read from the block, either at a known
 * size or through a source that advances as the decoder asks.
 */
#include "dbf/memo_variant.h"

#include <string>
#include <vector>

#include "base/bytes.h"
#include "dbf/memo_reader.h"
#include "dbf/memo_typed.h"

namespace vorlix {

bool decodeShortVariant(const FieldInfo& info, const uint8_t* field, Value& out) {
  switch (info.length) {
    case 1:
      // The signed cast comes before widening, so that 0xFF gives -1 and not 255.
      out = Value::number(static_cast<int64_t>(static_cast<int8_t>(field[0])), 4);
      return true;
    case 2:
      out = Value::number(static_cast<int64_t>(static_cast<int16_t>(readLE16(field))), 10);
      return true;
    case 3:
      out = memo::packedDate(field);
      return true;
    case 4:
      out = Value::number(static_cast<int64_t>(static_cast<int32_t>(readLE32(field))), 10);
      return true;
    case 5:
      out = Value::none();
      return true;  // no form is defined for 5 bytes
    default:
      return false;
  }
}

namespace memo {

namespace {

// Reads typed contents straight from the memo file, where their length is
// only known once they are decoded. Running out of file is a read error.
class FileSource : public Source {
 public:
  FileSource(Reader& memo, uint64_t offset) : memo_(memo), pos_(offset) {}
  // The pointer lasts only until the next call, which refills the same buffer. A failed read
  // leaves the position where it was.
  const uint8_t* take(size_t n) override {
    result_ = memo_.readExact(pos_, n, buf_);
    if (result_ != ReadResult::Ok) return nullptr;
    pos_ += n;
    return buf_.data();
  }
  ReadResult result() const { return result_; }

 private:
  Reader& memo_;
  uint64_t pos_;
  std::vector<uint8_t> buf_;
  ReadResult result_ = ReadResult::Ok;
};

}  // namespace

bool Reader::variant(const FieldInfo& info, const uint8_t* field, Value& out) {
  uint32_t len = info.length;
  // Also keeps the unsigned len - 6 below from wrapping.
  if (len < 6) return decodeShortVariant(info, field, out);
  uint16_t marker = readLE16(field + len - 2);
  uint32_t block = readLE32(field + len - 6);
  uint64_t offset = blockOffset(block, blockSize_);
  std::vector<uint8_t> data;
  ReadResult r;
  if (marker <= 64000) {
    uint32_t n = marker;
    // Short text may run over the block number's bytes, so the block is checked only after this.
    // With len 10, a marker of 8 is all in the record; 9 takes 4 bytes here and 5 from the block.
    if (n < len - 1) {
      out = Value::string(std::string(reinterpret_cast<const char*>(field), n));
      return true;
    }
    // The field keeps the head of the text; the rest is in the memo block.
    uint32_t head = len - 6;
    if (block == 0) return corrupt(out);
    if ((r = readExact(offset, n - head, data)) != ReadResult::Ok) return failedRead(r, out);
    std::string text(reinterpret_cast<const char*>(field), head);
    text.append(reinterpret_cast<const char*>(data.data()), n - head);
    out = Value::string(std::move(text));
    return true;
  }
  switch (marker) {
    case 64001:
      out = packedDate(field);
      return true;
    case 64002:
      out = Value::number(static_cast<int64_t>(static_cast<int32_t>(readLE32(field))), 10);
      return true;
    case 64003:
      out = Value::boolean(field[0] != 0);
      return true;
    case 64004: {
      const uint8_t* p = field;
      if (len < 13) {
        if (block == 0) return corrupt(out);
        if ((r = readExact(offset, 11, data)) != ReadResult::Ok) return failedRead(r, out);
        if (data[0] != 3) return corrupt(out);
        // Skips the type byte, so that both places give width, decimals, then the double. Width 10
        // with 2 decimals becomes 7.
        p = data.data() + 1;
      }
      out = Value::number(readDoubleLE(p + 2), storedWidth(p[0], p[1]), p[1]);
      return true;
    }
    case 64005: {
      if (block == 0) return corrupt(out);
      FileSource src(*this, offset);
      if (decodeSmtItem(src, typedForm(TextForm::Bytes), out)) return true;
      // A failed decode doesn't say why; the source's last read tells a file that ended from bad
      // contents.
      return src.result() == ReadResult::Short ? readError(out) : corrupt(out);
    }
    case 64006:
    case 64007:
    case 64008: {
      if (block == 0) return corrupt(out);
      if ((r = readExact(offset, 4, data)) != ReadResult::Ok) return failedRead(r, out);
      // Taken out first, as the next read overwrites data.
      uint32_t n = readLE32(data.data());
      if ((r = readExact(offset + 4, n, data)) != ReadResult::Ok) return failedRead(r, out);
      out = Value::string(std::string(reinterpret_cast<const char*>(data.data()), n));
      return true;
    }
    default:
      return valueError(gen::kDataType, 1020, 0, out);
  }
}

}  // namespace memo

}  // namespace vorlix

#include "dbf/memo_formats.h"

#include <cstring>
#include <vector>

#include "base/bytes.h"

namespace vorlix::memo {

namespace {

// DBT: 512-byte blocks, text up to the first 0x1A or the end of the file.
class DbtMemo : public Reader {
 public:
  using Reader::Reader;

 protected:
  bool resolve(uint64_t block, const SmtReference&, TextForm form, Value& out) override {
    uint64_t offset = blockOffset(block, blockSize_);
    uint64_t size = 0;
    if (!fileSize(size)) return readError(out);
    // A reference past the end of the file is an empty memo, not an error.
    if (offset >= size) {
      out = Value::string("", true);
      return true;
    }
    uint64_t length = 0;
    uint8_t piece[kDbtBlockSize];
    for (;;) {
      int err = 0;
      size_t got = file_->readAt(offset + length, piece, sizeof piece, &err);
      osError_ = err;
      // A piece that ends early because the system failed is not the end
      // of the text: the memo cannot be read in full.
      if (err != 0) return readError(out);
      if (got == 0 || piece[0] == 0x1A) break;
      const void* end = std::memchr(piece + 1, 0x1A, got - 1);
      if (end) {
        length += static_cast<const uint8_t*>(end) - piece;
        break;
      }
      length += got;
      if (got < sizeof piece) break;
    }
    std::vector<uint8_t> data;
    ReadResult r = readExact(offset, length, data);
    if (r != ReadResult::Ok) return failedRead(r, out);
    out = Value::string(hostText(data.data(), length, form), true);
    return true;
  }

  bool resolveInPlace(uint64_t block, std::string_view& out) const override {
    const uint64_t offset = blockOffset(block, blockSize_);
    if (offset >= mappedSize_) {
      out = {};
      return true;
    }
    // The text runs to the first 0x1A or the end of the file.
    const uint8_t* start = mapped_ + offset;
    const size_t rest = static_cast<size_t>(mappedSize_ - offset);
    const void* end = std::memchr(start, 0x1A, rest);
    const size_t length =
        end ? static_cast<size_t>(static_cast<const uint8_t*>(end) - start) : rest;
    out = std::string_view(reinterpret_cast<const char*>(start), length);
    return true;
  }
};

// FPT: an 8-byte big-endian block header (type, length) before the data.
class FptMemo : public Reader {
 public:
  using Reader::Reader;

 protected:
  static constexpr size_t kKeptRoom = 64 * 1024;
  std::vector<uint8_t> scratch_;

  bool resolveInPlace(uint64_t block, std::string_view& out) const override {
    const uint64_t offset = blockOffset(block, blockSize_);
    if (offset > mappedSize_ || mappedSize_ - offset < 8) return false;
    const uint8_t* header = mapped_ + offset;
    const uint32_t type = readBE32(header), length = readBE32(header + 4);
    // Types 0 and 1 are the texts; every other is a value of its own.
    if (type > 1 || length > mappedSize_ - offset - 8) return false;
    out = std::string_view(reinterpret_cast<const char*>(header + 8), length);
    return true;
  }

  bool resolve(uint64_t block, const SmtReference&, TextForm form, Value& out) override {
    uint64_t offset = blockOffset(block, blockSize_);
    // The block is read into room kept from the last one, unless that grew large.
    std::vector<uint8_t>& data = scratch_;
    struct Release {
      std::vector<uint8_t>& room;
      ~Release() {
        if (room.capacity() > kKeptRoom) std::vector<uint8_t>().swap(room);
      }
    } release{data};
    ReadResult r = readExact(offset, 8, data);
    if (r != ReadResult::Ok) return failedRead(r, out);
    uint32_t type = readBE32(data.data()), length = readBE32(data.data() + 4);
    if (type == 1017) {
      out = Value::number(0.0, decimals());
      return true;
    }
    // At least 8 bytes: the fixed-size types read missing bytes as zero.
    if ((r = readExact(offset + 8, length, data, 8)) != ReadResult::Ok) return failedRead(r, out);
    const uint8_t* d = data.data();
    switch (type) {
      case 0:
        out = Value::string(std::string(reinterpret_cast<const char*>(d), length));
        break;
      case 1:
        out = Value::string(hostText(d, length, form), true);
        break;
      case 2:
      case 8:
      case 32:
      case 128:
      case 1024:
      case 32768: {
        BufferSource src(d, length);
        if (!decodeItem14(src, typedForm(form), out)) return corrupt(out);
        break;
      }
      case 1002: {
        BufferSource src(d, length);
        if (!decodeTaggedArray(src, typedForm(form), out)) return corrupt(out);
        break;
      }
      case 1007:
        out = Value::boolean(true);
        break;
      case 1008:
        out = Value::boolean(false);
        break;
      case 1009:
        out = date32(d);
        break;
      case 1010:
        out = Value::number(static_cast<int64_t>(static_cast<int8_t>(d[0])), 0);
        break;
      case 1011:
        out = Value::number(static_cast<int64_t>(d[0]), 0);
        break;
      case 1012:
        out = Value::number(static_cast<int64_t>(static_cast<int16_t>(readLE16(d))), 0);
        break;
      case 1013:
        out = Value::number(static_cast<int64_t>(readLE16(d)), 0);
        break;
      case 1014:
        out = Value::number(static_cast<int64_t>(static_cast<int32_t>(readLE32(d))), 0);
        break;
      case 1015:
        out = Value::number(static_cast<int64_t>(readLE32(d)), 0);
        break;
      case 1016:
        out = Value::number(readDoubleLE(d), decimals());
        break;
      default:
        out = Value::none();
        break;
    }
    return true;
  }
};

// SMT: the reference names item type and length; the block has no header.
class SmtMemo : public Reader {
 public:
  using Reader::Reader;

 protected:
  bool resolve(uint64_t block, const SmtReference& ref, TextForm form, Value& out) override {
    std::vector<uint8_t> data;
    ReadResult r = readExact(blockOffset(block, blockSize_), ref.length, data);
    if (r != ReadResult::Ok) return failedRead(r, out);
    if (ref.itemType == 1) {
      out = Value::string(hostText(data.data(), ref.length, form), true);
      return true;
    }
    if (ref.length == 0 || data[0] != ref.itemType) return corrupt(out);
    BufferSource src(data.data(), ref.length);
    if (!decodeSmtItem(src, typedForm(form), out)) return corrupt(out);
    return true;
  }
};

}  // namespace

std::unique_ptr<Reader> makeReader(MemoType type, std::unique_ptr<File> file, TableContext ctx) {
  switch (type) {
    case MemoType::Dbt:
      return std::make_unique<DbtMemo>(type, std::move(file), ctx);
    case MemoType::Fpt:
      return std::make_unique<FptMemo>(type, std::move(file), ctx);
    default:
      return std::make_unique<SmtMemo>(type, std::move(file), ctx);
  }
}

}  // namespace vorlix::memo

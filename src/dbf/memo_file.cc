#include "dbf/memo_file.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "base/codepage.h"
#include "dbf/memo_variant.h"

namespace vorlix {

namespace {

constexpr const char* kDriver = "DBFNTX";
constexpr uint32_t kDbtBlockSize = 512;
// Arrays inside typed contents may nest; a file is not allowed to decide how
// deep the decoder recurses.
constexpr int kMaxNesting = 64;
// Nor how much memory a value takes: a value can be decoded from a single
// byte and takes a hundred, so one memo holds at most this many values (some
// 25 MiB of them). More counts as memory that could not be had.
constexpr int64_t kMaxValues = 1 << 18;

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint32_t be32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}
double f64(const uint8_t* p) {
  uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | p[i];
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// The extension starts at the last dot of the name part, unless that dot is
// the name part's first character (".profile" has no extension).
std::string withoutExtension(const std::string& name) {
  size_t slash = name.find_last_of("/\\");
  size_t start = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot <= start) return name;
  return name.substr(0, dot);
}

// Block numbers come from the file; an offset that does not fit in 64 bits
// lies beyond any file and is read as such.
uint64_t blockOffset(uint64_t block, uint32_t blockSize) {
  uint64_t offset;
  if (__builtin_mul_overflow(block, static_cast<uint64_t>(blockSize), &offset)) return UINT64_MAX;
  return offset;
}

// Wide memo fields hold UTF-16LE; every other memo text is handed out as
// stored, since the table's code page is always the program's own.
enum class TextForm { Bytes, Wide };

std::string hostText(const uint8_t* p, size_t n, TextForm form) {
  if (form == TextForm::Wide) return utf16leToHost(p, n / 2);
  return std::string(reinterpret_cast<const char*>(p), n);
}

// Width of a number stored with width w and decimals d: the stored width
// counts the decimal point and the decimals, the value's width does not.
int storedWidth(int w, int d) { return d > 0 ? w - d - 1 : w; }

Value date32(const uint8_t* p) { return Value::date(le32(p)); }

// Year, month and day packed in 24 bits, big-endian.
Value packedDate(const uint8_t* p) {
  uint32_t v = (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2];
  int year = static_cast<int>(v / 512), month = static_cast<int>((v / 32) % 16),
      day = static_cast<int>(v % 32);
  return Value::date(validDate(year, month, day) ? julianDay(year, month, day) : 0);
}

// Typed contents are decoded from a source of bytes: a block already read,
// or the memo file itself when the length is not known in advance.
class Source {
 public:
  virtual ~Source() = default;
  // The next n bytes, or nullptr when the source does not hold them.
  virtual const uint8_t* take(size_t n) = 0;
};

class BufferSource : public Source {
 public:
  BufferSource(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  const uint8_t* take(size_t n) override {
    if (n > n_ - pos_) return nullptr;
    const uint8_t* r = p_ + pos_;
    pos_ += n;
    return r;
  }

 private:
  const uint8_t* p_;
  size_t n_;
  size_t pos_ = 0;
};

// The decoders of the three typed forms. Each returns false when the
// contents are corrupt or the source runs out.
class Decoder {
 public:
  Decoder(Source& src, TextForm form, int subVariant, int decimals)
      : src_(src), form_(form), subVariant_(subVariant), decimals_(decimals) {}

  // 14-byte item form: a header of item type and 12 bytes, texts and array
  // elements following it.
  bool item14(Value& out, int depth) {
    if (!counted()) return false;
    const uint8_t* h = src_.take(14);
    if (!h) return false;
    switch (le16(h)) {
      case 0:
        out = Value::none();
        return true;
      case 2:
        out = Value::number(static_cast<int64_t>(static_cast<int32_t>(le32(h + 6))), 0);
        return true;
      case 8: {
        // Decimals above what a value can carry only come from a damaged file.
        int decimals = std::min<int>(le16(h + 4), INT16_MAX);
        out = Value::number(f64(h + 6), le16(h + 2), decimals);
        return true;
      }
      case 32:
        out = date32(h + 6);
        return true;
      case 128:
        out = Value::boolean(le16(h + 6) != 0);
        return true;
      case 1024:
        return text(count14(h + 2), out);
      case 32768: {
        if (depth >= kMaxNesting) return false;
        uint32_t n = count14(h + 2);
        ValueList items;
        for (uint32_t i = 0; i < n; ++i) {
          Value item;
          if (!item14(item, depth + 1)) return false;
          items.push_back(std::move(item));
        }
        out = Value::list(std::move(items));
        return true;
      }
      default:
        return false;
    }
  }

  // Tagged array form: a 16-bit count, then that many tagged items.
  bool taggedArray(Value& out, int depth) {
    if (depth >= kMaxNesting || !counted()) return false;
    const uint8_t* c = src_.take(2);
    if (!c) return false;
    uint16_t n = le16(c);
    ValueList items;
    for (uint16_t i = 0; i < n; ++i) {
      Value item;
      if (!taggedItem(item, depth)) return false;
      items.push_back(std::move(item));
    }
    out = Value::list(std::move(items));
    return true;
  }

  // One item of the tagged SMT form.
  bool smtItem(Value& out, int depth) {
    if (!counted()) return false;
    const uint8_t* t = src_.take(1);
    if (!t) return false;
    const uint8_t* p;
    switch (*t) {
      case 0:
        out = Value::none();
        return true;
      case 1:
        if (!(p = src_.take(2))) return false;
        return text(le16(p), out);
      case 2:
        if (!(p = src_.take(4))) return false;
        out = Value::number(static_cast<int64_t>(static_cast<int32_t>(le32(p))), 0);
        return true;
      case 3:
        if (!(p = src_.take(10))) return false;
        out = Value::number(f64(p + 2), storedWidth(p[0], p[1]), p[1]);
        return true;
      case 4:
        if (!(p = src_.take(4))) return false;
        out = date32(p);
        return true;
      case 5:
        if (!(p = src_.take(1))) return false;
        out = Value::boolean(*p != 0);
        return true;
      case 6: {
        if (depth >= kMaxNesting || !(p = src_.take(2))) return false;
        uint16_t n = le16(p);
        ValueList items;
        for (uint16_t i = 0; i < n; ++i) {
          Value item;
          if (!smtItem(item, depth + 1)) return false;
          items.push_back(std::move(item));
        }
        out = Value::list(std::move(items));
        return true;
      }
      default:
        return false;
    }
  }

 private:
  // One more value; false once the memo holds as many as it may.
  bool counted() { return ++values_ <= kMaxValues; }

  // Lengths and counts of the 14-byte form; sub-variant 2 keeps only 16 bits.
  uint32_t count14(const uint8_t* p) const {
    uint32_t n = le32(p);
    return subVariant_ == 2 ? (n & 0xFFFF) : n;
  }

  bool text(size_t n, Value& out) {
    const uint8_t* p = src_.take(n);
    if (!p) return false;
    out = Value::string(hostText(p, n, form_));
    return true;
  }

  // Integers of the tagged array form with a width byte and, when
  // `withDecimals`, a decimals byte after the number.
  bool sized(int64_t n, bool withDecimals, Value& out) {
    const uint8_t* p = src_.take(withDecimals ? 2 : 1);
    if (!p) return false;
    int w = p[0], d = withDecimals ? p[1] : 0;
    if (d == 0) {
      out = Value::number(n, w);
    } else {
      out = Value::number(static_cast<double>(n), storedWidth(w, d), d);
    }
    return true;
  }

  bool taggedItem(Value& out, int depth) {
    const uint8_t* t = src_.take(1);
    // A nested array counts itself in taggedArray.
    if (t && *t != 12 && !counted()) return false;
    if (!t) return false;
    uint8_t tag = *t;
    const uint8_t* p;
    // Number size of the integer tags: 1 to 5 plain, 17 to 21 with a width,
    // 28 to 33 with a width and decimals.
    switch (tag) {
      case 0:
        out = Value::none();
        return true;
      case 1:
      case 17:
      case 28:
        if (!(p = src_.take(1))) return false;
        return integer(tag, static_cast<int64_t>(p[0]), out);
      case 2:
      case 18:
      case 29:
        if (!(p = src_.take(1))) return false;
        return integer(tag, static_cast<int64_t>(static_cast<int8_t>(p[0])), out);
      case 3:
      case 19:
      case 30:
        if (!(p = src_.take(2))) return false;
        return integer(tag, static_cast<int64_t>(static_cast<int16_t>(le16(p))), out);
      case 4:
      case 20:
      case 31:
        if (!(p = src_.take(2))) return false;
        return integer(tag, static_cast<int64_t>(le16(p)), out);
      case 5:
      case 21:
      case 32:
        if (!(p = src_.take(4))) return false;
        return integer(tag, static_cast<int64_t>(static_cast<int32_t>(le32(p))), out);
      case 33:
        if (!(p = src_.take(4))) return false;
        return integer(tag, static_cast<int64_t>(le32(p)), out);
      case 7:
        if (!(p = src_.take(2))) return false;
        return text(le16(p), out);
      case 9:
        if (!(p = src_.take(8))) return false;
        out = Value::number(f64(p), decimals_);
        return true;
      case 10:
      case 14:
        if (!(p = src_.take(4))) return false;
        out = date32(p);
        return true;
      case 11:
        if (!(p = src_.take(1))) return false;
        out = Value::boolean(*p != 0);
        return true;
      case 12:
        return taggedArray(out, depth + 1);
      case 15:
        if (!(p = src_.take(10))) return false;
        out = Value::number(f64(p + 2), storedWidth(p[0], p[1]), p[1]);
        return true;
      case 24:
        out = Value::string("");
        return true;
      case 25:
        out = Value::boolean(true);
        return true;
      case 26:
        out = Value::boolean(false);
        return true;
      case 27:
        if (!src_.take(10)) return false;
        out = Value::number(0.0, decimals_);
        return true;
      default:
        return false;
    }
  }

  bool integer(uint8_t tag, int64_t n, Value& out) {
    if (tag < 17) {
      out = Value::number(n, 0);
      return true;
    }
    return sized(n, tag >= 28, out);
  }

  Source& src_;
  TextForm form_;
  int subVariant_;
  int decimals_;
  int64_t values_ = 0;
};

// Item type and length of a 10-byte SMT reference.
struct SmtReference {
  uint16_t itemType = 0;
  uint32_t length = 0;
};

enum class ReadResult { Ok, Short, NoMemory };

class MemoReader : public MemoFile {
 public:
  MemoReader(MemoType type, std::unique_ptr<File> file, TableContext ctx)
      : type_(type), file_(std::move(file)), ctx_(ctx) {}

  void setup(std::string name, uint32_t blockSize, int subVariant) {
    fileName_ = std::move(name);
    blockSize_ = blockSize;
    subVariant_ = subVariant;
  }

  bool getValue(const FieldInfo& info, const uint8_t* field, const std::string& tableFileName,
                Value& out) override {
    // A memo may be as large as its file, and its value is a copy of the
    // bytes read: when memory runs out on the way, the data could not be had.
    try {
      return readValue(info, field, tableFileName, out);
    } catch (const std::bad_alloc&) {
      return corrupt(out);
    }
  }

  bool readValue(const FieldInfo& info, const uint8_t* field, const std::string& tableFileName,
                 Value& out) {
    if (info.type == 'V') return variant(info, field, out);
    TextForm form = info.type == 0x1C ? TextForm::Wide : TextForm::Bytes;
    uint64_t block = 0;
    SmtReference ref;
    if (info.length == 4) {
      block = le32(field);
    } else if (info.length == 10) {
      if (type_ == MemoType::Smt) {
        if (field[0] != ' ' || field[1] != ' ') {
          ref.itemType = le16(field);
          ref.length = le32(field + 2);
          block = le32(field + 6);
        }
      } else if (!asciiReference(field, block)) {
        if (!ctx_.errors.ending()) {
          ErrorRecord r = fileError(kDriver, gen::kCorruption, 1012, tableFileName, 0, false, true);
          ctx_.errors.launch(r);
        }
        return false;
      }
    } else {
      return false;
    }
    if (block == 0) {
      out = Value::string("", true);
      return true;
    }
    return resolve(block, ref, form, out);
  }

  // Reads exactly n bytes at `offset` into `out`, which gets at least
  // `minSize` bytes and one more, zero-filled beyond the data. The file size is
  // checked first, so no length taken from the file allocates more than the
  // file holds.
  ReadResult readExact(uint64_t offset, uint64_t n, std::vector<uint8_t>& out, size_t minSize = 0) {
    int err = 0;
    int64_t size = file_->size(&err);
    if (size < 0) {
      osError_ = err;
      return ReadResult::Short;
    }
    uint64_t end = static_cast<uint64_t>(size);
    if (offset > end || n > end - offset) {
      osError_ = 0;
      return ReadResult::Short;
    }
    try {
      out.assign(std::max<uint64_t>(n, minSize) + 1, 0);
    } catch (const std::bad_alloc&) {
      return ReadResult::NoMemory;
    }
    size_t got = file_->readAt(offset, out.data(), n, &err);
    osError_ = err;
    return got == n ? ReadResult::Ok : ReadResult::Short;
  }

 protected:
  // Finds the memo of a block number other than 0.
  virtual bool resolve(uint64_t block, const SmtReference& ref, TextForm form, Value& out) = 0;

  // The errors after which getValue goes on with none: raised once, whatever
  // the answer. While the program is ending they are not raised, and the
  // value fails.
  bool valueError(int genCode, int subCode, int osCode, Value& out) {
    if (ctx_.errors.ending()) return false;
    ErrorRecord r = fileError(kDriver, genCode, subCode, fileName_, osCode, false, false);
    ctx_.errors.launch(r);
    out = Value::none();
    return true;
  }
  bool readError(Value& out) { return valueError(gen::kRead, 1010, osError_, out); }
  bool corrupt(Value& out) { return valueError(gen::kCorruption, 1012, osError_, out); }
  bool failedRead(ReadResult r, Value& out) {
    return r == ReadResult::NoMemory ? corrupt(out) : readError(out);
  }

  int decimals() const {
    int64_t d = ctx_.options.memoDecimals();
    return static_cast<int>(std::clamp<int64_t>(d, 0, INT16_MAX));
  }

  MemoType type_;
  std::unique_ptr<File> file_;
  TableContext ctx_;
  // The last error the file layer reported; 0 after a read that succeeded.
  int osError_ = 0;

 private:
  // The 10-byte ASCII block number: right-aligned digits after blanks (or
  // zeros). A NUL first byte means no memo.
  static bool asciiReference(const uint8_t* f, uint64_t& block) {
    block = 0;
    if (f[0] == 0) return true;
    for (int i = 0; i < 10; ++i) {
      if (f[i] >= '0' && f[i] <= '9') {
        block = block * 10 + (f[i] - '0');
      } else if (f[i] != ' ' || block != 0) {
        return false;
      }
    }
    return true;
  }

  bool variant(const FieldInfo& info, const uint8_t* field, Value& out);
};

// Reads typed contents straight from the memo file, where their length is
// only known once they are decoded. Running out of file is a read error.
class FileSource : public Source {
 public:
  FileSource(MemoReader& memo, uint64_t offset) : memo_(memo), pos_(offset) {}
  const uint8_t* take(size_t n) override {
    result_ = memo_.readExact(pos_, n, buf_);
    if (result_ != ReadResult::Ok) return nullptr;
    pos_ += n;
    return buf_.data();
  }
  ReadResult result() const { return result_; }

 private:
  MemoReader& memo_;
  uint64_t pos_;
  std::vector<uint8_t> buf_;
  ReadResult result_ = ReadResult::Ok;
};

bool MemoReader::variant(const FieldInfo& info, const uint8_t* field, Value& out) {
  uint32_t len = info.length;
  if (len < 6) return decodeShortVariant(info, field, out);
  uint16_t marker = le16(field + len - 2);
  uint32_t block = le32(field + len - 6);
  uint64_t offset = blockOffset(block, blockSize_);
  std::vector<uint8_t> data;
  ReadResult r;
  if (marker <= 64000) {
    uint32_t n = marker;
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
      out = Value::number(static_cast<int64_t>(static_cast<int32_t>(le32(field))), 10);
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
        p = data.data() + 1;
      }
      out = Value::number(f64(p + 2), storedWidth(p[0], p[1]), p[1]);
      return true;
    }
    case 64005: {
      if (block == 0) return corrupt(out);
      FileSource src(*this, offset);
      Decoder decoder(src, TextForm::Bytes, subVariant_, decimals());
      if (decoder.smtItem(out, 0)) return true;
      return src.result() == ReadResult::Short ? readError(out) : corrupt(out);
    }
    case 64006:
    case 64007:
    case 64008: {
      if (block == 0) return corrupt(out);
      if ((r = readExact(offset, 4, data)) != ReadResult::Ok) return failedRead(r, out);
      uint32_t n = le32(data.data());
      if ((r = readExact(offset + 4, n, data)) != ReadResult::Ok) return failedRead(r, out);
      out = Value::string(std::string(reinterpret_cast<const char*>(data.data()), n));
      return true;
    }
    default:
      return valueError(gen::kDataType, 1020, 0, out);
  }
}

// DBT: 512-byte blocks, text up to the first 0x1A or the end of the file.
class DbtMemo : public MemoReader {
 public:
  using MemoReader::MemoReader;

 protected:
  bool resolve(uint64_t block, const SmtReference&, TextForm form, Value& out) override {
    uint64_t offset = blockOffset(block, blockSize_);
    int err = 0;
    int64_t size = file_->size(&err);
    if (size < 0) {
      osError_ = err;
      return readError(out);
    }
    // A reference past the end of the file is an empty memo, not an error.
    if (offset >= static_cast<uint64_t>(size)) {
      out = Value::string("", true);
      return true;
    }
    uint64_t length = 0;
    uint8_t piece[kDbtBlockSize];
    for (;;) {
      err = 0;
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
};

// FPT: an 8-byte big-endian block header (type, length) before the data.
class FptMemo : public MemoReader {
 public:
  using MemoReader::MemoReader;

 protected:
  static constexpr size_t kKeptRoom = 64 * 1024;
  std::vector<uint8_t> scratch_;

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
    uint32_t type = be32(data.data()), length = be32(data.data() + 4);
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
        if (!Decoder(src, form, subVariant_, decimals()).item14(out, 0)) return corrupt(out);
        break;
      }
      case 1002: {
        BufferSource src(d, length);
        if (!Decoder(src, form, subVariant_, decimals()).taggedArray(out, 0)) return corrupt(out);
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
        out = Value::number(static_cast<int64_t>(static_cast<int16_t>(le16(d))), 0);
        break;
      case 1013:
        out = Value::number(static_cast<int64_t>(le16(d)), 0);
        break;
      case 1014:
        out = Value::number(static_cast<int64_t>(static_cast<int32_t>(le32(d))), 0);
        break;
      case 1015:
        out = Value::number(static_cast<int64_t>(le32(d)), 0);
        break;
      case 1016:
        out = Value::number(f64(d), decimals());
        break;
      default:
        out = Value::none();
        break;
    }
    return true;
  }
};

// SMT: the reference names item type and length; the block has no header.
class SmtMemo : public MemoReader {
 public:
  using MemoReader::MemoReader;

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
    if (!Decoder(src, form, subVariant_, decimals()).smtItem(out, 0)) return corrupt(out);
    return true;
  }
};

}  // namespace

bool decodeShortVariant(const FieldInfo& info, const uint8_t* field, Value& out) {
  switch (info.length) {
    case 1:
      out = Value::number(static_cast<int64_t>(static_cast<int8_t>(field[0])), 4);
      return true;
    case 2:
      out = Value::number(static_cast<int64_t>(static_cast<int16_t>(le16(field))), 10);
      return true;
    case 3:
      out = packedDate(field);
      return true;
    case 4:
      out = Value::number(static_cast<int64_t>(static_cast<int32_t>(le32(field))), 10);
      return true;
    case 5:
      out = Value::none();
      return true;  // no form is defined for 5 bytes
    default:
      return false;
  }
}

std::unique_ptr<MemoFile> MemoFile::open(MemoType memoType, const std::string& tableName,
                                         bool shared, bool readOnly, TableContext ctx) {
  std::string base = withoutExtension(tableName);
  if (memoType == MemoType::None) {
    if (!ctx.errors.ending()) {
      ErrorRecord r = fileError(kDriver, gen::kOpen, 1056, base, 0, false, false);
      ctx.errors.launch(r);
    }
    return nullptr;
  }

  std::string ext = ".dbt";
  if (memoType == MemoType::Smt) ext = ".smt";
  if (memoType == MemoType::Fpt) {
    ext = ctx.options.fptExtension();
    if (ext.empty()) ext = ".fpt";
  }
  std::string name = base + ext;

  int osError = 0;
  std::unique_ptr<File> file;
  ErrorRecord record;  // one record for every retry: it keeps the first OS error
  bool raised = false;
  for (;;) {
    file = ctx.fs.open(name, readOnly ? Access::ReadOnly : Access::ReadWrite,
                       shared ? Sharing::Shared : Sharing::Exclusive,
                       /*allowReadOnlyFallback=*/true, osError);
    if (file) break;
    if (ctx.errors.ending()) return nullptr;
    if (!raised) {
      record = fileError(kDriver, gen::kOpen, 1002, name, osError, true, true);
      raised = true;
    }
    if (ctx.errors.launch(record) != Answer::Retry) return nullptr;
  }

  uint32_t blockSize = kDbtBlockSize;
  int subVariant = 1;
  osError = 0;
  if (memoType != MemoType::Dbt) {
    // Other programs writing the file in shared mode would take a shared lock
    // on byte 0 around this read; the file layer offers no byte locks, and
    // this program only ever opens tables exclusively.
    uint8_t head[1024] = {};
    size_t got = file->readAt(0, head, sizeof head, &osError);
    blockSize = 0;
    if (got >= 512) {
      blockSize = memoType == MemoType::Fpt ? be32(head + 4) : le32(head + 4);
      if (blockSize > 65536 && (blockSize & 0xFFFF) != 0) blockSize &= 0xFFFF;
      if (std::memcmp(head + 8, "SIxMemo", 7) == 0) {
        subVariant = 2;
      } else if (std::memcmp(head + 512, "FlexFile3\x03", 10) == 0) {
        subVariant = 3;
        if (blockSize == 0) blockSize = le16(head + 540);
      }
    }
    if (blockSize == 0) {
      if (!ctx.errors.ending()) {
        ErrorRecord r = fileError(kDriver, gen::kCorruption, 1012, name, osError, false, false);
        ctx.errors.launch(r);
      }
      return nullptr;
    }
  }

  std::unique_ptr<MemoReader> memo;
  switch (memoType) {
    case MemoType::Dbt:
      memo = std::make_unique<DbtMemo>(memoType, std::move(file), ctx);
      break;
    case MemoType::Fpt:
      memo = std::make_unique<FptMemo>(memoType, std::move(file), ctx);
      break;
    default:
      memo = std::make_unique<SmtMemo>(memoType, std::move(file), ctx);
      break;
  }
  memo->setup(std::move(name), blockSize, subVariant);
  return memo;
}

}  // namespace vorlix

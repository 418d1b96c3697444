#include "dbf/dbf_table.h"

#include <algorithm>
#include <cstring>

#include "base/codepage.h"
#include "dbf/field_decoding.h"
#include "dbf/memo_file.h"
#include "dbf/memo_variant.h"

namespace vorlix {

namespace {

constexpr const char* kDriver = "DBFNTX";
constexpr uint32_t kHeaderSize = 32;
constexpr uint32_t kDescriptorSize = 32;
constexpr uint32_t kMaxRecordLength = 65535;
// Record numbers are 32-bit and the position past the last record is one
// more than the count, so the count stops one short of the 32-bit limit.
constexpr uint64_t kMaxRecordCount = 0xFFFFFFFEu;

bool isVariableLength(uint8_t type, Layout layout) {
  return type == 'Q' || (type == 'V' && layout == Layout::Extended);
}

// Descriptor name bytes up to the first NUL (byte 10 is always NUL), without
// leading white space and trailing blanks, ASCII letters in upper case.
std::string normaliseName(const uint8_t* d) {
  size_t end = 0;
  while (end < 10 && d[end] != 0) ++end;
  size_t begin = 0;
  while (begin < end &&
         (d[begin] == '\t' || d[begin] == '\n' || d[begin] == '\r' || d[begin] == ' '))
    ++begin;
  while (end > begin && d[end - 1] == ' ') --end;
  std::string name(reinterpret_cast<const char*>(d) + begin, end - begin);
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return name;
}

bool rawNameIs(const uint8_t* d, const char* want) {
  size_t n = std::strlen(want);
  return std::memcmp(d, want, n) == 0 && (n >= 10 || d[n] == 0);
}

}  // namespace

bool FieldInfo::isMemoKind(Layout layout) const {
  switch (type) {
    case 'M':
    case 'P':
    case 'W':
    case 'G':
    case 0x1C:
      return true;
    case 'V':
      return layout == Layout::Standard;
    default:
      return false;
  }
}

namespace {

// Serial numbers start at 1: 0 marks an unused entry of a NameRef.
uint64_t lastSerial = 0;

}  // namespace

DbfTable::DbfTable(std::unique_ptr<File> file, std::string fileName, bool shared, bool readOnly,
                   TableContext ctx)
    : file_(std::move(file)),
      fileName_(std::move(fileName)),
      shared_(shared),
      readOnly_(readOnly),
      ctx_(ctx),
      serial_(++lastSerial) {}

// Closing writes nothing: no record is ever changed, so neither the header
// nor the data need rewriting. The file and the memo file close with their
// owners.
DbfTable::~DbfTable() = default;

std::unique_ptr<DbfTable> DbfTable::load(std::unique_ptr<File> file, const std::string& fileName,
                                         bool shared, bool readOnly, TableContext ctx) {
  std::unique_ptr<DbfTable> t(new DbfTable(std::move(file), fileName, shared, readOnly, ctx));
  if (!t->readHeader()) return nullptr;
  std::vector<uint8_t> area;
  uint32_t count = 0;
  if (!t->readDescriptors(area, count)) return nullptr;
  if (!t->buildFields(area, count)) return nullptr;
  if (t->hasMemo_) {
    t->memo_ = MemoFile::open(t->memoType_, t->fileName_, shared, readOnly, ctx);
    if (!t->memo_) return nullptr;
  }
  return t;
}

Answer DbfTable::raise(ErrorRecord& record, int genCode, int subCode, int osCode, bool canRetry,
                       bool canDefault) {
  if (ctx_.errors.ending()) return Answer::Break;
  int tries = record.tries;
  Value cargo = std::move(record.cargo);
  record = fileError(kDriver, genCode, subCode, fileName_, osCode, canRetry, canDefault);
  record.tries = tries;
  record.cargo = std::move(cargo);
  return ctx_.errors.launch(record);
}

// Opening ---------------------------------------------------------------------

bool DbfTable::evaluateVersion(uint8_t version) {
  switch (version) {
    case 0x03:
    case 0x07:
      break;
    case 0x06:
      enciphered_ = true;
      break;
    case 0x83:
    case 0x87:
      memoType_ = MemoType::Dbt;
      break;
    case 0x86:
      memoType_ = MemoType::Dbt;
      enciphered_ = true;
      break;
    case 0xE5:
      memoType_ = MemoType::Smt;
      break;
    case 0xE6:
      memoType_ = MemoType::Smt;
      enciphered_ = true;
      break;
    case 0xF5:
      memoType_ = MemoType::Fpt;
      break;
    case 0xF6:
      memoType_ = MemoType::Fpt;
      enciphered_ = true;
      break;
    case 0x31:
      autoIncrement_ = true;
      [[fallthrough]];
    case 0x30:
    case 0x32:
      layout_ = Layout::Extended;
      if (header_[28] & 2) memoType_ = MemoType::Fpt;
      break;
    default:
      return false;
  }
  return true;
}

bool DbfTable::readHeader() {
  ErrorRecord record;
  for (;;) {
    int os = 0;
    size_t got = file_->readAt(0, header_, kHeaderSize, &os);
    if (got < kHeaderSize) {
      if (raise(record, gen::kRead, 1010, os, true, true) == Answer::Retry) continue;
      return false;
    }
    layout_ = Layout::Standard;
    memoType_ = MemoType::None;
    hasMemo_ = false;
    enciphered_ = false;
    autoIncrement_ = false;
    productionIndex_ = (header_[28] & 1) != 0;
    if (!evaluateVersion(header_[0])) {
      if (raise(record, gen::kCorruption, 1012, 0, true, true) == Answer::Retry) continue;
      return false;
    }
    headerLength_ = static_cast<uint32_t>(header_[8] | (header_[9] << 8));
    recordCount_ = static_cast<uint32_t>(readUnsignedLE(header_ + 4, 4));
    return true;
  }
}

bool DbfTable::readDescriptors(std::vector<uint8_t>& area, uint32_t& count) {
  // The header length is 16 bits, so the area is below 64 KiB whatever the
  // file claims; the read itself shows whether the file really holds it.
  count = headerLength_ >= kHeaderSize ? (headerLength_ - kHeaderSize) / kDescriptorSize : 0;
  area.assign(size_t{count} * kDescriptorSize, 0);
  ErrorRecord record;
  for (;;) {
    int os = 0;
    bool complete = false;
    if (headerLength_ >= kHeaderSize) {
      size_t got = file_->readAt(kHeaderSize, area.data(), area.size(), &os);
      complete = got == area.size();
    }
    if (complete) return true;
    Answer a = os != 0 ? raise(record, gen::kRead, 1010, os, true, true)
                       : raise(record, gen::kCorruption, 1012, 0, true, true);
    if (a != Answer::Retry) return false;
  }
}

bool DbfTable::buildFields(std::vector<uint8_t>& area, uint32_t count) {
  uint32_t n = count;
  for (uint32_t i = 0; i < count; ++i) {
    if (area[size_t{i} * kDescriptorSize] == 0x0D) {
      n = i;
      break;
    }
  }
  uint32_t hidden = 0;
  if (layout_ == Layout::Extended)
    for (uint32_t i = 0; i < n; ++i)
      if (area[size_t{i} * kDescriptorSize + 18] & 1) ++hidden;
  fields_.clear();
  fields_.reserve(n - hidden);

  const bool extended = layout_ == Layout::Extended;
  hasMemo_ = memoType_ != MemoType::None;
  recordLength_ = 1;
  nullBits_ = 0;
  nullFlagsOffset_ = -1;
  ErrorRecord record;
  auto refuse = [&] {
    raise(record, gen::kCorruption, 1012, 0, false, true);
    return false;
  };

  for (uint32_t i = 0; i < n; ++i) {
    uint8_t* d = &area[size_t{i} * kDescriptorSize];
    d[10] = 0;
    const uint8_t type = d[11];
    const uint32_t length = d[16];
    const uint32_t decimals = d[17];
    const uint8_t rawFlags = d[18];
    const uint32_t wide = length + 256 * decimals;

    FieldInfo f;
    f.type = type;
    f.flags = extended ? rawFlags : 0;
    f.declaredLength = static_cast<uint16_t>(length);
    uint32_t effective = length;
    switch (type) {
      case 'C':
        effective = wide;
        f.declaredLength = static_cast<uint16_t>(wide);
        break;
      case 'L':
        effective = 1;
        break;
      case 'D':
        effective = (length == 3 || length == 4) ? length : 8;
        break;
      case 'N':
      case 'F':
      case 'B':
      case '8':
        if ((type == 'B' || type == '8') && length != 8) return refuse();
        f.decimals = static_cast<int>(decimals);
        break;
      case 'I':
      case 'Y':
        if (!(length >= 1 && length <= 4) && length != 8) effective = type == 'I' ? 4 : 8;
        f.decimals = static_cast<int>(decimals);
        break;
      case '2':
        effective = 2;
        break;
      case '4':
        effective = 4;
        break;
      case '+':
        if (length != 4) return refuse();
        break;
      case '^':
      case '@':
      case '=':
        if (length != 8) return refuse();
        break;
      case 'T':
        if (length != 4 && length != 8) return refuse();
        break;
      case 'M':
      case 'W':
      case 'G':
      case 'P':
        if (type != 'M') f.flags |= 4;
        if (memoType_ == MemoType::Smt) effective = 10;
        hasMemo_ = true;
        break;
      case 'V':
        if (!extended && length >= 6) hasMemo_ = true;
        break;
      case 'Q':
        if (extended)
          f.flags |= 4;
        else
          f.flags = rawFlags & 4;
        break;
      case 0x1A:
        f.declaredLength = static_cast<uint16_t>(wide / 2);
        effective = 2 * (wide / 2);
        break;
      case 0x1B: {
        // Room for the characters and the 16-bit used count after them; a
        // declaration too short for even the count leaves an empty field.
        int chars = static_cast<int>(wide / 2) - 1;
        f.declaredLength = static_cast<uint16_t>(chars < 0 ? 0 : chars);
        effective = static_cast<uint32_t>(2 * chars + 2);
        break;
      }
      case 0x1C:
        hasMemo_ = true;
        break;
      case '0':
        if (!(rawFlags & 1)) return refuse();
        if (rawNameIs(d, "_NullFlags") && nullFlagsOffset_ < 0) nullFlagsOffset_ = recordLength_;
        recordLength_ += effective;
        if (recordLength_ > kMaxRecordLength) return refuse();
        continue;
      default:
        return refuse();
    }
    // A system field other than the null-flag area would be a column the
    // table hides from us; such a table is not one we can read faithfully.
    if (extended && (rawFlags & 1)) return refuse();

    if (isVariableLength(type, layout_)) f.lengthBit = nullBits_++;
    if (extended && (rawFlags & 2)) f.nullableBit = nullBits_++;

    f.length = effective;
    f.offset = recordLength_;
    recordLength_ += effective;
    if (recordLength_ > kMaxRecordLength) return refuse();

    f.name = normaliseName(d);
    if (f.name.empty()) return refuse();
    fields_.push_back(std::move(f));
  }
  return true;
}

void DbfTable::finishOpen() {
  buffer_.assign(recordLength_, 0);
  bufferValid_ = false;
  positioned_ = false;
  // The header's own count is never used: when the size cannot be had, the
  // table has no records rather than as many as a damaged header claims.
  recordCount_ = 0;
  recordCount_ = countFromSize();
}

uint32_t DbfTable::countFromSize() {
  int os = 0;
  int64_t size = file_->size(&os);
  if (size < 0) return recordCount_;
  int64_t body = size - static_cast<int64_t>(headerLength_);
  if (body <= 0) return 0;
  uint64_t count = static_cast<uint64_t>(body) / recordLength_;
  return static_cast<uint32_t>(std::min(count, kMaxRecordCount));
}

// Records ---------------------------------------------------------------------

uint32_t DbfTable::recordCount() {
  if (shared_) recordCount_ = countFromSize();
  return recordCount_;
}

namespace {

// Field names are short: compared inline.
bool sameName(const std::string& a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < b.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

}  // namespace

int DbfTable::fieldIndex(std::string_view name) const {
  for (size_t i = 0; i < fields_.size(); ++i)
    if (sameName(fields_[i].name, name)) return static_cast<int>(i) + 1;
  return 0;
}

int DbfTable::fieldIndex(NameRef& ref) const {
  for (const NameRef::Seen& s : ref.seen)
    if (s.table == serial_) return s.field;
  NameRef::Seen& s = ref.seen[ref.next];
  ref.next = (ref.next + 1) % NameRef::kSeen;
  s.table = serial_;
  s.field = fieldIndex(ref.name);
  return s.field;
}

void DbfTable::position(uint32_t n) {
  recNo_ = n;
  positioned_ = true;
  bufferValid_ = false;
  deleted_ = false;
}

void DbfTable::setBlankRecord(uint32_t n) {
  recNo_ = n;
  positioned_ = false;
  deleted_ = false;
  recordEnciphered_ = false;
  fillBlankRecord();
  bufferValid_ = true;
}

void DbfTable::fillBlankRecord() {
  if (buffer_.size() != recordLength_) buffer_.assign(recordLength_, 0);
  std::fill(buffer_.begin(), buffer_.end(), uint8_t{0});
  buffer_[0] = ' ';
  for (const FieldInfo& f : fields_) {
    uint8_t* p = buffer_.data() + f.offset;
    switch (f.type) {
      case 'C':
      case 'L':
      case 'N':
      case 'F':
        std::memset(p, ' ', f.length);
        break;
      case 'D':
        if (f.length == 8) std::memset(p, ' ', f.length);
        break;
      case 'M':
      case 'P':
      case 'W':
      case 'G':
        if (f.length == 10) std::memset(p, ' ', f.length);
        break;
      case 0x1A:
        // Wide text reads as blanks of its full width, as a C field does.
        for (uint32_t k = 0; k + 1 < f.length; k += 2) p[k] = ' ';
        break;
      default:
        break;  // zero bytes
    }
  }
  // Every assigned null-flag bit set: whole bytes, then the low bits of the last.
  size_t base = nullFlagsOffset_ >= 0 ? static_cast<size_t>(nullFlagsOffset_) : 0;
  for (int bit = 0; bit < nullBits_; ++bit) {
    size_t at = base + static_cast<size_t>(bit / 8);
    if (at >= buffer_.size()) break;
    buffer_[at] |= static_cast<uint8_t>(1u << (bit % 8));
  }
}

bool DbfTable::readRecordQuietly() { return fillBuffer(false); }

bool DbfTable::fillBuffer(bool raiseErrors) {
  if (bufferValid_) return true;
  // Before finishOpen there is no buffer to read into.
  if (buffer_.size() != recordLength_) return false;
  if (!positioned_) {
    bufferValid_ = true;
    return true;
  }
  if (recNo_ > recordCount_ && shared_) recordCount_ = countFromSize();
  if (recNo_ == 0 || recNo_ > recordCount_) {
    // The record has gone (a shared table cut short): read the blank record
    // and stand past the end.
    positioned_ = false;
    deleted_ = false;
    fillBlankRecord();
    bufferValid_ = true;
    return true;
  }
  uint64_t offset = uint64_t{headerLength_} + (uint64_t{recNo_} - 1) * recordLength_;
  int os = 0;
  size_t got = file_->readAt(offset, buffer_.data(), recordLength_, &os);
  if (got < recordLength_) {
    if (raiseErrors) {
      ErrorRecord record;
      raise(record, gen::kRead, 1010, os, false, false);
    }
    return false;
  }
  recordEnciphered_ = buffer_[0] == 'D' || buffer_[0] == 'E';
  // No table password is ever set, so enciphered field bytes stay as stored;
  // only the deletion byte is brought back to its plain meaning.
  if (buffer_[0] == 'D') buffer_[0] = '*';
  if (buffer_[0] == 'E') buffer_[0] = ' ';
  bufferValid_ = true;
  positioned_ = true;
  deleted_ = buffer_[0] == '*';
  return true;
}

bool DbfTable::readRecordsQuietly(uint32_t first, uint32_t count, uint8_t* out) {
  if (first == 0 || count == 0 || first - 1 > recordCount_ || count > recordCount_ - (first - 1))
    return false;
  const size_t bytes = size_t{count} * recordLength_;
  uint64_t offset = uint64_t{headerLength_} + (uint64_t{first} - 1) * recordLength_;
  int os = 0;
  return file_->readAt(offset, out, bytes, &os) == bytes;
}

const uint8_t* DbfTable::peekRecord(uint32_t n) {
  if (n == 0 || n > recordCount_ || shared_) return nullptr;
  return file_->peek(uint64_t{headerLength_} + (uint64_t{n} - 1) * recordLength_, recordLength_);
}

void DbfTable::prefetchRecords(uint32_t n) {
  if (n == 0 || n > recordCount_ || shared_) return;
  file_->prefetch(uint64_t{headerLength_} + (uint64_t{n} - 1) * recordLength_, recordLength_);
}

bool DbfTable::isDeleted(bool& deleted) {
  if (!readRecord()) return false;
  deleted = deleted_;
  return true;
}

bool DbfTable::getValue(int n, Value& out) {
  if (n < 1 || n > fieldCount()) return false;
  if (!readRecord()) return false;
  return decode(fields_[static_cast<size_t>(n) - 1], out);
}

// Decoding --------------------------------------------------------------------

bool DbfTable::lengthBitSet(int bit) const {
  if (bit < 0) return false;
  size_t base = nullFlagsOffset_ >= 0 ? static_cast<size_t>(nullFlagsOffset_) : 0;
  size_t at = base + static_cast<size_t>(bit / 8);
  return at < buffer_.size() && (buffer_[at] >> (bit % 8) & 1) != 0;
}

bool DbfTable::decode(const FieldInfo& f, Value& out) {
  const uint8_t* p = buffer_.data() + f.offset;
  const size_t len = f.length;
  if (f.isMemoKind(layout_)) {
    // A variant field shorter than 6 bytes holds its whole value and is no
    // reason for a memo file, so the table answers it itself.
    if (f.type == 'V' && len > 0 && len < 6) return decodeShortVariant(f, p, out);
    if (memo_) return memo_->getValue(f, p, fileName_, out);
    dataTypeError(f);
    return false;
  }
  switch (f.type) {
    case 'C':
      // Into the value as it stands, so that a text's room is used again.
      if (out.kind != Value::Kind::Text) out = Value();
      out.kind = Value::Kind::Text;
      out.memo = false;
      out.text.assign(reinterpret_cast<const char*>(p), len);
      return true;
    case 'L':
      out = Value::boolean(p[0] == 'T' || p[0] == 't' || p[0] == 'Y' || p[0] == 'y');
      return true;
    case 'D':
      if (len == 8)
        out = Value::date(decodeDate8(p));
      else if (len == 3)
        out = Value::date(static_cast<int64_t>(readUnsignedLE(p, 3)));
      else
        out = Value::date(readSignedLE(p, 4));
      return true;
    case 'N':
      out = decodeNumeric(p, len, f.decimals);
      return true;
    case 'F':
      out = decodeFloat(p, len, f.decimals);
      return true;
    case 'I':
    case '2':
    case '4':
    case 'Y':
    case '+':
    case '^':
      out = decodeBinaryInteger(p, len, f.decimals);
      return true;
    case 'B':
    case '8':
      out = Value::number(readDoubleLE(p), 0, f.decimals);
      return true;
    case 'T':
      if (len == 4)
        out = Value::timestamp(0, readSignedLE(p, 4));
      else
        out = Value::timestamp(readSignedLE(p, 4), readSignedLE(p + 4, 4));
      return true;
    case '@':
    case '=':
      out = Value::timestamp(readSignedLE(p, 4), readSignedLE(p + 4, 4));
      return true;
    case 'Q':
    case 'V': {
      size_t used = len;
      if (len > 0 && lengthBitSet(f.lengthBit)) used = std::min<size_t>(p[len - 1], len);
      out = Value::string(std::string(reinterpret_cast<const char*>(p), used));
      return true;
    }
    case 0x1A:
      out = Value::string(utf16leToHost(p, len / 2));
      return true;
    case 0x1B: {
      if (len < 2) {
        out = Value::string(std::string());
        return true;
      }
      size_t chars = (len - 2) / 2;
      size_t used = static_cast<size_t>(readUnsignedLE(p + 2 * chars, 2));
      if (used == 0xFFFF) used = 0;
      out = Value::string(utf16leToHost(p, std::min(used, chars)));
      return true;
    }
    default:
      break;
  }
  dataTypeError(f);
  return false;
}

void DbfTable::dataTypeError(const FieldInfo& f) {
  if (ctx_.errors.ending()) return;
  ErrorRecord record = runtimeError(kDriver, gen::kDataType, 1020, f.name);
  ctx_.errors.launch(record);
}

}  // namespace vorlix

/*
 * Reads a DBF table through a File that it owns. load runs readHeader, readDescriptors and
 * buildFields in that order, as each uses what the one before stored, and opens the memo file
 * last. finishOpen then sizes the record buffer and counts the records; until it has run,
 * fillBuffer refuses to read. position just notes a record number and marks the buffer stale, and
 * the next readRecord, isDeleted or getValue fills it through fillBuffer, after which decode hands
 * the bytes to the field's kind or to the memo file. Readers that take a record pointer bypass the
 * buffer and leave the current record alone.
 */
#include "dbf/dbf_table.h"

#include <algorithm>
#include <cstring>

#include "base/ascii.h"
#include "base/bytes.h"
#include "dbf/field_kinds.h"
#include "dbf/memo_file.h"
#include "dbf/memo_variant.h"

namespace vorlix {

namespace {

constexpr const char* kDriver = "DBFNTX";
constexpr uint32_t kHeaderSize = 32;
constexpr uint32_t kDescriptorSize = 32;
// Tested after each descriptor rather than once at the end, so an oversized layout is refused at
// the field that crosses the limit.
constexpr uint32_t kMaxRecordLength = 65535;
// Record numbers are 32-bit and the position past the last record is one
// more than the count, so the count stops one short of the 32-bit limit.
constexpr uint64_t kMaxRecordCount = 0xFFFFFFFEu;

// Descriptor name bytes up to the first NUL (byte 10 is always NUL), without
// leading white space and trailing blanks, ASCII letters in upper case.
std::string normaliseName(const uint8_t* d) {
  // A name made up of blanks comes out empty, which buildFields refuses.
  size_t end = 0;
  while (end < 10 && d[end] != 0) ++end;
  size_t begin = 0;
  while (begin < end &&
         (d[begin] == '\t' || d[begin] == '\n' || d[begin] == '\r' || d[begin] == ' '))
    ++begin;
  while (end > begin && d[end - 1] == ' ') --end;
  return asciiUpper(std::string(reinterpret_cast<const char*>(d) + begin, end - begin));
}

// Compares the stored bytes, case included. A shorter name must be followed by NUL, so that a mere
// prefix does not match; a name of ten characters, such as "_NullFlags", fills its place and needs
// no such check.
bool rawNameIs(const uint8_t* d, const char* want) {
  size_t n = std::strlen(want);
  return std::memcmp(d, want, n) == 0 && (n >= 10 || d[n] == 0);
}

}  // namespace

DbfTable::DbfTable(std::unique_ptr<File> file, std::string fileName, bool shared, bool readOnly,
                   TableContext ctx)
    : file_(std::move(file)),
      fileName_(std::move(fileName)),
      shared_(shared),
      readOnly_(readOnly),
      ctx_(ctx),
      serial_(ctx.serial) {}

// Closing writes nothing: no record is ever changed, so neither the header
// nor the data need rewriting. The file and the memo file close with their
// owners.
DbfTable::~DbfTable() = default;

std::unique_ptr<DbfTable> DbfTable::load(std::unique_ptr<File> file, const std::string& fileName,
                                         bool shared, bool readOnly, TableContext ctx) {
  // The constructor is private, so make_unique cannot reach it. The table owns the file from here
  // on: each early return below destroys the table and closes the file with it.
  std::unique_ptr<DbfTable> t(new DbfTable(std::move(file), fileName, shared, readOnly, ctx));
  if (!t->readHeader()) return nullptr;
  std::vector<uint8_t> area;
  uint32_t count = 0;
  if (!t->readDescriptors(area, count)) return nullptr;
  if (!t->buildFields(area, count)) return nullptr;
  // Asked after buildFields, because a field that needs a memo sets hasMemo_ even where the
  // version byte named no memo format.
  if (t->hasMemo_) {
    t->memo_ = MemoFile::open(t->memoType_, t->fileName_, shared, readOnly, ctx);
    if (!t->memo_) return nullptr;
  }
  return t;
}

Answer DbfTable::raise(ErrorRecord& record, int genCode, int subCode, int osCode, bool canRetry,
                       bool canDefault) {
  // Break also ends the retry loops of the callers, which go round again on Retry alone.
  if (ctx_.errors.ending()) return Answer::Break;
  int tries = record.tries;
  // fileError builds a whole new record, so the tries count and the cargo are taken out first and
  // put back; otherwise each retry would look like the first failure.
  Value cargo = std::move(record.cargo);
  record = fileError(kDriver, genCode, subCode, fileName_, osCode, canRetry, canDefault);
  record.tries = tries;
  record.cargo = std::move(cargo);
  return ctx_.errors.launch(record);
}

// Opening ---------------------------------------------------------------------

bool DbfTable::evaluateVersion(uint8_t version) {
  // Each case sets just what differs from the defaults, so readHeader must reset the layout, memo
  // and cipher members before the call.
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
      // In this layout the version byte does not tell whether there is a memo file; bit 1 of byte
      // 28 does. Bit 0 of the same byte is the production index, so a value of 3 means both.
      if (header_[28] & 2) memoType_ = MemoType::Fpt;
      break;
    default:
      return false;
  }
  return true;
}

bool DbfTable::readHeader() {
  ErrorRecord record;
  // A retry reads the header afresh, also after an unknown version byte. Any other answer, Default
  // included, ends the open.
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
    headerLength_ = readLE16(header_ + 8);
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
    // A system error code makes it a read error; a file that simply ends too early, or a header
    // length below 32, is reported as corruption.
    Answer a = os != 0 ? raise(record, gen::kRead, 1010, os, true, true)
                       : raise(record, gen::kCorruption, 1012, 0, true, true);
    if (a != Answer::Retry) return false;
  }
}

bool DbfTable::buildFields(std::vector<uint8_t>& area, uint32_t count) {
  // A descriptor starting with 0x0D ends the list early; without one, all the descriptors that fit
  // in the header count.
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
  // The version byte alone can ask for a memo file, even when none of the fields needs one.
  hasMemo_ = memoType_ != MemoType::None;
  // Starts at 1 for the deletion byte and serves as the running offset: fields of 10 and 8 bytes
  // get offsets 1 and 11 and make a record of 19.
  recordLength_ = 1;
  nullBits_ = 0;
  nullFlagsOffset_ = -1;
  ErrorRecord record;
  // The answer is ignored and no retry is offered, since the descriptors are already in memory and
  // would be judged the same again.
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

    if (type == '0') {
      // The null-flag area or another system field: room in the record,
      // no field of the table.
      if (!(rawFlags & 1)) return refuse();
      // The first such area wins; its offset is the record length reached so far, so this must
      // come before the length is added.
      if (rawNameIs(d, "_NullFlags") && nullFlagsOffset_ < 0) nullFlagsOffset_ = recordLength_;
      recordLength_ += length;
      if (recordLength_ > kMaxRecordLength) return refuse();
      continue;
    }
    // An unknown type refuses the whole table: without its width, the offsets of the fields after
    // it could not be known.
    const FieldKind* kind = fieldKind(type, layout_);
    if (!kind) return refuse();
    FieldLayout laid;
    laid.length = length;
    laid.declaredLength = static_cast<uint16_t>(length);
    // Byte 18 has a meaning as flags in the extended layout alone; elsewhere it is dropped.
    laid.flags = extended ? rawFlags : 0;
    if (!kind->layOut(FieldDescriptor{type, length, decimals, rawFlags}, extended, memoType_, laid))
      return refuse();
    if (laid.needsMemo) hasMemo_ = true;
    FieldInfo f;
    f.type = type;
    f.kind = kind;
    f.flags = laid.flags;
    f.declaredLength = laid.declaredLength;
    f.decimals = laid.decimals;
    // The length layOut settled on, which may differ from the descriptor's byte; offsets and the
    // record length must use this one.
    const uint32_t effective = laid.length;
    // A system field other than the null-flag area would be a column the
    // table hides from us; such a table is not one we can read faithfully.
    if (extended && (rawFlags & 1)) return refuse();

    // Bits are handed out in descriptor order, the length bit before the null bit: a nullable
    // variable-length first field takes bits 0 and 1, and a nullable second field of fixed length
    // takes bit 2. Changing the order would make lengthBitSet test the wrong bits.
    if (kind->variableLength) f.lengthBit = nullBits_++;
    if (extended && (rawFlags & 2)) f.nullableBit = nullBits_++;

    f.length = effective;
    f.offset = recordLength_;
    recordLength_ += effective;
    if (recordLength_ > kMaxRecordLength) return refuse();

    f.name = normaliseName(d);
    if (f.name.empty()) return refuse();
    // Duplicate names are kept, and fieldIndex finds the first of them.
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

// When the size cannot be had, the last count stands. A partial record at the end is not counted:
// with a header of 353 and records of 19 bytes, a file of 734 bytes has a body of 381 and so 20
// records. recordLength_ is at least 1, so the division is defined.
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

// The comparison is exact, so `name` must already be in upper case, as normaliseName leaves the
// stored names.
int DbfTable::fieldIndex(std::string_view name) const {
  for (size_t i = 0; i < fields_.size(); ++i)
    if (sameName(fields_[i].name, name)) return static_cast<int>(i) + 1;
  return 0;
}

int DbfTable::fieldIndex(NameRef& ref) const {
  // 0 marks an unused entry: a table without a serial is looked up afresh.
  if (serial_ == 0) return fieldIndex(ref.name);
  for (const NameRef::Seen& s : ref.seen)
    if (s.table == serial_) return s.field;
  // Entries are replaced in turn, so a fifth table pushes out the first. A name that was not found
  // is remembered too, as field 0, and is not searched for again.
  NameRef::Seen& s = ref.seen[ref.next];
  ref.next = (ref.next + 1) % NameRef::kSeen;
  s.table = serial_;
  s.field = fieldIndex(ref.name);
  return s.field;
}

// Neither checks n nor reads; fillBuffer does both at the next access, so skipping over records
// costs no reads.
void DbfTable::position(uint32_t n) {
  recNo_ = n;
  positioned_ = true;
  bufferValid_ = false;
  deleted_ = false;
}

void DbfTable::setBlankRecord(uint32_t n) {
  recNo_ = n;
  // With positioned_ false, fillBuffer never goes to the file for this record, whose number lies
  // past the last one.
  positioned_ = false;
  deleted_ = false;
  recordEnciphered_ = false;
  fillBlankRecord();
  bufferValid_ = true;
}

void DbfTable::fillBlankRecord() {
  if (buffer_.size() != recordLength_) buffer_.assign(recordLength_, 0);
  std::fill(buffer_.begin(), buffer_.end(), uint8_t{0});
  // A blank deletion byte means not deleted.
  buffer_[0] = ' ';
  for (const FieldInfo& f : fields_) fillBlank(f, buffer_.data() + f.offset);
  // Every assigned null-flag bit set: whole bytes, then the low bits of the last.
  size_t base = nullFlagsOffset_ >= 0 ? static_cast<size_t>(nullFlagsOffset_) : 0;
  // With 10 bits assigned, the first byte becomes 0xFF and the low two bits of the next are set.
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
  // Another program may have added records to a shared table, so the size is asked again before
  // the record is taken as gone.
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
  // Widened to 64 bits before multiplying, as the product can pass 32 bits. Record 3 with a header
  // of 353 and a length of 19 starts at 353 + 2 * 19 = 391.
  uint64_t offset = uint64_t{headerLength_} + (uint64_t{recNo_} - 1) * recordLength_;
  int os = 0;
  size_t got = file_->readAt(offset, buffer_.data(), recordLength_, &os);
  // bufferValid_ stays false here, so a partly filled buffer is not taken for a record and the
  // next access reads again.
  if (got < recordLength_) {
    if (raiseErrors) {
      ErrorRecord record;
      raise(record, gen::kRead, 1010, os, false, false);
    }
    return false;
  }
  // Must look at the byte before the next two statements replace it: 'D' is a deleted enciphered
  // record, 'E' one that is not deleted. deleted_ is set after them, so 'D' counts as deleted.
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
  // Subtracts instead of adding, as first + count could wrap. Of 20 records, first 19 with count 3
  // leaves 20 - 18 = 2 and is refused. The second test must precede the last, or that subtraction
  // would wrap.
  if (first == 0 || count == 0 || first - 1 > recordCount_ || count > recordCount_ - (first - 1))
    return false;
  const size_t bytes = size_t{count} * recordLength_;
  uint64_t offset = uint64_t{headerLength_} + (uint64_t{first} - 1) * recordLength_;
  int os = 0;
  return file_->readAt(offset, out, bytes, &os) == bytes;
}

const uint8_t* DbfTable::peekRecord(uint32_t n) {
  // A shared table is refused, since its file may change while the caller holds the pointer;
  // recordInPlace does the same.
  if (n == 0 || n > recordCount_ || shared_) return nullptr;
  return file_->peek(uint64_t{headerLength_} + (uint64_t{n} - 1) * recordLength_, recordLength_);
}

void DbfTable::prefetchRecords(uint32_t n) {
  if (n == 0 || n > recordCount_ || shared_) return;
  file_->prefetch(uint64_t{headerLength_} + (uint64_t{n} - 1) * recordLength_, recordLength_);
}

void DbfTable::releaseRecords(uint32_t first, uint32_t last) const {
  if (first == 0 || last < first || first > recordCount_ || shared_) return;
  // A range running past the end is cut to the last record instead of being refused.
  last = std::min(last, recordCount_);
  file_->release(uint64_t{headerLength_} + (uint64_t{first} - 1) * recordLength_,
                 static_cast<size_t>(uint64_t{last - first + 1} * recordLength_));
}

void DbfTable::releaseMemo() const {
  if (memo_ && !shared_) memo_->releaseInPlace();
}

bool DbfTable::isDeleted(bool& deleted) {
  // On failure `deleted` keeps the caller's value.
  if (!readRecord()) return false;
  deleted = deleted_;
  return true;
}

bool DbfTable::getValue(int n, Value& out) {
  if (n < 1 || n > fieldCount()) return false;
  if (!readRecord()) return false;
  return decode(fields_[static_cast<size_t>(n) - 1], buffer_.data(), out);
}

const uint8_t* DbfTable::recordInPlace(uint32_t n) {
  if (n == 0 || n > recordCount_ || shared_) return nullptr;
  return file_->mappedBytes(uint64_t{headerLength_} + (uint64_t{n} - 1) * recordLength_,
                            recordLength_);
}

bool DbfTable::decodeField(int n, const uint8_t* record, Value& out) {
  if (n < 1 || n > fieldCount()) return false;
  return decode(fields_[static_cast<size_t>(n) - 1], record, out);
}

bool DbfTable::prepareInPlace() {
  if (memo_) memo_->prepareInPlace();
  // Asking for record 1 shows whether the table is mapped. The memo file has no part in the
  // result, so memoTextInPlace may still fail after true.
  return recordCount_ == 0 || recordInPlace(1) != nullptr;
}

bool DbfTable::decodeInPlace(int n, const uint8_t* record, Value& out) const {
  if (n < 1 || n > fieldCount()) return false;
  const FieldInfo& f = fields_[static_cast<size_t>(n) - 1];
  // Memo kinds are left to memoTextInPlace or decodeField, because this path neither raises errors
  // nor touches the memo file.
  if (!f.kind || f.kind->memo) return false;
  f.kind->decode(f, record + f.offset, lengthBitSet(f.lengthBit, record), out);
  return true;
}

bool DbfTable::blankNumber(int n, const uint8_t* record) const {
  if (n < 1 || n > fieldCount()) return false;
  const FieldInfo& f = fields_[static_cast<size_t>(n) - 1];
  if (f.type != 'N' && f.type != 'F') return false;
  const uint8_t* p = record + f.offset;
  // A field of length 0 also counts as blank.
  return std::all_of(p, p + f.length, [](uint8_t b) { return b == ' '; });
}

bool DbfTable::memoTextInPlace(int n, const uint8_t* record, std::string_view& out) const {
  if (n < 1 || n > fieldCount() || !memo_) return false;
  const FieldInfo& f = fields_[static_cast<size_t>(n) - 1];
  if (!f.kind || !f.kind->memo) return false;
  return memo_->textInPlace(f, record + f.offset, out);
}

void DbfTable::prefetchMemoInPlace(int n, const uint8_t* record) const {
  if (n < 1 || n > fieldCount() || !memo_) return;
  const FieldInfo& f = fields_[static_cast<size_t>(n) - 1];
  if (f.kind && f.kind->memo) memo_->prefetchInPlace(f, record + f.offset);
}

// Decoding --------------------------------------------------------------------

bool DbfTable::lengthBitSet(int bit, const uint8_t* record) const {
  // A field without variable length carries bit -1 and lands here.
  if (bit < 0) return false;
  size_t base = nullFlagsOffset_ >= 0 ? static_cast<size_t>(nullFlagsOffset_) : 0;
  // Bit 10 is bit 2 of the second byte of the area. A bit beyond the record reads as not set.
  size_t at = base + static_cast<size_t>(bit / 8);
  return at < recordLength_ && (record[at] >> (bit % 8) & 1) != 0;
}

bool DbfTable::decode(const FieldInfo& f, const uint8_t* record, Value& out) {
  const uint8_t* p = record + f.offset;
  // Memo kinds go to the memo file and the others decode from the record alone. A memo kind
  // without an open memo file, or a field without a kind, falls through to the data type error.
  if (f.kind && f.kind->memo) {
    // A variant field shorter than 6 bytes holds its whole value and is no
    // reason for a memo file, so the table answers it itself.
    if (f.type == 'V' && f.length > 0 && f.length < 6) return decodeShortVariant(f, p, out);
    if (memo_) return memo_->getValue(f, p, fileName_, out);
  } else if (f.kind) {
    f.kind->decode(f, p, lengthBitSet(f.lengthBit, record), out);
    return true;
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

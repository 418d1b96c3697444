/*
 * Turns the memo reference in a table field into a value. getValue reads the reference as a 4-byte
 * binary or 10-byte block number and passes any block other than 0 to the format's resolve;
 * variant fields branch off before that. The in-place methods repeat this decoding against a
 * mapping of the whole file, so prepareInPlace has to succeed before they give anything. Failed
 * reads leave their system error in osError_, which the error helpers then report.
 */
#include "dbf/memo_reader.h"

#include <algorithm>
#include <new>

#include "base/bytes.h"

namespace vorlix::memo {

namespace {

// The 10-byte ASCII block number: right-aligned digits after blanks (or
// zeros). A NUL first byte means no memo.
bool asciiReference(const uint8_t* f, uint64_t& block) {
  block = 0;
  if (f[0] == 0) return true;
  for (int i = 0; i < 10; ++i) {
    // Ten digits stay below 10^10, so the sum cannot overflow. A blank is refused only once block
    // is nonzero: "        12" gives 12, "1 2" fails at its blank, and ten blanks give 0, no memo.
    if (f[i] >= '0' && f[i] <= '9') {
      block = block * 10 + (f[i] - '0');
    } else if (f[i] != ' ' || block != 0) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool Reader::getValue(const FieldInfo& info, const uint8_t* field, const std::string& tableFileName,
                      Value& out) {
  // A memo may be as large as its file, and its value is a copy of the
  // bytes read: when memory runs out on the way, the data could not be had.
  try {
    return readValue(info, field, tableFileName, out);
  } catch (const std::bad_alloc&) {
    return corrupt(out);
  }
}

bool Reader::readValue(const FieldInfo& info, const uint8_t* field,
                       const std::string& tableFileName, Value& out) {
  if (info.type == 'V') return variant(info, field, out);
  TextForm form = info.type == 0x1C ? TextForm::Wide : TextForm::Bytes;
  uint64_t block = 0;
  SmtReference ref;
  if (info.length == 4) {
    block = readLE32(field);
  } else if (info.length == 10) {
    if (type_ == MemoType::Smt) {
      // Two leading blanks mark an empty SMT reference: block stays 0 and the value becomes an
      // empty text below.
      if (field[0] != ' ' || field[1] != ' ') {
        ref.itemType = readLE16(field);
        ref.length = readLE32(field + 2);
        block = readLE32(field + 6);
      }
    } else if (!asciiReference(field, block)) {
      // Unlike valueError, this names the table's file, since the bad digits lie in the record,
      // and the value fails even after the error is raised.
      if (!ctx_.errors.ending()) {
        ErrorRecord r =
            fileError(kTableDriver, gen::kCorruption, 1012, tableFileName, 0, false, true);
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

bool Reader::prepareInPlace() {
  uint64_t size = 0;
  if (!fileSize(size) || size == 0) return false;
  mapped_ = file_->mappedBytes(0, static_cast<size_t>(size));
  mappedSize_ = mapped_ ? size : 0;
  return mapped_ != nullptr;
}

void Reader::prefetchInPlace(const FieldInfo& info, const uint8_t* field) const {
  if (!mapped_ || info.type == 'V' || info.type == 0x1C || type_ == MemoType::Smt) return;
  uint64_t block = 0;
  if (info.length == 4)
    block = readLE32(field);
  else if (info.length != 10 || !asciiReference(field, block))
    return;
  const uint64_t offset = blockOffset(block, blockSize_);
  // An offset that overflowed is UINT64_MAX, so this test drops it too, before any pointer is
  // formed from it.
  if (block == 0 || offset >= mappedSize_) return;
  __builtin_prefetch(mapped_ + offset);
  if (mappedSize_ - offset > 64) __builtin_prefetch(mapped_ + offset + 64);
}

bool Reader::textInPlace(const FieldInfo& info, const uint8_t* field, std::string_view& out) const {
  // The cases of readValue that give the bytes of the file as a text.
  if (!mapped_ || info.type == 'V' || info.type == 0x1C || type_ == MemoType::Smt) return false;
  uint64_t block = 0;
  if (info.length == 4) {
    block = readLE32(field);
  } else if (info.length == 10) {
    // Nothing is raised here; the error for a malformed reference comes from readValue.
    if (!asciiReference(field, block)) return false;
  } else {
    return false;
  }
  if (block == 0) {
    out = {};
    return true;
  }
  return resolveInPlace(block, out);
}

ReadResult Reader::readExact(uint64_t offset, uint64_t n, std::vector<uint8_t>& out,
                             size_t minSize) {
  uint64_t end = 0;
  if (!fileSize(end)) return ReadResult::Short;
  // Compared by subtraction because offset + n could wrap. With end 1000, offset 900 and n 200,
  // 200 > 100 gives Short before anything is allocated.
  if (offset > end || n > end - offset) {
    // No system call failed, so an older error code must not reach readError.
    osError_ = 0;
    return ReadResult::Short;
  }
  try {
    out.assign(std::max<uint64_t>(n, minSize) + 1, 0);
  } catch (const std::bad_alloc&) {
    return ReadResult::NoMemory;
  }
  int err = 0;
  size_t got = file_->readAt(offset, out.data(), n, &err);
  osError_ = err;
  return got == n ? ReadResult::Ok : ReadResult::Short;
}

bool Reader::fileSize(uint64_t& size) {
  int err = 0;
  int64_t got = file_->size(&err);
  if (got < 0) {
    osError_ = err;
    return false;
  }
  size = static_cast<uint64_t>(got);
  return true;
}

bool Reader::valueError(int genCode, int subCode, int osCode, Value& out) {
  // Here out is left as it was; otherwise it becomes none and the call counts as answered.
  if (ctx_.errors.ending()) return false;
  ErrorRecord r = fileError(kTableDriver, genCode, subCode, fileName_, osCode, false, false);
  ctx_.errors.launch(r);
  out = Value::none();
  return true;
}

int Reader::decimals() const {
  int64_t d = ctx_.options.memoDecimals();
  return static_cast<int>(std::clamp<int64_t>(d, 0, INT16_MAX));
}

}  // namespace vorlix::memo

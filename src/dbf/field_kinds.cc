/*
 * Maps a field's type byte and table layout to three behaviours: computing its place in the
 * record, filling it in the blank record, and decoding its bytes. The constant table kKinds binds
 * them together, and fieldKind searches it. Layout functions run first and either correct a length
 * or refuse it by returning false, and the decoders rely on that: they read fixed byte counts
 * without checking the length again. Memo kinds carry no decoder, so a caller must test for them
 * before calling through the pointer. The functions share no mutable state.
 */
#include "dbf/field_kinds.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/bytes.h"
#include "base/codepage.h"
#include "dbf/field_decoding.h"

namespace vorlix {

namespace {

// Laying out ------------------------------------------------------------------

bool asStored(const FieldDescriptor&, bool, MemoType, FieldLayout&) { return true; }

// Character fields take the decimals byte as the high byte of their length.
bool character(const FieldDescriptor& d, bool, MemoType, FieldLayout& out) {
  // Length byte 44 with decimals byte 1 gives 44 + 256 = 300 characters. out.decimals stays 0,
  // since that byte has been used up here.
  out.length = d.length + 256 * d.decimals;
  out.declaredLength = static_cast<uint16_t>(out.length);
  return true;
}

// The stored length is ignored, so decodeLogical can count on exactly one byte being there.
bool logical(const FieldDescriptor&, bool, MemoType, FieldLayout& out) {
  out.length = 1;
  return true;
}

// 3 and 4 mark binary day numbers; any other stored length, 10 for instance, becomes the 8-byte
// text form. decodeDate therefore meets only 3, 4 or 8.
bool date(const FieldDescriptor& d, bool, MemoType, FieldLayout& out) {
  out.length = (d.length == 3 || d.length == 4) ? d.length : 8;
  return true;
}

// The layout starts with no decimals, so a kind that has them must copy them over.
bool withDecimals(const FieldDescriptor& d, bool, MemoType, FieldLayout& out) {
  out.decimals = static_cast<int>(d.decimals);
  return true;
}

// Refuses instead of correcting the length, because decodeDouble reads a whole 8-byte double
// whatever the field says.
bool doubleField(const FieldDescriptor& d, bool, MemoType, FieldLayout& out) {
  out.decimals = static_cast<int>(d.decimals);
  return d.length == 8;
}

// Integer and currency fields of 1 to 4 or 8 bytes; any other length reads
// as the type's usual one.
bool integer(const FieldDescriptor& d, bool, MemoType, FieldLayout& out) {
  // A stored length of 5 becomes 4, while 1 to 4 and 8 stay as they are.
  if (!(d.length >= 1 && d.length <= 4) && d.length != 8) out.length = 4;
  out.decimals = static_cast<int>(d.decimals);
  return true;
}
bool currency(const FieldDescriptor& d, bool, MemoType, FieldLayout& out) {
  if (!(d.length >= 1 && d.length <= 4) && d.length != 8) out.length = 8;
  out.decimals = static_cast<int>(d.decimals);
  return true;
}

bool twoBytes(const FieldDescriptor&, bool, MemoType, FieldLayout& out) {
  out.length = 2;
  return true;
}
bool fourBytes(const FieldDescriptor&, bool, MemoType, FieldLayout& out) {
  out.length = 4;
  return true;
}

// The fixed-size kinds refuse a table whose stored length differs, where integer and currency
// substitute a usual length.
bool exactly4(const FieldDescriptor& d, bool, MemoType, FieldLayout&) { return d.length == 4; }
bool exactly8(const FieldDescriptor& d, bool, MemoType, FieldLayout&) { return d.length == 8; }
bool timeField(const FieldDescriptor& d, bool, MemoType, FieldLayout&) {
  return d.length == 4 || d.length == 8;
}

// M, W, G and P: a block reference, 10 bytes in SMT tables; all but M binary.
bool memo(const FieldDescriptor& d, bool, MemoType memoType, FieldLayout& out) {
  // Adds the binary bit to whatever flags the layout already holds; M keeps its own.
  if (d.type != 'M') out.flags |= 4;
  if (memoType == MemoType::Smt) out.length = 10;
  out.needsMemo = true;
  return true;
}

// A standard-layout variant field of 6 bytes or more reaches into the memo
// file; a shorter one holds its whole value.
bool variant(const FieldDescriptor& d, bool, MemoType, FieldLayout& out) {
  // 6 is the smallest length that makes the memo file necessary. The kind counts as a memo kind
  // either way, so even a short field has no decoder here.
  out.needsMemo = d.length >= 6;
  return true;
}

bool wideMemo(const FieldDescriptor&, bool, MemoType, FieldLayout& out) {
  out.needsMemo = true;
  return true;
}

// Variable-length binary text: always binary in the extended layout, binary
// by its own flag in the standard one.
bool varbinary(const FieldDescriptor& d, bool extended, MemoType, FieldLayout& out) {
  // In the extended layout the descriptor's flags are already in out, so the bit is added. In the
  // standard layout out starts without flags, so the binary bit alone is taken from the
  // descriptor.
  if (extended)
    out.flags |= 4;
  else
    out.flags = d.flags & 4;
  return true;
}

// The declared size is in bytes and an odd one is rounded down: 21 gives 10 characters and 20
// bytes.
bool wide(const FieldDescriptor& d, bool, MemoType, FieldLayout& out) {
  uint32_t declared = d.length + 256 * d.decimals;
  out.declaredLength = static_cast<uint16_t>(declared / 2);
  out.length = 2 * (declared / 2);
  return true;
}

// Room for the characters and the 16-bit used count after them; a
// declaration too short for even the count leaves an empty field.
bool wideVariable(const FieldDescriptor& d, bool, MemoType, FieldLayout& out) {
  // Signed on purpose: a declared size of 22 gives 10 characters and 22 bytes, while 0 or 1 gives
  // -1 character, hence a length of 0, which decodeWideVariable checks for.
  int chars = static_cast<int>((d.length + 256 * d.decimals) / 2) - 1;
  out.declaredLength = static_cast<uint16_t>(chars < 0 ? 0 : chars);
  out.length = static_cast<uint32_t>(2 * chars + 2);
  return true;
}

// Decoding --------------------------------------------------------------------

void decodeCharacter(const FieldInfo& f, const uint8_t* p, bool, Value& out) {
  // Into the value as it stands, so that a text's room is used again.
  if (out.kind != Value::Kind::Text) out = Value();
  out.kind = Value::Kind::Text;
  // A reused text value keeps its other members, so a memo mark left from an earlier use has to be
  // cleared.
  out.memo = false;
  out.text.assign(reinterpret_cast<const char*>(p), f.length);
}

// Anything but T or Y in either case reads as false, a blank included.
void decodeLogical(const FieldInfo&, const uint8_t* p, bool, Value& out) {
  out = Value::boolean(p[0] == 'T' || p[0] == 't' || p[0] == 'Y' || p[0] == 'y');
}

void decodeDate(const FieldInfo& f, const uint8_t* p, bool, Value& out) {
  if (f.length == 8)
    out = Value::date(decodeDate8(p));
  else if (f.length == 3)
    out = Value::date(static_cast<int64_t>(readUnsignedLE(p, 3)));
  else
    out = Value::date(readSignedLE(p, 4));
}

void decodeN(const FieldInfo& f, const uint8_t* p, bool, Value& out) {
  out = decodeNumeric(p, f.length, f.decimals);
}

void decodeF(const FieldInfo& f, const uint8_t* p, bool, Value& out) {
  out = decodeFloat(p, f.length, f.decimals);
}

// Serves several kinds; with 4 decimals a stored 12345 reads as 1.2345.
void decodeInteger(const FieldInfo& f, const uint8_t* p, bool, Value& out) {
  out = decodeBinaryInteger(p, f.length, f.decimals);
}

void decodeDouble(const FieldInfo& f, const uint8_t* p, bool, Value& out) {
  out = Value::number(readDoubleLE(p), 0, f.decimals);
}

// The 4-byte form holds just the second part of the timestamp, so the first is set to 0.
void decodeTime(const FieldInfo& f, const uint8_t* p, bool, Value& out) {
  if (f.length == 4)
    out = Value::timestamp(0, readSignedLE(p, 4));
  else
    out = Value::timestamp(readSignedLE(p, 4), readSignedLE(p + 4, 4));
}

void decodeTimestamp(const FieldInfo&, const uint8_t* p, bool, Value& out) {
  out = Value::timestamp(readSignedLE(p, 4), readSignedLE(p + 4, 4));
}

void decodeVariableText(const FieldInfo& f, const uint8_t* p, bool lengthBitSet, Value& out) {
  size_t used = f.length;
  // In a 10-byte field a last byte of 3 gives 3 bytes of text, and 200 is cut to 10 so the read
  // stays inside the field. The length test comes first because an empty field has no last byte.
  if (f.length > 0 && lengthBitSet) used = std::min<size_t>(p[f.length - 1], f.length);
  out = Value::string(std::string(reinterpret_cast<const char*>(p), used));
}

void decodeWide(const FieldInfo& f, const uint8_t* p, bool, Value& out) {
  out = Value::string(utf16leToHost(p, f.length / 2));
}

void decodeWideVariable(const FieldInfo& f, const uint8_t* p, bool, Value& out) {
  if (f.length < 2) {
    out = Value::string(std::string());
    return;
  }
  // A 22-byte field has room for 10 characters, with the count at offset 20. A count of 0xFFFF
  // reads as empty, and one above 10 is cut to 10.
  size_t chars = (f.length - 2) / 2;
  size_t used = readLE16(p + 2 * chars);
  if (used == 0xFFFF) used = 0;
  out = Value::string(utf16leToHost(p, std::min(used, chars)));
}

// The table ------------------------------------------------------------------

enum class In : uint8_t { Both, Standard, Extended };

// A type whose meaning depends on the layout, such as V, has one entry per layout.
struct Entry {
  In layouts;
  FieldKind kind;
};

// Columns: type, memo, variable length, text that never fails, layout,
// blank, decoder.
constexpr Entry kKinds[] = {
    {In::Both, {'C', false, false, true, character, BlankFill::Blanks, decodeCharacter}},
    {In::Both, {'L', false, false, false, logical, BlankFill::Blanks, decodeLogical}},
    {In::Both, {'D', false, false, false, date, BlankFill::BlanksIfLength8, decodeDate}},
    {In::Both, {'N', false, false, false, withDecimals, BlankFill::Blanks, decodeN}},
    {In::Both, {'F', false, false, false, withDecimals, BlankFill::Blanks, decodeF}},
    {In::Both, {'B', false, false, false, doubleField, BlankFill::Zeros, decodeDouble}},
    {In::Both, {'8', false, false, false, doubleField, BlankFill::Zeros, decodeDouble}},
    {In::Both, {'I', false, false, false, integer, BlankFill::Zeros, decodeInteger}},
    {In::Both, {'Y', false, false, false, currency, BlankFill::Zeros, decodeInteger}},
    {In::Both, {'2', false, false, false, twoBytes, BlankFill::Zeros, decodeInteger}},
    {In::Both, {'4', false, false, false, fourBytes, BlankFill::Zeros, decodeInteger}},
    {In::Both, {'+', false, false, false, exactly4, BlankFill::Zeros, decodeInteger}},
    {In::Both, {'^', false, false, false, exactly8, BlankFill::Zeros, decodeInteger}},
    {In::Both, {'@', false, false, false, exactly8, BlankFill::Zeros, decodeTimestamp}},
    {In::Both, {'=', false, false, false, exactly8, BlankFill::Zeros, decodeTimestamp}},
    {In::Both, {'T', false, false, false, timeField, BlankFill::Zeros, decodeTime}},
    {In::Both, {'M', true, false, false, memo, BlankFill::BlanksIfLength10, nullptr}},
    {In::Both, {'W', true, false, false, memo, BlankFill::BlanksIfLength10, nullptr}},
    {In::Both, {'G', true, false, false, memo, BlankFill::BlanksIfLength10, nullptr}},
    {In::Both, {'P', true, false, false, memo, BlankFill::BlanksIfLength10, nullptr}},
    {In::Standard, {'V', true, false, false, variant, BlankFill::Zeros, nullptr}},
    {In::Extended, {'V', false, true, true, asStored, BlankFill::Zeros, decodeVariableText}},
    {In::Both, {'Q', false, true, true, varbinary, BlankFill::Zeros, decodeVariableText}},
    {In::Both, {0x1A, false, false, true, wide, BlankFill::WideBlanks, decodeWide}},
    {In::Both, {0x1B, false, false, true, wideVariable, BlankFill::Zeros, decodeWideVariable}},
    {In::Both, {0x1C, true, false, false, wideMemo, BlankFill::Zeros, nullptr}},
};

}  // namespace

// The pointer leads into the constant table, so it stays valid for the whole run and a FieldInfo
// may keep it.
const FieldKind* fieldKind(uint8_t type, Layout layout) {
  const In wanted = layout == Layout::Standard ? In::Standard : In::Extended;
  for (const Entry& e : kKinds)
    if (e.kind.type == type && (e.layouts == In::Both || e.layouts == wanted)) return &e.kind;
  return nullptr;
}

// Looks the kind up by type instead of using the stored pointer, so it also answers before kind is
// set; an unknown type gives false.
bool FieldInfo::isMemoKind(Layout layout) const {
  const FieldKind* k = fieldKind(type, layout);
  return k && k->memo;
}

void fillBlank(const FieldInfo& f, uint8_t* p) {
  if (!f.kind) return;
  switch (f.kind->blank) {
    // Nothing to write, as the caller hands over bytes that are already zero.
    case BlankFill::Zeros:
      break;
    case BlankFill::Blanks:
      std::memset(p, ' ', f.length);
      break;
    case BlankFill::BlanksIfLength8:
      if (f.length == 8) std::memset(p, ' ', f.length);
      break;
    case BlankFill::BlanksIfLength10:
      if (f.length == 10) std::memset(p, ' ', f.length);
      break;
    case BlankFill::WideBlanks:
      // Wide text reads as blanks of its full width, as a C field does.
      for (uint32_t k = 0; k + 1 < f.length; k += 2) p[k] = ' ';
      break;
  }
}

}  // namespace vorlix

// FieldKind: what a field type byte means, in one table for every type a
// table may hold: how the open lays the field out from its descriptor, what
// the blank record (the phantom record past the last one) holds in it, and
// how its bytes decode into a value.
//
// The open finds the kind of each field once (fieldKind) and keeps it in the
// field's FieldInfo; the readers of records use it from then on. A type that
// has no kind is refused by the open.
#pragma once

#include <cstdint>

#include "base/value.h"
#include "dbf/field_info.h"

namespace vorlix {

// The bytes of a field descriptor that lay the field out.
struct FieldDescriptor {
  uint8_t type = 0;
  uint32_t length = 0;    // byte 16
  uint32_t decimals = 0;  // byte 17
  uint8_t flags = 0;      // byte 18 (meaningful in the extended layout only)
};

// What laying a field out gives. It starts as the descriptor says (length
// and declared length as stored, no decimals, the flags in the extended
// layout and none in the standard one); the kind changes what differs.
struct FieldLayout {
  uint32_t length = 0;  // the effective length in the record
  uint16_t declaredLength = 0;
  int decimals = 0;
  uint8_t flags = 0;
  bool needsMemo = false;  // the table cannot be read without its memo file
};

// What the blank record holds in a field.
enum class BlankFill : uint8_t {
  Zeros,
  Blanks,            // blanks of the field's length
  BlanksIfLength8,   // blanks when 8 bytes long (the text form of a date), else zeros
  BlanksIfLength10,  // blanks when 10 bytes long (an ASCII block reference), else zeros
  WideBlanks,        // UTF-16LE blanks
};

struct FieldKind {
  uint8_t type;
  // Answered by the memo file (FieldInfo::isMemoKind); decode is then nullptr.
  bool memo;
  // Its last byte holds the used length when the field's length bit is set.
  bool variableLength;
  // Decodes to text from the record's bytes alone and never raises an error.
  bool textNeverFails;
  // Lays the field out; false refuses the table ("Corruption detected").
  bool (*layOut)(const FieldDescriptor& d, bool extended, MemoType memoType, FieldLayout& out);
  BlankFill blank;
  // Decodes the field's bytes `p` (f.length of them); `lengthBitSet` tells
  // a variable-length field that its last byte holds the used length.
  void (*decode)(const FieldInfo& f, const uint8_t* p, bool lengthBitSet, Value& out);
};

// The kind of a type byte in a layout; nullptr when no table may hold it.
const FieldKind* fieldKind(uint8_t type, Layout layout);

// Writes what the blank record holds in field `f` to `p`, its bytes in a
// record buffer whose bytes are all zero.
void fillBlank(const FieldInfo& f, uint8_t* p);

}  // namespace vorlix

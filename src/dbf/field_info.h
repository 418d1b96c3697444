// The fields of an open table as the open lays them out: the layout and memo
// type a table's version byte declares, and for every field its name, type,
// kind (field_kinds.h), length, decimals, flags and offset in the record.
#pragma once

#include <cstdint>
#include <string>

namespace vorlix {

struct FieldKind;

enum class MemoType { None, Dbt, Fpt, Smt };
// Standard: dBase and FoxPro tables; Extended: Visual FoxPro (null flags,
// variable-length fields, system fields).
enum class Layout { Standard, Extended };

struct FieldInfo {
  std::string name;                 // normalised: trimmed, ASCII upper case
  uint8_t type = 0;                 // the descriptor's type byte
  const FieldKind* kind = nullptr;  // what the type means in the table's layout
  uint32_t length = 0;              // effective length in the record, in bytes
  uint16_t declaredLength = 0;      // length + 256 * decimals as stored (wide fields: characters)
  int decimals = 0;
  uint8_t flags = 0;     // bit 0 system, bit 1 nullable, bit 2 binary
  uint32_t offset = 0;   // offset in the record (the deletion byte is offset 0)
  int lengthBit = -1;    // null-flag bit number of a variable-length field's length bit
  int nullableBit = -1;  // null-flag bit number of a nullable field
  bool binary() const { return (flags & 4) != 0; }
  // Whether the field's value is answered by the memo file (a short variant
  // field by the table itself): M, P, W, G, 0x1C, and V in the standard layout.
  bool isMemoKind(Layout layout) const;
};

}  // namespace vorlix

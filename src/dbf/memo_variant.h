// Variant fields (type V in the standard layout) that live wholly in the record.
//
// A variant field shorter than 6 bytes never reaches into the memo file, and a
// table whose only variant fields are that short has no memo file at all; the
// table decodes such fields with this function. Longer variant fields go
// through MemoFile::getValue (memo_variant.cc reads them too).
#pragma once

#include <cstdint>

#include "base/value.h"
#include "dbf/field_info.h"

namespace vorlix {

// Decodes a variant field of 1 to 5 bytes: 1, 2 and 4 bytes are signed
// integers, 3 bytes a packed date; 5 bytes give none. False for any other
// length (those need the memo file).
bool decodeShortVariant(const FieldInfo& info, const uint8_t* field, Value& out);

}  // namespace vorlix

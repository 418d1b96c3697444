/*
 * Decodes typed memo contents (numbers, dates, logicals, texts and nested arrays) from a Source of
 * bytes into Values. Each public decode function starts a fresh Decoder at depth 0, which takes
 * bytes strictly in stream order and recurses into arrays. A missing byte, an unknown type or a
 * passed limit returns false through every level at once. `out` is assigned just before success,
 * so a failed decode leaves it as it was.
 */
#include "dbf/memo_typed.h"

#include <algorithm>
#include <utility>

#include "base/bytes.h"
#include "base/codepage.h"

namespace vorlix::memo {

std::string hostText(const uint8_t* p, size_t n, TextForm form) {
  // n counts bytes while the conversion counts 16-bit units, so an odd last byte is dropped: 7
  // bytes give 3 units.
  if (form == TextForm::Wide) return utf16leToHost(p, n / 2);
  return std::string(reinterpret_cast<const char*>(p), n);
}

// The stored number becomes the date as it is, with no calendar check, unlike packedDate.
Value date32(const uint8_t* p) { return Value::date(readLE32(p)); }

Value packedDate(const uint8_t* p) {
  // Big-endian, with the day in the low 5 bits, the month in the next 4 and the year above. Bytes
  // 0F D0 6F make 1036399: year 2024, month 3, day 15. An impossible date becomes date 0.
  uint32_t v = (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2];
  int year = static_cast<int>(v / 512), month = static_cast<int>((v / 32) % 16),
      day = static_cast<int>(v % 32);
  return Value::date(validDate(year, month, day) ? julianDay(year, month, day) : 0);
}

namespace {

// The decoders of the three typed forms. Each returns false when the
// contents are corrupt or the source runs out.
class Decoder {
 public:
  // The source is held by reference, so it must outlive the decoder, and its position moves on for
  // the caller too.
  Decoder(Source& src, const TypedForm& form)
      : src_(src), form_(form.text), subVariant_(form.subVariant), decimals_(form.decimals) {}

  // 14-byte item form: a header of item type and 12 bytes, texts and array
  // elements following it.
  bool item14(Value& out, int depth) {
    if (!counted()) return false;
    // The full header is taken even for types that use little of it, because the next element
    // starts right after these 14 bytes. Bytes 2 to 5 hold a length or count, or for type 8 a
    // width and decimals; fixed-size values start at byte 6.
    const uint8_t* h = src_.take(14);
    if (!h) return false;
    switch (readLE16(h)) {
      case 0:
        out = Value::none();
        return true;
      case 2:
        out = Value::number(static_cast<int64_t>(static_cast<int32_t>(readLE32(h + 6))), 0);
        return true;
      case 8: {
        // Decimals above what a value can carry only come from a damaged file.
        int decimals = std::min<int>(readLE16(h + 4), INT16_MAX);
        out = Value::number(readDoubleLE(h + 6), readLE16(h + 2), decimals);
        return true;
      }
      case 32:
        out = date32(h + 6);
        return true;
      case 128:
        out = Value::boolean(readLE16(h + 6) != 0);
        return true;
      case 1024:
        return text(count14(h + 2), out);
      case 32768: {
        // Only arrays are refused at this depth; a plain value may still sit there. This bounds
        // the recursion.
        if (depth >= kMaxNesting) return false;
        uint32_t n = count14(h + 2);
        ValueList items;
        // n comes from the file and may be huge, so no room is reserved for it: the loop ends at
        // the first element that the source or the value limit refuses.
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
    // The array counts itself here, which serves the outermost array and nested ones alike.
    if (depth >= kMaxNesting || !counted()) return false;
    const uint8_t* c = src_.take(2);
    if (!c) return false;
    uint16_t n = readLE16(c);
    ValueList items;
    for (uint16_t i = 0; i < n; ++i) {
      Value item;
      // The depth is passed unchanged, since taggedItem adds one itself when it meets a nested
      // array.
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
        // The 16-bit length is in bytes, for wide text as well.
        return text(readLE16(p), out);
      case 2:
        if (!(p = src_.take(4))) return false;
        out = Value::number(static_cast<int64_t>(static_cast<int32_t>(readLE32(p))), 0);
        return true;
      case 3:
        // A width byte and a decimals byte come before the 8-byte double.
        if (!(p = src_.take(10))) return false;
        out = Value::number(readDoubleLE(p + 2), storedWidth(p[0], p[1]), p[1]);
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
        // The array's own type byte is already counted, so an empty array still uses up one value.
        if (depth >= kMaxNesting || !(p = src_.take(2))) return false;
        uint16_t n = readLE16(p);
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
    // A stored 0x00010005 means 5 in sub-variant 2 and 65,541 in the others.
    uint32_t n = readLE32(p);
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
    // The number itself is already taken; its width and decimals follow it in the stream.
    const uint8_t* p = src_.take(withDecimals ? 2 : 1);
    if (!p) return false;
    int w = p[0], d = withDecimals ? p[1] : 0;
    if (d == 0) {
      out = Value::number(n, w);
    } else {
      // The number is not scaled: 250 with 2 decimals stays 250, not 2.5. It has at most 32 bits,
      // so the double holds it exactly.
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
        // Read unsigned, so byte 0xFF is 255 here and -1 under the signed tags below.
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
        return integer(tag, static_cast<int64_t>(static_cast<int16_t>(readLE16(p))), out);
      case 4:
      case 20:
      case 31:
        if (!(p = src_.take(2))) return false;
        return integer(tag, static_cast<int64_t>(readLE16(p)), out);
      case 5:
      case 21:
      case 32:
        if (!(p = src_.take(4))) return false;
        return integer(tag, static_cast<int64_t>(static_cast<int32_t>(readLE32(p))), out);
      case 33:
        if (!(p = src_.take(4))) return false;
        // Widening to 64 bits keeps the upper half of the unsigned range positive: 0xFFFFFFFF is
        // 4294967295, where tag 32 gives -1.
        return integer(tag, static_cast<int64_t>(readLE32(p)), out);
      case 7:
        if (!(p = src_.take(2))) return false;
        return text(readLE16(p), out);
      case 9:
        if (!(p = src_.take(8))) return false;
        // No decimals are stored with this number, so the ones from the form apply.
        out = Value::number(readDoubleLE(p), decimals_);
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
        // The one place where the depth of the tagged form rises.
        return taggedArray(out, depth + 1);
      case 15:
        if (!(p = src_.take(10))) return false;
        out = Value::number(readDoubleLE(p + 2), storedWidth(p[0], p[1]), p[1]);
        return true;
      case 24:
        // Tags 24 to 26 are whole values in themselves, with no bytes after the tag.
        out = Value::string("");
        return true;
      case 25:
        out = Value::boolean(true);
        return true;
      case 26:
        out = Value::boolean(false);
        return true;
      case 27:
        // The ten bytes are unused but must be taken, or the next item would be read from the
        // middle of this one.
        if (!src_.take(10)) return false;
        out = Value::number(0.0, decimals_);
        return true;
      default:
        // The size of an unknown item cannot be told, so nothing after it could be located.
        return false;
    }
  }

  bool integer(uint8_t tag, int64_t n, Value& out) {
    // Tags 1 to 5 end with the number. Tag 18 has a width byte still to read, tag 29 a width and a
    // decimals byte.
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
  // One total for the whole tree, not one per array, since arrays within the depth limit could
  // still multiply their counts.
  int64_t values_ = 0;
};

}  // namespace

// Success does not mean the source is used up: bytes left after the outermost item are not looked
// at.
bool decodeItem14(Source& src, const TypedForm& form, Value& out) {
  return Decoder(src, form).item14(out, 0);
}

bool decodeTaggedArray(Source& src, const TypedForm& form, Value& out) {
  return Decoder(src, form).taggedArray(out, 0);
}

bool decodeSmtItem(Source& src, const TypedForm& form, Value& out) {
  return Decoder(src, form).smtItem(out, 0);
}

}  // namespace vorlix::memo

// Typed memo contents: the three binary forms in which FPT and SMT memo
// files and variant fields store values other than plain text (the 14-byte
// item form, the tagged array form and the tagged SMT form), and the number,
// date and text forms they share with the variant fields.
//
// A decoder reads from a Source and never past what it gives; a count or a
// nesting depth read from the file is never trusted: arrays nest at most
// kMaxNesting deep and one memo holds at most kMaxValues values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/value.h"

namespace vorlix::memo {

// Arrays inside typed contents may nest; a file is not allowed to decide how
// deep the decoder recurses.
constexpr int kMaxNesting = 64;
// Nor how much memory a value takes: a value can be decoded from a single
// byte and takes a hundred, so one memo holds at most this many values (some
// 25 MiB of them). More counts as memory that could not be had.
constexpr int64_t kMaxValues = 1 << 18;

// Wide memo fields hold UTF-16LE; every other memo text is handed out as
// stored, since the table's code page is always the program's own.
enum class TextForm { Bytes, Wide };

std::string hostText(const uint8_t* p, size_t n, TextForm form);

// Width of a number stored with width w and decimals d: the stored width
// counts the decimal point and the decimals, the value's width does not.
inline int storedWidth(int w, int d) { return d > 0 ? w - d - 1 : w; }

// A date stored as a 32-bit little-endian day number.
Value date32(const uint8_t* p);
// Year, month and day packed in 24 bits, big-endian.
Value packedDate(const uint8_t* p);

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

// How the typed contents of one memo are read: the text form of its field,
// the memo file's sub-variant (2 keeps only 16 bits of counts in the 14-byte
// form) and the decimals of numbers stored without any.
struct TypedForm {
  TextForm text = TextForm::Bytes;
  int subVariant = 1;
  int decimals = 0;
};

// Each decodes one value into `out`; false when the contents are corrupt or
// the source runs out.
// The 14-byte item form: a header of item type and 12 bytes, texts and array
// elements following it.
bool decodeItem14(Source& src, const TypedForm& form, Value& out);
// The tagged array form: a 16-bit count, then that many tagged items.
bool decodeTaggedArray(Source& src, const TypedForm& form, Value& out);
// One item of the tagged SMT form.
bool decodeSmtItem(Source& src, const TypedForm& form, Value& out);

}  // namespace vorlix::memo

// The single-byte code pages of DBF tables, decoded to UTF-8.
//
// Contract:
// - codePageOfMark maps a table's code-page mark (header byte 29) to the code
//   page whose bytes it holds. A mark of 0, a mark not in the table of marks
//   and a mark of a code page that is not decoded here (the multi-byte ones,
//   620, 895, 874, the Macintosh pages other than 10000) all give 437.
// - The code pages decoded are 437, 737, 850, 852, 857, 860, 861, 863, 865,
//   866, 1250 to 1257 and 10000 (Mac Roman, where 0xDB is the euro sign),
//   byte for byte as Python's codecs of those numbers decode them. A byte that
//   its code page leaves undefined (0x81 in 1252) becomes U+FFFD.
// - Bytes below 0x80 are ASCII in every one of them, and every byte from 0x80
//   decodes to one character of U+0080 or above: no upper byte is a control
//   character or a line break, so code that looks for those in the bytes may
//   test the bytes below 0x80 alone.
// - Decoding is a table lookup per byte into a UTF-8 sequence made when the
//   program is compiled; nothing allocates except the output text growing.
// - UTF-8 is read too (TextEncoding below): the mark 0xF0 names it, and
//   --codepage takes it as utf-8, utf8 (in any letter case) or 65001. A
//   sequence that is not UTF-8 becomes U+FFFD, one for each of its maximal
//   parts that could begin a character (as Python's "replace" does).
// - A table without a mark (0) is read value by value: a value that is valid
//   UTF-8 and holds a byte of 0x80 or more is UTF-8 (a word of code page 437
//   or 1252 text is practically never valid UTF-8, and UTF-8 text never reads
//   well as 437); any other value is code page 437.
// - Thread-safe: the tables are constant.
//
// The tables come from tools/gen_code_pages.py (code_page_tables.inc).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vorlix {

// The UTF-8 sequence of one byte: `length` (1 to 3) bytes of `bytes`; the
// bytes past the length are 0, so copying all three and advancing by the
// length is correct.
struct Utf8Char {
  uint8_t length;
  char bytes[3];
};

class CodePage {
 public:
  int number() const { return number_; }
  const Utf8Char& utf8(uint8_t byte) const { return utf8_[byte]; }
  char32_t codePoint(uint8_t byte) const { return points_[byte]; }

  // Appends the UTF-8 text of `bytes` to `out`.
  void appendUtf8(std::string& out, std::string_view bytes) const;
  std::string toUtf8(std::string_view bytes) const;

  // Built only by the table of code pages.
  struct Tables {
    int number;
    char32_t points[256];
    Utf8Char utf8[256];
  };
  explicit constexpr CodePage(const Tables& t)
      : number_(t.number), points_(t.points), utf8_(t.utf8) {}

 private:
  int number_;
  const char32_t* points_;
  const Utf8Char* utf8_;
};

constexpr int kDefaultCodePage = 437;
// UTF-8, by the number Windows gives it.
constexpr int kUtf8CodePage = 65001;
// The code-page mark of a table whose texts are UTF-8.
constexpr uint8_t kUtf8Mark = 0xF0;

// The code page of a supported number, nothing for any other number.
const CodePage* findCodePage(long number);
// The code page that a table's mark names (437 when it names none that is decoded).
const CodePage& codePageOfMark(uint8_t mark);
// Code page 437.
const CodePage& defaultCodePage();
// The supported numbers, ascending.
std::span<const int> supportedCodePages();
// The supported numbers as a text for messages: "437, 737, ..., 1257,
// 10000, utf-8".
std::string supportedCodePageList();

// The number that a --codepage value names when it is supported: ASCII
// digits only (leading zeros allowed, no sign, no blanks) of a single-byte
// page, or UTF-8 as "utf-8", "utf8" (any letter case) or 65001; nothing
// otherwise.
std::optional<int> parseCodePageNumber(std::string_view text);

// One character of UTF-8 at p (p < end): its length in bytes, with its code
// point in `c`; a sequence that is not UTF-8 (a stray or overlong byte, a
// surrogate, a character past U+10FFFF, one cut short) gives U+FFFD and the
// length of its maximal part that could begin a character, at least 1.
size_t decodeUtf8(const unsigned char* p, const unsigned char* end, char32_t& c);
// The UTF-8 of one code point, appended to `out`.
void appendUtf8(std::string& out, char32_t c);
// The lower-case form of a letter of ASCII or of the decoded code pages
// (Python's str.lower where it gives one character), else the character.
char32_t lowerCaseLetter(char32_t c);
// Whether the bytes are valid UTF-8 and hold a byte of 0x80 or more: such a
// value of a table without a mark is read as UTF-8.
bool readsAsUtf8(std::string_view bytes);

// How the texts of one table are read.
struct TextEncoding {
  enum class Kind : uint8_t {
    SingleByte,  // `page`
    Utf8,
    Unmarked,  // value by value: UTF-8 where readsAsUtf8, else `page` (437)
  };
  Kind kind = Kind::SingleByte;
  const CodePage* page = nullptr;  // never null

  // The code page number: 65001 for UTF-8, 437 for a table without a mark.
  int number() const { return kind == Kind::Utf8 ? kUtf8CodePage : page->number(); }
  // Whether one value is read as UTF-8.
  bool utf8For(std::string_view bytes) const {
    return kind == Kind::Utf8 || (kind == Kind::Unmarked && readsAsUtf8(bytes));
  }
  // Appends the UTF-8 text of one value to `out`; returns how many U+FFFD
  // characters it made for bytes that have no meaning in what was read
  // (undefined bytes of a code page, sequences that are not UTF-8).
  size_t appendUtf8(std::string& out, std::string_view bytes) const;
  // The code points of one value, as appendUtf8 reads them, one by one.
  template <typename Each>
  void forEachCodePoint(std::string_view bytes, Each each) const {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    if (utf8For(bytes)) {
      char32_t c;
      while (p < end) {
        p += decodeUtf8(p, end, c);
        each(c);
      }
    } else {
      for (; p < end; ++p) each(page->codePoint(*p));
    }
  }
};

// How a table with the code-page mark `mark` is read: UTF-8 for 0xF0, value
// by value for 0, else the code page of the mark; `given` (--codepage, a
// number parseCodePageNumber gives) for every table.
TextEncoding textEncoding(uint8_t mark, std::optional<int> given = std::nullopt);

}  // namespace vorlix

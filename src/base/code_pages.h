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

// The code page of a supported number, nothing for any other number.
const CodePage* findCodePage(long number);
// The code page that a table's mark names (437 when it names none that is decoded).
const CodePage& codePageOfMark(uint8_t mark);
// Code page 437.
const CodePage& defaultCodePage();
// The supported numbers, ascending.
std::span<const int> supportedCodePages();
// The supported numbers as a text for messages: "437, 737, ..., 1257, 10000".
std::string supportedCodePageList();

// The number that a --codepage value names when it is supported: ASCII
// digits only (leading zeros allowed, no sign, no blanks); nothing otherwise.
std::optional<int> parseCodePageNumber(std::string_view text);

}  // namespace vorlix

// Fuzz target: the code-page decoders, alone and inside the export form.
//
// The input: four bytes that choose how core, au, cs and cr are read (bytes
// 0 and 2 as the tables' marks, 0 unmarked and 0xF0 UTF-8, bytes 1 and 3 as
// an index into the supported code pages and UTF-8), then field values separated by NUL bytes, in
// the order key, author, author, TI, SO, LA, DT, address, reprint address, reference, reference,
// PU, SN, J9, PD, PY, VL, IS, BP, EP, PG. The values go through the decoders of code_pages.h,
// through the host code page of codepage.h (as UTF-16LE), and into two records of the export form
// with the same key.
//
// Checked: every decoded text is well-formed UTF-8, the same whichever way it
// is read, and in a single-byte page holds exactly the characters of the
// page's table, bytes below 0x80 unchanged; a byte
// of the host code page goes to its screen character and back, and UTF-16LE
// text becomes one host byte a character, the character's own byte of the
// upper half or else "?" (never a control byte); a
// --codepage text is accepted only as the digits of a supported code page;
// the export form's records are well-formed UTF-8 whose only control bytes
// are the CR LF between lines, and the two records get different UT lines.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_buffer.h"
#include "base/code_pages.h"
#include "base/codepage.h"
#include "conversion/export/export_form.h"
#include "harness.h"

using namespace vorlix;
using namespace vorlix::fuzzing;

namespace {

// The code points of a UTF-8 text; fails on anything that is not well-formed
// (overlong forms, surrogates and values past U+10FFFF included).
std::vector<char32_t> decodeUtf8(std::string_view s, const char* what) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<uint8_t>(s[i]);
    const int n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) fail("not UTF-8", what);
    char32_t c = n == 1 ? b : b & (0x7F >> n);
    for (int k = 1; k < n; ++k) {
      const auto t = static_cast<uint8_t>(s[i + k]);
      if ((t >> 6) != 2) fail("not UTF-8", what);
      c = c << 6 | (t & 0x3F);
    }
    const char32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < least[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) fail("not UTF-8", what);
    out.push_back(c);
    i += n;
  }
  return out;
}

void checkDecoding(const CodePage& cp, std::string_view bytes) {
  std::string out;
  cp.appendUtf8(out, bytes);
  if (out != cp.toUtf8(bytes)) fail("appendUtf8 and toUtf8 disagree");
  std::vector<char32_t> points = decodeUtf8(out, "a decoded text");
  if (points.size() != bytes.size()) fail("not one character a byte");
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<uint8_t>(bytes[i]);
    if (points[i] != cp.codePoint(b)) fail("a character other than the table's");
    if (b < 0x80 ? points[i] != b : points[i] < 0x80)
      fail("ASCII not kept, or an upper byte below 0x80");
  }
}

// A table's way of reading texts: well-formed UTF-8 out, the same characters
// one by one as in a piece, and a single-byte page where the value is not
// read as UTF-8.
void checkEncoding(const TextEncoding& e, std::string_view bytes) {
  std::string out;
  e.appendUtf8(out, bytes);
  const std::vector<char32_t> points = decodeUtf8(out, "a table's text");
  std::vector<char32_t> each;
  e.forEachCodePoint(bytes, [&](char32_t c) { each.push_back(c); });
  if (each != points) fail("a text read two ways gives two texts");
  if (!e.utf8For(bytes)) checkDecoding(*e.page, bytes);
}

void checkHostBytes() {
  static bool done = false;
  if (done) return;
  done = true;
  for (int b = 1; b < 256; ++b)
    if (hostByteOf(hostToUnicode(static_cast<uint8_t>(b))) != b)
      fail("a host byte does not come back from its screen character", std::to_string(b));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  checkHostBytes();
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (std::optional<int> n = parseCodePageNumber(input)) {
    const bool digits = input.find_first_not_of("0123456789") == std::string_view::npos;
    std::string lower(input);
    for (char& c : lower) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    const bool utf8 = *n == kUtf8CodePage && (digits || lower == "utf-8" || lower == "utf8");
    if (!utf8 && (!findCodePage(*n) || !digits))
      fail("a --codepage text accepted that names no supported code page");
  }
  if (size < 4) return 0;
  // Bytes 0 and 2 as marks (0 unmarked, 0xF0 UTF-8), bytes 1 and 3 as a
  // --codepage for the table: a supported page, or UTF-8 past their end.
  const std::span<const int> supported = supportedCodePages();
  auto given = [&](uint8_t b) {
    return b % (supported.size() + 1) == supported.size() ? kUtf8CodePage
                                                          : supported[b % (supported.size() + 1)];
  };
  const TextEncoding encodings[4] = {textEncoding(data[0]), textEncoding(0, given(data[1])),
                                     textEncoding(data[2]), textEncoding(0, given(data[3]))};
  for (const TextEncoding& e : encodings)
    if (!e.page) fail("a table's encoding without its code page");
  input.remove_prefix(4);

  std::vector<std::string_view> values;
  for (;;) {
    size_t cut = input.find('\0');
    values.push_back(input.substr(0, cut));
    if (cut == std::string_view::npos) break;
    input.remove_prefix(cut + 1);
  }
  values.resize(21);
  for (const TextEncoding& e : encodings)
    for (std::string_view v : values) checkEncoding(e, v);

  // The host code page: each value as UTF-16LE gives one host byte per
  // character, the byte whose character it is, or "?".
  for (std::string_view v : values) {
    const auto* units = reinterpret_cast<const uint8_t*>(v.data());
    const std::string host = utf16leToHost(units, v.size() / 2);
    if (host.size() != v.size() / 2) fail("not one host byte a character");
    for (size_t i = 0; i < host.size(); ++i) {
      const auto c = static_cast<char32_t>(units[2 * i] | units[2 * i + 1] << 8);
      const auto b = static_cast<uint8_t>(host[i]);
      // A character of the upper half comes back as its byte; the screen
      // symbols of the control bytes (U+263A for 1, ...) and characters the
      // code page lacks become "?", never a control byte.
      const uint8_t own = hostByteOf(c);
      if (c < 0x80 ? b != c : own >= 0x80 ? b != own : b != '?')
        fail("a character turned into another host byte");
    }
  }

  ExportCodePages codePages;
  codePages.core = encodings[0];
  codePages.au = encodings[1];
  codePages.cs = encodings[2];
  codePages.cr = encodings[3];
  ExportForm form(codePages);
  ByteBuffer out;
  form.appendHeader(out);
  const std::string_view authors[2] = {values[1], values[2]};
  const ExportAddress addresses[2] = {{values[7], 1}, {values[8], 999}};
  const std::string_view references[2] = {values[9], values[10]};
  ExportPublication p;
  p.key = values[0];
  p.authors = authors;
  p.ti = values[3];
  p.so = values[4];
  p.la = values[5];
  p.dt = values[6];
  p.addresses = addresses;
  p.references = references;
  p.tc = "   12";
  p.pu = values[11];
  p.sn = values[12];
  p.j9 = values[13];
  p.pd = values[14];
  p.py = values[15];
  p.vl = values[16];
  p.is = values[17];
  p.bp = values[18];
  p.ep = values[19];
  p.pg = values[20];
  p.recordNumber = 1;
  form.appendRecord(p, out);
  p.recordNumber = 2;
  form.appendRecord(p, out);
  form.appendEnd(out);

  const std::string_view file = out.view();
  const std::vector<char32_t> points = decodeUtf8(file, "the export form");
  for (size_t i = 0; i < points.size(); ++i) {
    const char32_t c = points[i];
    if (c == '\r' && i + 1 < points.size() && points[i + 1] == '\n') {
      ++i;
      continue;
    }
    if (c < 0x20 || c == 0x7F) fail("a control character in the export form");
  }
  std::vector<std::string_view> ids;
  for (size_t at = file.find("\r\nUT "); at != std::string_view::npos;
       at = file.find("\r\nUT ", at + 1))
    ids.push_back(file.substr(at, file.find("\r\n", at + 2) - at));
  if (ids.size() != 2 || ids[0] == ids[1]) fail("the two records' UT lines are not two distinct");
  return 0;
}

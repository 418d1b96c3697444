/*
 * Turns text in single-byte code pages or in UTF-8 into UTF-8, and chooses which of them to read
 * it by. The compiler expands the generated upper halves into full tables, so nothing is built at
 * run time and the pages handed out live as long as the program. textEncoding settles on a page or
 * on UTF-8 from a given number or a mark; TextEncoding::appendUtf8 then goes through that page's
 * table or through decodeUtf8, whose U+FFFD for bad bytes has to be told apart from a U+FFFD
 * really in the text.
 */
#include "base/code_pages.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <utility>

namespace vorlix {

namespace {

struct MarkEntry {
  uint8_t mark;
  int codePage;
};

// upper[i] is the character of byte 0x80 + i; build fills the lower half with ASCII for every
// page.
struct UpperHalf {
  int number;
  char32_t upper[128];
};

// lowerCaseLetter searches these by halving, so their table must stay sorted by letter.
struct LetterCase {
  char32_t letter, lower;
};

#include "base/code_page_tables.inc"

constexpr size_t kCount = std::size(kUpperHalves);

// Bytes past the length stay zero, so a caller may copy all three whatever the length. U+00E9
// gives 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9.
constexpr Utf8Char encode(char32_t c) {
  Utf8Char u{0, {0, 0, 0}};
  if (c < 0x80) {
    u.length = 1;
    u.bytes[0] = static_cast<char>(c);
  } else if (c < 0x800) {
    u.length = 2;
    u.bytes[0] = static_cast<char>(0xC0 | (c >> 6));
    u.bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    // Every character of these code pages lies in the basic plane.
    u.length = 3;
    u.bytes[0] = static_cast<char>(0xE0 | (c >> 12));
    u.bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    u.bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
  }
  return u;
}

constexpr CodePage::Tables build(const UpperHalf& half) {
  CodePage::Tables t{};
  t.number = half.number;
  for (int b = 0; b < 256; ++b) {
    char32_t c = b < 0x80 ? static_cast<char32_t>(b) : half.upper[b - 0x80];
    t.points[b] = c;
    t.utf8[b] = encode(c);
  }
  return t;
}

template <size_t... I>
constexpr std::array<CodePage::Tables, kCount> buildAll(std::index_sequence<I...>) {
  return {build(kUpperHalves[I])...};
}

constexpr std::array<CodePage::Tables, kCount> kTables =
    buildAll(std::make_index_sequence<kCount>());

template <size_t... I>
constexpr std::array<CodePage, kCount> pagesOf(std::index_sequence<I...>) {
  return {CodePage(kTables[I])...};
}

constexpr std::array<CodePage, kCount> kPages = pagesOf(std::make_index_sequence<kCount>());

constexpr std::array<int, kCount> kNumbers = [] {
  std::array<int, kCount> n{};
  for (size_t i = 0; i < kCount; ++i) n[i] = kUpperHalves[i].number;
  return n;
}();

constexpr int indexOf(long number) {
  for (size_t i = 0; i < kCount; ++i)
    if (kUpperHalves[i].number == number) return static_cast<int>(i);
  return -1;
}

constexpr int kDefaultIndex = indexOf(kDefaultCodePage);
// Without this a missing default would be -1, and the cast in kMarkIndex would turn it into 255.
static_assert(kDefaultIndex >= 0, "code page 437 is decoded");

// Mark -> index into kPages.
constexpr std::array<uint8_t, 256> kMarkIndex = [] {
  std::array<uint8_t, 256> m{};
  // Every mark starts at the default page, so codePageOfMark needs no check: a mark that is not
  // listed, or whose page is 0 or has no table, still finds a page.
  for (auto& i : m) i = static_cast<uint8_t>(kDefaultIndex);
  for (const MarkEntry& e : kMarkTable) {
    int i = e.codePage == 0 ? -1 : indexOf(e.codePage);
    if (i >= 0) m[e.mark] = static_cast<uint8_t>(i);
  }
  return m;
}();

// Strictly ascending, so a number listed twice fails too; indexOf would only ever find the first
// of the two.
constexpr bool ascending() {
  for (size_t i = 1; i < kCount; ++i)
    if (kNumbers[i - 1] >= kNumbers[i]) return false;
  return true;
}
static_assert(ascending(), "the generated code pages are sorted by number");

}  // namespace

// Makes room for the longest case, three bytes for each input byte, then copies three bytes every
// time and moves on by the real length; the next character overwrites the spare ones and the last
// resize cuts off the rest. `bytes` must not point into `out`, whose storage the first resize may
// move.
void CodePage::appendUtf8(std::string& out, std::string_view bytes) const {
  size_t at = out.size();
  out.resize(at + 3 * bytes.size());
  char* p = out.data() + at;
  for (unsigned char b : bytes) {
    const Utf8Char& u = utf8_[b];
    p[0] = u.bytes[0];
    p[1] = u.bytes[1];
    p[2] = u.bytes[2];
    p += u.length;
  }
  out.resize(static_cast<size_t>(p - out.data()));
}

std::string CodePage::toUtf8(std::string_view bytes) const {
  std::string out;
  appendUtf8(out, bytes);
  return out;
}

const CodePage* findCodePage(long number) {
  int i = indexOf(number);
  return i < 0 ? nullptr : &kPages[static_cast<size_t>(i)];
}

const CodePage& codePageOfMark(uint8_t mark) { return kPages[kMarkIndex[mark]]; }

const CodePage& defaultCodePage() { return kPages[kDefaultIndex]; }

std::span<const int> supportedCodePages() { return kNumbers; }

std::string supportedCodePageList() {
  std::string s;
  for (int n : kNumbers) {
    if (!s.empty()) s += ", ";
    s += std::to_string(n);
  }
  return s + ", utf-8";
}

// Leading zeros are accepted ("0437" gives 437); signs, spaces and numbers without a table give
// nullopt.
std::optional<int> parseCodePageNumber(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower == "utf-8" || lower == "utf8" || text == "65001") return kUtf8CodePage;
  long n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // Past five digits of value no code page matches; stop before overflow.
    if (n > 99999) return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (!findCodePage(n)) return std::nullopt;
  return static_cast<int>(n);
}

// Needs p < end, and returns at least 1, so a loop over it ends. On a bad sequence it returns only
// the bytes accepted so far: E2 82 41 gives U+FFFD and 2, and the next call starts at 41.
size_t decodeUtf8(const unsigned char* p, const unsigned char* end, char32_t& c) {
  const unsigned char b = p[0];
  if (b < 0x80) {
    c = b;
    return 1;
  }
  // The length of the sequence a lead byte begins, and the range its second
  // byte must lie in (which rules out overlong forms, surrogates and
  // characters past U+10FFFF).
  size_t length;
  unsigned char low = 0x80, high = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2;
    c = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3;
    c = b & 0x0F;
    // E0 A0 80 is U+0800, the first character that needs three bytes; ED 9F BF is U+D7FF, the last
    // before the surrogates.
    if (b == 0xE0) low = 0xA0;
    if (b == 0xED) high = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4;
    c = b & 0x07;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;
  } else {
    c = 0xFFFD;
    return 1;
  }
  for (size_t i = 1; i < length; ++i) {
    // The end is tested first, so a sequence cut short is never read past.
    if (p + i >= end || p[i] < low || p[i] > high) {
      c = 0xFFFD;
      return i;
    }
    c = (c << 6) | (p[i] & 0x3F);
    // Only the second byte has a narrowed range; later ones may be anything from 80 to BF.
    low = 0x80;
    high = 0xBF;
  }
  return length;
}

// Unlike encode, this also writes four bytes: U+1F600 becomes F0 9F 98 80. The caller must pass a
// valid character, as nothing is checked here.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

char32_t lowerCaseLetter(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
  const LetterCase* end = std::end(kLowerCase);
  const LetterCase* at = std::lower_bound(
      std::begin(kLowerCase), end, c, [](const LetterCase& l, char32_t x) { return l.letter < x; });
  return at != end && at->letter == c ? at->lower : c;
}

// True only when there is a byte above 7F and every sequence is well formed. Empty and pure ASCII
// text give false, which loses nothing: it reads the same in every page.
bool readsAsUtf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  bool high = false;
  while (p < end) {
    // ASCII eight bytes at a time: most values are ASCII throughout.
    if (end - p >= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      // Tests the top bit of all eight bytes at once, so byte order does not matter.
      if ((w & 0x8080808080808080ULL) == 0) {
        p += 8;
        continue;
      }
    }
    if (*p < 0x80) {
      ++p;
      continue;
    }
    high = true;
    char32_t c;
    const size_t n = decodeUtf8(p, end, c);
    // A real U+FFFD, stored as EF BF BD, is valid text; testing n first also makes sure that p[1]
    // and p[2] exist.
    if (c == 0xFFFD && !(n == 3 && p[0] == 0xEF && p[1] == 0xBF && p[2] == 0xBD)) return false;
    p += n;
  }
  return high;
}

// Returns how many characters came out as U+FFFD for want of a reading. In UTF-8, 41 FF 42 becomes
// "A", U+FFFD, "B" and counts 1; a real U+FFFD is copied and not counted.
size_t TextEncoding::appendUtf8(std::string& out, std::string_view bytes) const {
  size_t unknown = 0;
  if (!utf8For(bytes)) {
    page->appendUtf8(out, bytes);
    for (unsigned char b : bytes)
      if (page->codePoint(b) == 0xFFFD) ++unknown;
    return unknown;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    char32_t c;
    const size_t n = decodeUtf8(p, end, c);
    if (c == 0xFFFD && !(n == 3 && p[0] == 0xEF && p[1] == 0xBF && p[2] == 0xBD)) {
      out += "\xEF\xBF\xBD";
      ++unknown;
    } else {
      out.append(reinterpret_cast<const char*>(p), n);
    }
    p += n;
  }
  return unknown;
}

// A given number wins over the mark, even when it has no table: the default page is used then. The
// page is set in every case, also for UTF-8, so it is never null.
TextEncoding textEncoding(uint8_t mark, std::optional<int> given) {
  TextEncoding e;
  e.page = &defaultCodePage();
  if (given) {
    if (*given == kUtf8CodePage) {
      e.kind = TextEncoding::Kind::Utf8;
    } else if (const CodePage* cp = findCodePage(*given)) {
      e.page = cp;
    }
    return e;
  }
  if (mark == kUtf8Mark) {
    e.kind = TextEncoding::Kind::Utf8;
  } else if (mark == 0) {
    e.kind = TextEncoding::Kind::Unmarked;
  } else {
    e.page = &codePageOfMark(mark);
  }
  return e;
}

}  // namespace vorlix

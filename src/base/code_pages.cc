/*
 * Expands the upper half of each code page into 256-entry tables of code points and UTF-8
 * sequences at compile time, then serves run-time lookups from them. kUpperHalves feeds kTables,
 * and each CodePage in kPages points into the kTables entry at the same index. kNumbers shares
 * that index too, so finding a page by number or by mark comes down to finding one index.
 */
#include "base/code_pages.h"

#include <array>
#include <cstddef>
#include <utility>

namespace vorlix {

namespace {

struct MarkEntry {
  uint8_t mark;
  int codePage;
};

struct UpperHalf {
  int number;
  char32_t upper[128];
};

#include "base/code_page_tables.inc"

constexpr size_t kCount = std::size(kUpperHalves);

// Bytes past the length stay 0. U+20AC takes the last branch and gives E2 82 AC.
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

// CodePage has no default constructor, so the pack expansion builds every element in place. Each
// one keeps pointers into kTables, which therefore needs static storage.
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
static_assert(kDefaultIndex >= 0, "code page 437 is decoded");

// Mark -> index into kPages.
constexpr std::array<uint8_t, 256> kMarkIndex = [] {
  std::array<uint8_t, 256> m{};
  // Starting from the default index leaves 437 for every mark that the loop below does not
  // overwrite.
  for (auto& i : m) i = static_cast<uint8_t>(kDefaultIndex);
  for (const MarkEntry& e : kMarkTable) {
    int i = e.codePage == 0 ? -1 : indexOf(e.codePage);
    if (i >= 0) m[e.mark] = static_cast<uint8_t>(i);
  }
  return m;
}();

// The comparison is strict, so a duplicate number also stops the build.
constexpr bool ascending() {
  for (size_t i = 1; i < kCount; ++i)
    if (kNumbers[i - 1] >= kNumbers[i]) return false;
  return true;
}
static_assert(ascending(), "the generated code pages are sorted by number");

}  // namespace

void CodePage::appendUtf8(std::string& out, std::string_view bytes) const {
  size_t at = out.size();
  // Makes room for the worst case of three bytes per input byte, because the loop always writes
  // three and advances by the length. Two ASCII bytes grow the text by 6, and the last resize
  // keeps 2. The resize may move the text, so `bytes` must not point into `out`.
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
  return s;
}

std::optional<int> parseCodePageNumber(std::string_view text) {
  if (text.empty()) return std::nullopt;
  long n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // Past five digits of value no code page matches; stop before overflow.
    if (n > 99999) return std::nullopt;
    n = n * 10 + (c - '0');
  }
  // The check in the loop lets n reach at most 999999, so it fits an int; "000437" arrives here as
  // 437.
  if (!findCodePage(n)) return std::nullopt;
  return static_cast<int>(n);
}

}  // namespace vorlix

#include "conversion/export/export_form.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <random>
#include <vector>

#include "platform/zeroed_memory.h"

namespace vorlix {

namespace {

constexpr std::string_view kHeader = "FN Clarivate Analytics Web of Science\r\nVR 1.0";

// What one byte of a table is once decoded and cleaned: up to three UTF-8
// bytes, then a byte of the length (1 to 3) and the kind. Copying all four
// bytes and advancing by the length appends the character; the fourth byte
// is overwritten by the next one or lies past the end.
constexpr uint8_t kLengthBits = 0x03;
constexpr uint8_t kCharBit = 0x04;   // not a blank: it ends the text so far
constexpr uint8_t kBreakBit = 0x08;  // CR or LF: ends the piece
constexpr uint8_t kUtf8Bit = 0x10;   // a byte from 0x80 of UTF-8: decoded as a sequence

// The UTF-8 of one character at q (q < end) into p: the character's bytes as
// they are, or U+FFFD for a sequence that is not UTF-8 (also one cut short
// after three bytes, which decodes as U+FFFD with the length of U+FFFD
// itself). Advances both.
inline void copyUtf8(const unsigned char*& q, const unsigned char* end, char*& p) {
  char32_t c;
  const size_t n = decodeUtf8(q, end, c);
  if (c == 0xFFFD && (n != 3 || q[0] != 0xEF)) {
    std::memcpy(p, "\xEF\xBF\xBD", 3);
    p += 3;
  } else {
    std::memcpy(p, q, n);
    p += n;
  }
  q += n;
}

struct Cell {
  unsigned char b[4];
};

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighBits = 0x8080808080808080ULL;
constexpr uint64_t kBlanks = 0x2020202020202020ULL;
constexpr uint64_t kLetters = 0x6161616161616161ULL;

// Bit 7 set in the bytes of w that are not printable ASCII (0x80 or above,
// 0x7F, below 0x20), exact up to and including the lowest such byte: a carry
// or borrow between bytes starts only at a byte that is flagged itself.
constexpr uint64_t specialBytes(uint64_t w) {
  uint64_t high = w | (w + kOnes);    // bit 7 of a byte: 0x7F or above
  uint64_t low = (w - kBlanks) & ~w;  // bit 7 of a byte: below 0x20
  return (high | low) & kHighBits;
}

// SipHash-1-3 with a key drawn per run: texts made to collide under one
// fixed hash cannot make the table slow.
struct HashKey {
  uint64_t k0, k1;
};

uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

uint64_t sipHash13(const HashKey& key, const char* data, size_t n) {
  uint64_t v0 = 0x736f6d6570736575ULL ^ key.k0;
  uint64_t v1 = 0x646f72616e646f6dULL ^ key.k1;
  uint64_t v2 = 0x6c7967656e657261ULL ^ key.k0;
  uint64_t v3 = 0x7465646279746573ULL ^ key.k1;
  auto round = [&] {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  };
  const auto* p = reinterpret_cast<const unsigned char*>(data);
  size_t whole = n & ~size_t{7};
  for (size_t i = 0; i < whole; i += 8) {
    uint64_t m = 0;
    for (int b = 7; b >= 0; --b) m = (m << 8) | p[i + static_cast<size_t>(b)];
    v3 ^= m;
    round();
    v0 ^= m;
  }
  uint64_t last = static_cast<uint64_t>(n) << 56;
  for (size_t i = whole; i < n; ++i) last |= static_cast<uint64_t>(p[i]) << (8 * (i - whole));
  v3 ^= last;
  round();
  v0 ^= last;
  v2 ^= 0xff;
  round();
  round();
  round();
  return v0 ^ v1 ^ v2 ^ v3;
}

HashKey newHashKey() {
  HashKey k{0x0123456789abcdefULL, 0xfedcba9876543210ULL};
  try {
    std::random_device rd;
    k.k0 ^= (static_cast<uint64_t>(rd()) << 32) | rd();
    k.k1 ^= (static_cast<uint64_t>(rd()) << 32) | rd();
  } catch (...) {
    // No source of randomness: the address of this frame still varies per run.
    uint64_t a = reinterpret_cast<uintptr_t>(&k);
    k.k0 ^= a * 0x9E3779B97F4A7C15ULL;
    k.k1 ^= rotl(a, 29) * 0xC2B2AE3D27D4EB4FULL;
  }
  return k;
}

std::string decimal(uint64_t n) { return std::to_string(n); }

}  // namespace

// The texts given as UT so far, each with the last number it was given (1 for
// itself). Open addressing with linear probing; the texts live in chunks that
// never move, each as its length (a size_t) and the bytes.
class UniqueIds {
 public:
  UniqueIds() : key_(newHashKey()), slots_(1024) {}

  uint64_t hashOf(std::string_view text) const { return sipHash13(key_, text.data(), text.size()); }

  // Asks the processor to load the slot where the search for a text of this
  // hash begins, so that a later give() finds it in the cache.
  void prefetch(uint64_t h) const {
#if defined(__GNUC__)
    __builtin_prefetch(&slots_[static_cast<uint32_t>(h) & (slots_.size() - 1)]);
#else
    (void)h;
#endif
  }

  // Room for `texts` texts in all without growing.
  void reserve(uint64_t texts) {
    size_t size = slots_.size();
    while (size * 3 < texts * 4 && size < (size_t{1} << 40)) size *= 2;
    if (size > slots_.size()) rehash(size);
  }

  // Writes every page of the slots (with what it holds), so that each is
  // present.
  void makePresent() {
    constexpr size_t kPerPage = 4096 / sizeof(Slot);
    for (size_t i = 0; i < slots_.size(); i += kPerPage) {
      volatile uint32_t* last = &slots_[i].last;
      *last = *last;
    }
  }

  // True when `text` was not given before: it is given now as it is.
  // Otherwise false, and nothing changed. `h` is hashOf(text).
  bool giveIfNew(std::string_view text, uint64_t h) {
    Slot* s = find(text, h);
    if (s->text != nullptr) return false;
    insert(s, text, h);
    return true;
  }

  // The suffix number for `text` (0: none, the text is given as it is), and
  // the result counted as given. `h` is hashOf(text).
  uint64_t give(std::string_view text, uint64_t h, std::string& candidate) {
    Slot* s = find(text, h);
    if (s->text == nullptr) {
      insert(s, text, h);
      return 0;
    }
    uint64_t k = static_cast<uint64_t>(s->last) + 1;
    for (;; ++k) {
      candidate.assign(text);
      candidate += '-';
      candidate += decimal(k);
      uint64_t ch = sipHash13(key_, candidate.data(), candidate.size());
      Slot* c = find(candidate, ch);
      if (c->text != nullptr) continue;
      // The slot of `text` stays where it is until the insert below.
      s->last = static_cast<uint32_t>(std::min<uint64_t>(k, UINT32_MAX));
      insert(c, candidate, ch);
      return k;
    }
  }

 private:
  struct Slot {
    const char* text = nullptr;  // the length, then the bytes
    uint32_t hash = 0;
    uint32_t last = 0;
  };

  static std::string_view textOf(const Slot& s) {
    size_t n;
    std::memcpy(&n, s.text, sizeof n);
    return {s.text + sizeof n, n};
  }

  Slot* find(std::string_view text, uint64_t h) {
    size_t mask = slots_.size() - 1;
    uint32_t h32 = static_cast<uint32_t>(h);
    for (size_t i = h32 & mask;; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (s.text == nullptr) return &s;
      if (s.hash == h32 && textOf(s) == text) return &s;
    }
  }

  void insert(Slot* s, std::string_view text, uint64_t h) {
    s->text = store(text);
    s->hash = static_cast<uint32_t>(h);
    s->last = 1;
    if (++count_ * 4 > slots_.size() * 3) grow();
  }

  const char* store(std::string_view text) {
    size_t n = text.size();
    size_t need = sizeof n + n;
    if (chunkLeft_ < need) {
      size_t size = std::max<size_t>(need, size_t{1} << 20);
      chunks_.push_back(std::make_unique_for_overwrite<char[]>(size));
      chunkAt_ = chunks_.back().get();
      chunkLeft_ = size;
    }
    char* p = chunkAt_;
    std::memcpy(p, &n, sizeof n);
    std::memcpy(p + sizeof n, text.data(), n);
    chunkAt_ += need;
    chunkLeft_ -= need;
    return p;
  }

  void grow() { rehash(slots_.size() * 2); }
  void rehash(size_t size) {
    ZeroedArray<Slot> old(size);
    old.swap(slots_);
    size_t mask = slots_.size() - 1;
    for (const Slot& s : old) {
      if (s.text == nullptr) continue;
      size_t i = s.hash & mask;
      while (slots_[i].text != nullptr) i = (i + 1) & mask;
      slots_[i] = s;
    }
  }

  // The key is read by the fast pass's threads (hashOf) while the
  // procedure's thread gives texts: what that changes for every text begins
  // on a cache line of its own.
  HashKey key_;
  // On huge pages once large: every record looks its UT up at a place of
  // its own in the table.
  ZeroedArray<Slot> slots_;
  alignas(64) size_t count_ = 0;
  std::vector<std::unique_ptr<char[]>> chunks_;
  char* chunkAt_ = nullptr;
  size_t chunkLeft_ = 0;
};

// The cells of a table: of its code page, and of UTF-8 where its texts are
// UTF-8 (all of them, or for a table without a mark those values that read
// as UTF-8).
struct ExportForm::Decoder {
  Cell cells[256];  // the code page
  Cell utf8[256];   // ASCII as in every code page; bytes from 0x80 kUtf8Bit
  TextEncoding encoding;
  explicit Decoder(const TextEncoding& e) : encoding(e) {
    fill(cells, false);
    fill(utf8, true);
  }
  const Cell* cellsFor(std::string_view value) const {
    return encoding.utf8For(value) ? utf8 : cells;
  }

 private:
  void fill(Cell* table, bool forUtf8) {
    for (int b = 0; b < 256; ++b) {
      Cell& c = table[b];
      const Utf8Char& u = encoding.page->utf8(static_cast<uint8_t>(b));
      std::memcpy(c.b, u.bytes, 3);
      c.b[3] = static_cast<unsigned char>(u.length | kCharBit);
      // Upper bytes are never controls or breaks in these code pages, nor
      // in UTF-8, where they stand for characters from U+0080.
      if (b == '\r' || b == '\n') {
        c.b[3] = kBreakBit | 1;
      } else if (b < 0x20 || b == 0x7F || b == ' ') {
        c.b[0] = ' ';
        c.b[1] = c.b[2] = 0;
        c.b[3] = 1;
      } else if (forUtf8 && b >= 0x80) {
        c.b[3] = kUtf8Bit | kCharBit;
      }
    }
  }
};

namespace {

// The end of the text without its trailing 0x20 bytes.
const unsigned char* withoutTrailingBlanks(const unsigned char* q, const unsigned char* qe) {
  if constexpr (std::endian::native == std::endian::little) {
    while (qe - q >= 32) {
      uint64_t w[4];
      std::memcpy(w, qe - 32, 32);
      if (((w[0] ^ kBlanks) | (w[1] ^ kBlanks) | (w[2] ^ kBlanks) | (w[3] ^ kBlanks)) != 0) break;
      qe -= 32;
    }
    while (qe - q >= 8) {
      uint64_t w;
      std::memcpy(&w, qe - 8, 8);
      if (uint64_t marks = w ^ kBlanks) return qe - std::countl_zero(marks) / 8;
      qe -= 8;
    }
  }
  while (qe > q && qe[-1] == ' ') --qe;
  return qe;
}

// Appends to a ByteBuffer through a pointer, with room made ahead (a value's
// worst case at its start), so that a byte costs no size check. The bytes
// count from finish() on.
class Sink {
 public:
  Sink(ByteBuffer& b, size_t expected) : b_(b) {
    b_.room(expected);
    p_ = b_.data() + b_.size();
    end_ = b_.data() + b_.capacity();
  }
  void need(size_t n) {
    if (static_cast<size_t>(end_ - p_) >= n) return;
    b_.setEnd(p_);
    b_.room(n);
    p_ = b_.data() + b_.size();
    end_ = b_.data() + b_.capacity();
  }
  void finish() { b_.setEnd(p_); }

  void put(std::string_view t) {
    need(t.size());
    std::memcpy(p_, t.data(), t.size());
    p_ += t.size();
  }
  size_t offset() const { return static_cast<size_t>(p_ - b_.data()); }
  char* at(size_t offset) { return b_.data() + offset; }
  void advance(size_t n) { p_ += n; }

  // The pieces of one value of the field `tag`. `first` is true while the
  // field has no line yet. `lead` (",, " or empty) goes before the value's
  // first piece, and `dot` adds "." after its last one unless it ends in ".".
  //
  // Printable ASCII is copied eight bytes at a time up to the first byte of a
  // word that is not (found from the word); that byte alone goes through the
  // table of its code page. A piece's trailing blanks (stored ones, and the
  // blanks that control characters become) are taken off its end once it is
  // written: the UTF-8 of a character from 0x80 never holds the byte 0x20.
  void value(std::string_view bytes, const ExportForm::Decoder& decoder, const char* tag,
             bool& first, std::string_view lead = {}, bool dot = false) {
    const Cell* cells = decoder.cellsFor(bytes);
    const auto* start = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* q = start;
    // Trailing blanks as stored (the padding of character fields) would be
    // trimmed from the last piece anyway; dropping them first is quicker.
    const auto* qe = withoutTrailingBlanks(q, start + bytes.size());
    bool any = false;
    for (;;) {
      // CR LF, tag and blank, the lead, three bytes per byte, the dot, and
      // the bytes written past the end by the last copy (at most eight).
      need(8 + 3 * static_cast<size_t>(qe - q) + 1 + 8);
      char* line = p_;
      char* p = p_;
      *p++ = '\r';
      *p++ = '\n';
      if (first) {
        p[0] = tag[0];
        p[1] = tag[1];
      } else {
        p[0] = p[1] = ' ';
      }
      p[2] = ' ';
      p += 3;
      if (!any && !lead.empty()) {
        std::memcpy(p, lead.data(), lead.size());
        p += lead.size();
      }
      char* content = p;
      bool broken = false;
      while (q < qe) {
        const size_t left = static_cast<size_t>(qe - q);
        uint64_t w;
        size_t span;  // the bytes of w that belong to the value
        if (left >= 8) {
          std::memcpy(&w, q, 8);
          span = 8;
        } else if (qe - start >= 8) {
          // The value's last word, its bytes before q shifted out and
          // letters put in their place.
          std::memcpy(&w, qe - 8, 8);
          w = (w >> (8 * (8 - left))) | (kLetters << (8 * left));
          span = left;
        } else {
          w = kLetters;
          std::memcpy(&w, q, left);
          span = left;
        }
        if constexpr (std::endian::native == std::endian::little) {
          const uint64_t special = specialBytes(w);
          const size_t plain =
              special ? static_cast<size_t>(std::countr_zero(special)) / 8 : size_t{8};
          std::memcpy(p, &w, 8);
          if (plain >= span) {
            p += span;
            q += span;
            continue;
          }
          p += plain;
          q += plain;
        }
        // One byte through the table.
        const Cell& c = cells[*q];
        const unsigned char meta = c.b[3];
        if (meta & kBreakBit) {
          broken = true;
          break;
        }
        if (meta & kUtf8Bit) {
          copyUtf8(q, qe, p);
          continue;
        }
        std::memcpy(p, c.b, 4);
        p += meta & kLengthBits;
        ++q;
      }
      while (p > content && p[-1] == ' ') --p;
      if (p == content) {
        p_ = line;  // nothing but blanks: no line
      } else {
        p_ = p;
        first = false;
        any = true;
      }
      if (!broken) break;
      ++q;  // the line break
    }
    if (dot && any && p_[-1] != '.') *p_++ = '.';
  }

 private:
  ByteBuffer& b_;
  char* p_;
  char* end_;
};

size_t sizeOf(std::span<const std::string_view> list) {
  size_t n = 0;
  for (std::string_view v : list) n += v.size() + 8;
  return n;
}

}  // namespace

ExportForm::ExportForm(const ExportCodePages& cp) : ids_(std::make_unique<UniqueIds>()) {
  decoders_[kCore] = std::make_unique<Decoder>(cp.core);
  decoders_[kAu] = std::make_unique<Decoder>(cp.au);
  decoders_[kCs] = std::make_unique<Decoder>(cp.cs);
  decoders_[kCr] = std::make_unique<Decoder>(cp.cr);
}

ExportForm::~ExportForm() = default;

void ExportForm::appendHeader(ByteBuffer& out) { out.append(kHeader); }

void ExportForm::appendEnd(ByteBuffer& out) { out.append("\r\nEF"); }

void ExportForm::prepareId(std::string_view key, uint64_t recordNumber) {
  makeId(key, recordNumber, id_);
  idHash_ = ids_->hashOf(id_.view());
  ids_->prefetch(idHash_);
}

void ExportForm::makeId(std::string_view key, uint64_t recordNumber, ByteBuffer& id) const {
  // The key on one line: line breaks are blanks here too; trailing blanks go.
  id.clear();
  char* p = id.room(3 * key.size() + 1);
  char* last = p;
  const Cell* cells = decoders_[kCore]->cellsFor(key);
  const auto* q = reinterpret_cast<const unsigned char*>(key.data());
  const auto* end = q + key.size();
  while (q < end) {
    const Cell& c = cells[*q];
    unsigned char meta = c.b[3];
    if (meta & kUtf8Bit) {
      copyUtf8(q, end, p);
      last = p;
      continue;
    }
    ++q;
    std::memcpy(p, c.b, 4);
    if (meta & kBreakBit) {
      *p++ = ' ';
      continue;
    }
    p += meta & kLengthBits;
    last = (meta & kCharBit) ? p : last;
  }
  id.setEnd(last);
  if (id.empty()) {
    id.append('#');
    id.append(decimal(recordNumber));
  }
}

uint64_t ExportForm::idHash(std::string_view id) const { return ids_->hashOf(id); }

void ExportForm::prefetchId(uint64_t hash) const { ids_->prefetch(hash); }

void ExportForm::expectRecords(uint64_t records) { ids_->reserve(records); }

void ExportForm::makeIdsPresent() { ids_->makePresent(); }

void ExportForm::appendId(ByteBuffer& out) { appendId(id_.view(), idHash_, out); }

void ExportForm::appendId(std::string_view id, uint64_t hash, ByteBuffer& out) {
  uint64_t k = ids_->give(id, hash, scratch_);
  out.append(id);
  if (k != 0) {
    out.append('-');
    out.append(decimal(k));
  }
}

std::string ExportForm::uniqueId(std::string_view key, uint64_t recordNumber) {
  ByteBuffer id;
  prepareId(key, recordNumber);
  appendId(id);
  return id.str();
}

void ExportForm::appendRecord(const ExportPublication& p, ByteBuffer& out) {
  // The UT text first, so that its slot in the table of given texts can be
  // loaded while the record is formatted.
  prepareId(p.key, p.recordNumber);
  if (records_++ > 0) out.append("\r\n");
  appendLines(p, out);
  out.append("\r\nUT ");
  appendId(out);
  out.append("\r\nER");
}

void ExportForm::appendBody(const ExportPublication& p, ByteBuffer& out) const {
  appendLines(p, out);
}

void ExportForm::appendRecordWithBody(std::string_view body, std::string_view id, uint64_t hash,
                                      ByteBuffer& out) {
  char* to = out.room(2 + body.size());
  if (records_++ > 0) {
    to[0] = '\r';
    to[1] = '\n';
    out.advance(2);
    to += 2;
  }
  std::memcpy(to, body.data(), body.size());
  out.advance(body.size());
  out.append("\r\nUT ");
  appendId(id, hash, out);
  out.append("\r\nER");
}

bool ExportForm::recordAsMade(std::string_view id, uint64_t hash) {
  if (records_ == 0 || !ids_->giveIfNew(id, hash)) return false;
  ++records_;
  return true;
}

void ExportForm::appendLines(const ExportPublication& p, ByteBuffer& out) const {
  size_t expected = 3 * (sizeOf(p.authors) + sizeOf(p.references) + p.key.size()) + 256;
  for (const PublicationLine& l : kPublicationLines)
    if (l.value) expected += 3 * (p.*l.value).size();
  for (const ExportAddress& a : p.addresses) expected += 3 * a.text.size() + 16;
  Sink sink(out, expected);
  sink.put("\r\nPT J");
  // The lines in the order of the procedure's record, but that the addresses
  // of a run come first and its reprint addresses after them (the CSNR test
  // is that of the ISI form, made again here).
  for (const PublicationLine& l : kPublicationLines) {
    const Decoder& cells = *decoders_[l.area];
    bool first = true;
    switch (l.kind) {
      case LineKind::Text:
        sink.value(p.*l.value, cells, l.exportTag, first);
        break;
      case LineKind::Number: {
        // The count alone (ASCII): STR's leading blanks go; no line for a
        // blank field, whose text the channel gives empty.
        const std::string_view v = p.*l.value;
        const std::string_view count = v.substr(std::min(v.find_first_not_of(' '), v.size()));
        if (!count.empty()) {
          sink.put("\r\n");
          sink.put(l.exportTag);
          sink.put(" ");
          sink.put(count);
        }
        break;
      }
      case LineKind::Author: {
        const size_t start = sink.offset();
        for (std::string_view a : p.authors) sink.value(a, cells, l.exportTag, first);
        const size_t end = sink.offset();
        if (end > start) {
          // AF repeats the AU lines; only the tag of the first one differs.
          const size_t n = end - start;
          sink.need(n);
          std::memcpy(sink.at(end), sink.at(start), n);
          sink.at(end)[3] = 'F';
          sink.advance(n);
        }
        break;
      }
      case LineKind::Address:
        for (const ExportAddress& a : p.addresses)
          if (a.csnr < kAddressChoice.below)
            sink.value(a.text, cells, l.exportTag, first, {}, true);
        break;
      case LineKind::Reprint:
        for (const ExportAddress& a : p.addresses)
          if (!(a.csnr < kAddressChoice.below))
            sink.value(a.text, cells, l.exportTag, first, ",, ", true);
        break;
      case LineKind::Reference:
        for (std::string_view r : p.references) sink.value(r, cells, l.exportTag, first);
        break;
    }
  }
  sink.finish();
}

}  // namespace vorlix

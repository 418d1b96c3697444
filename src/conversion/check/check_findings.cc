#include "conversion/check/check_findings.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace vorlix {

namespace {

// Entry::meta: the count of the key's records in its low bits (those beyond
// go to the overflow map), and how the key is kept in its top four: 0 for a
// long key, 1 + its length for one of up to 8 bytes in the entry itself.
constexpr uint32_t kCountBits = 28;
constexpr uint32_t kCountMask = (uint32_t{1} << kCountBits) - 1;
constexpr size_t kInlineBytes = 8;
constexpr uint64_t kPositionMask = (uint64_t{1} << 40) - 1;
// Keys up to this length; a core beyond it cannot be checked in memory.
constexpr size_t kMaxKeyLength = (size_t{1} << 23) - 1;
constexpr size_t kMaxKeys = (size_t{1} << 31) - 1;

uint64_t mix(uint64_t x) {
  x ^= x >> 32;
  x *= 0xD6E8FEB86659FD93ull;
  x ^= x >> 32;
  x *= 0xD6E8FEB86659FD93ull;
  x ^= x >> 32;
  return x;
}

// The key as the near matches compare it, into `out`: without leading
// blanks, decoded, its letters in lower case, in UTF-8.
std::string_view foldInto(std::string_view key, const TextEncoding& encoding, std::string& out) {
  size_t begin = 0;
  while (begin < key.size() && key[begin] == ' ') ++begin;
  key = key.substr(begin);
  out.clear();
  encoding.forEachCodePoint(key, [&](char32_t c) { appendUtf8(out, lowerCaseLetter(c)); });
  return out;
}

// The hash of a folded key, eight bytes at a time.
uint64_t hashOf(std::string_view folded) {
  uint64_t h = 0x9E3779B97F4A7C15ull ^ folded.size();
  size_t i = 0;
  for (; i + 8 <= folded.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, folded.data() + i, 8);
    h = mix(h ^ w);
  }
  uint64_t w = 0;
  if (i < folded.size()) std::memcpy(&w, folded.data() + i, folded.size() - i);
  return mix(h ^ w ^ 0xA5A5A5A5u);
}

// The bytes of a key of up to 8 bytes as one word, and its code in meta.
uint64_t inlineWord(std::string_view key) {
  uint64_t word = 0;
  if (!key.empty()) std::memcpy(&word, key.data(), key.size());
  return word;
}
uint32_t inlineCode(size_t length) { return static_cast<uint32_t>(length + 1) << kCountBits; }

}  // namespace

// The bytes of the keys longer than 7 bytes, in blocks that are never moved,
// so that no doubling copies them (a key longer than a block has one of its
// own).
class PublicationKeys::KeyBytes {
 public:
  static constexpr size_t kBlock = size_t{1} << 20;
  // Where the key's bytes are now kept.
  uint64_t add(std::string_view key) {
    if (blocks_.empty() || used_ + key.size() > sizes_.back()) {
      const size_t size = std::max(kBlock, key.size());
      blocks_.push_back(std::make_unique<char[]>(size));
      sizes_.push_back(size);
      used_ = 0;
    }
    const uint64_t at = uint64_t{blocks_.size() - 1} << 20 | used_;
    std::memcpy(blocks_.back().get() + used_, key.data(), key.size());
    used_ += key.size();
    return at;
  }
  const char* at(uint64_t position) const {
    return blocks_[position >> 20].get() + (position & (kBlock - 1));
  }

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::vector<size_t> sizes_;
  size_t used_ = 0;
};

PublicationKeys::PublicationKeys() : longKeys_(std::make_unique<KeyBytes>()) {}
PublicationKeys::~PublicationKeys() = default;

void PublicationKeys::reserve(size_t records) {
  records = std::min(records, kMaxKeys);
  entries_.reserve(records);
  const size_t slots = std::max<size_t>(64, records + records / 3 + 1);
  if (slots > slots_.size()) rehash(slots);
}

size_t PublicationKeys::home(uint64_t hash) const {
  return static_cast<size_t>((uint64_t{static_cast<uint32_t>(hash)} * slots_.size()) >> 32);
}

void PublicationKeys::rehash(size_t count) {
  std::vector<uint64_t> slots(count, 0);
  slots_.swap(slots);
  for (uint64_t s : slots) {
    if (s == 0) continue;
    // The upper half of the hash is kept; the lower half, which chose the
    // home slot, is made again from the key.
    const uint32_t id = static_cast<uint32_t>(s);
    size_t at = home(hashOf(foldInto(key(id), encoding_, folded_)));
    while (slots_[at] != 0) at = at + 1 == slots_.size() ? 0 : at + 1;
    slots_[at] = s;
  }
}

void PublicationKeys::add(std::string_view key, uint32_t record) {
  batchKeys_[batched_].assign(key);
  batchRecords_[batched_] = record;
  if (++batched_ < kBatch) return;
  uint64_t hashes[kBatch];
  for (size_t i = 0; i < batched_; ++i) hashes[i] = hashKey(batchKeys_[i]);
  loadAhead(batchKeys_, hashes, nullptr, batched_);
  for (size_t i = 0; i < batched_; ++i) take(batchKeys_[i], batchRecords_[i], hashes[i]);
  batched_ = 0;
}

uint64_t PublicationKeys::hashKey(std::string_view key) const {
  return hashOf(foldInto(key, encoding_, probe_));
}

void PublicationKeys::loadAhead(const std::string* keys, const uint64_t* hashes, const bool* skip,
                                size_t n) const {
  if (slots_.empty()) return;
  // Three rounds over the batch, each starting the loads the next one needs,
  // so that the loads of a round overlap: the home slots, the entries they
  // name, and the bytes of the long keys among those.
  for (size_t i = 0; i < n; ++i)
    if (!skip || !skip[i]) __builtin_prefetch(&slots_[home(hashes[i])]);
  uint32_t first[kBatch];
  for (size_t i = 0; i < n; ++i) {
    first[i] = 0;
    if (skip && skip[i]) continue;
    const uint64_t s = slots_[home(hashes[i])];
    if (s != 0 && (s & ~uint64_t{0xFFFFFFFF}) == (hashes[i] & ~uint64_t{0xFFFFFFFF})) {
      first[i] = static_cast<uint32_t>(s);
      __builtin_prefetch(&entries_[first[i] - 1]);
    }
  }
  for (size_t i = 0; i < n; ++i) {
    if (first[i] == 0 || keys[i].size() <= kInlineBytes) continue;
    const Entry& e = entries_[first[i] - 1];
    if ((e.meta >> kCountBits) == 0) __builtin_prefetch(longKeys_->at(e.key & kPositionMask));
  }
}

bool PublicationKeys::sameKey(const Entry& e, std::string_view key) const {
  if (key.size() <= kInlineBytes)
    return (e.meta & ~kCountMask) == inlineCode(key.size()) && e.key == inlineWord(key);
  return (e.meta >> kCountBits) == 0 && (e.key >> 40) == key.size() &&
         std::memcmp(longKeys_->at(e.key & kPositionMask), key.data(), key.size()) == 0;
}

void PublicationKeys::take(std::string_view key, uint32_t record, uint64_t hash) {
  ++publications_;
  if (slots_.empty()) reserve(0);
  const uint64_t tag = hash & ~uint64_t{0xFFFFFFFF};
  size_t at = home(hash);
  for (;; at = at + 1 == slots_.size() ? 0 : at + 1) {
    const uint64_t s = slots_[at];
    if (s == 0) break;
    if ((s & ~uint64_t{0xFFFFFFFF}) != tag) continue;
    const uint32_t id = static_cast<uint32_t>(s);
    Entry& e = entries_[id - 1];
    if (!sameKey(e, key)) continue;
    if ((e.meta & kCountMask) == kCountMask)
      ++overflow_[id];
    else
      ++e.meta;
    if ((e.meta & kCountMask) == 2) {
      ++repeatedKeys_;
      if (repeated_.size() < kShown) repeated_.push_back({id, {e.firstRecord}});
    }
    for (Repeated& r : repeated_)
      if (r.id == id && r.records.size() < kShownCoreRecords) r.records.push_back(record);
    return;
  }
  if (entries_.size() >= kMaxKeys || key.size() > kMaxKeyLength) throw std::bad_alloc();
  if (key.size() <= kInlineBytes)
    entries_.push_back({inlineWord(key), record, inlineCode(key.size()) | 1});
  else
    entries_.push_back({longKeys_->add(key) | uint64_t{key.size()} << 40, record, 1});
  slots_[at] = tag | entries_.size();
  // More keys than room was made for: twice the slots.
  if (entries_.size() * 4 > slots_.size() * 3) rehash(slots_.size() * 2);
}

void PublicationKeys::finish() {
  for (size_t i = 0; i < batched_; ++i)
    take(batchKeys_[i], batchRecords_[i], hashKey(batchKeys_[i]));
  batched_ = 0;
}

void PublicationKeys::findBatch(const std::string* keys, const bool* skip, size_t n,
                                uint32_t* ids) const {
  for (size_t at = 0; at < n; at += kBatch) {
    const size_t m = std::min(kBatch, n - at);
    uint64_t hashes[kBatch];
    for (size_t i = 0; i < m; ++i) hashes[i] = skip && skip[at + i] ? 0 : hashKey(keys[at + i]);
    loadAhead(keys + at, hashes, skip ? skip + at : nullptr, m);
    for (size_t i = 0; i < m; ++i)
      if (!skip || !skip[at + i]) ids[at + i] = findHashed(keys[at + i], hashes[i]);
  }
}

uint32_t PublicationKeys::find(std::string_view key) const { return findHashed(key, hashKey(key)); }

uint32_t PublicationKeys::findHashed(std::string_view key, uint64_t hash) const {
  if (slots_.empty()) return 0;
  const uint64_t tag = hash & ~uint64_t{0xFFFFFFFF};
  for (size_t at = home(hash);; at = at + 1 == slots_.size() ? 0 : at + 1) {
    const uint64_t s = slots_[at];
    if (s == 0) return 0;
    if ((s & ~uint64_t{0xFFFFFFFF}) != tag) continue;
    const uint32_t id = static_cast<uint32_t>(s);
    if (sameKey(entries_[id - 1], key)) return id;
  }
}

std::string_view PublicationKeys::key(uint32_t id) const {
  const uint64_t ref = entries_[id - 1].key;
  if (const uint32_t code = entries_[id - 1].meta >> kCountBits) {
    const size_t length = code - 1;
    // The bytes of the word, in memory order, are the key's.
    return std::string_view(reinterpret_cast<const char*>(&entries_[id - 1].key), length);
  }
  return std::string_view(longKeys_->at(ref & kPositionMask), ref >> 40);
}

uint64_t PublicationKeys::times(uint32_t id) const {
  uint64_t n = entries_[id - 1].meta & kCountMask;
  if (n == kCountMask)
    if (auto it = overflow_.find(id); it != overflow_.end()) n += it->second;
  return n;
}

std::string PublicationKeys::folded(std::string_view key, const TextEncoding& encoding) {
  std::string out;
  foldInto(key, encoding, out);
  return out;
}

uint32_t PublicationKeys::findFolded(std::string_view key, const TextEncoding& encoding) const {
  if (slots_.empty()) return 0;
  std::string want;
  foldInto(key, encoding, want);
  const uint64_t hash = hashOf(want);
  const uint64_t tag = hash & ~uint64_t{0xFFFFFFFF};
  // Every key of the same folded form is in this run of slots; the first in
  // core has the lowest number.
  uint32_t first = 0;
  for (size_t at = home(hash);; at = at + 1 == slots_.size() ? 0 : at + 1) {
    const uint64_t s = slots_[at];
    if (s == 0) return first;
    if ((s & ~uint64_t{0xFFFFFFFF}) != tag) continue;
    const uint32_t id = static_cast<uint32_t>(s);
    if ((first == 0 || id < first) && foldInto(this->key(id), encoding_, probe_) == want)
      first = id;
  }
}

DetailScan::DetailScan(PublicationKeys& keys, const TextEncoding& encoding)
    : keys_(keys), encoding_(encoding), runs_(keys.distinct()) {}

void DetailScan::add(std::string_view key, uint32_t record) {
  batchKeys_[batched_].assign(key);
  batchRecords_[batched_] = record;
  if (++batched_ == kBatch) finish();
}

void DetailScan::finish() {
  // A record with the key of the record before it needs no lookup (below).
  bool same[kBatch];
  for (size_t i = 0; i < batched_; ++i) {
    const std::string& before = i > 0 ? batchKeys_[i - 1] : previousKey_;
    same[i] = batchRecords_[i] > 1 && batchKeys_[i] == before;
  }
  uint32_t ids[kBatch];
  keys_.findBatch(batchKeys_, same, batched_, ids);
  for (size_t i = 0; i < batched_; ++i)
    if (!same[i] && ids[i] != 0) __builtin_prefetch(&runs_[ids[i] - 1]);
  for (size_t i = 0; i < batched_; ++i)
    classify(batchKeys_[i], batchRecords_[i], same[i] ? previousId_ : ids[i]);
  batched_ = 0;
}

void DetailScan::classify(std::string_view key, uint32_t record, uint32_t id) {
  // A record with the key of the record before it fares as that one did:
  // it goes on with the written run, or lies outside it, or has no
  // publication as well. Detail records come in runs, so most records are
  // decided here.
  if (record > 1 && key == previousKey_) {
    switch (previous_) {
      case Kind::Written:
        runs_[previousId_ - 1].last = record;
        ++written_;
        return;
      case Kind::LeftOut:
        leftOut(key, record);
        return;
      case Kind::Orphan:
        orphan(key, record, previousNear_);
        return;
    }
  }
  previousKey_.assign(key);
  previousId_ = id;
  if (id == 0) {
    previous_ = Kind::Orphan;
    previousNear_ = keys_.findFolded(key, encoding_);
    orphan(key, record, previousNear_);
    return;
  }
  Run& run = runs_[id - 1];
  if (run.first != 0) {
    // The key's run ended before this record: no search ever reaches it.
    previous_ = Kind::LeftOut;
    leftOut(key, record);
    return;
  }
  // The first record of the key in table order: the search lands here, and
  // the walk after it goes on over the records of the same key after it.
  previous_ = Kind::Written;
  run.first = run.last = record;
  ++written_;
  if (firstWritten_ == 0) firstWritten_ = record;
}

void DetailScan::leftOut(std::string_view key, uint32_t record) {
  ++leftOut_;
  if (leftOutShown_.size() < kShown) {
    const Run& run = runs_[previousId_ - 1];
    leftOutShown_.push_back({record, std::string(key), run.first, run.last});
  }
}

void DetailScan::orphan(std::string_view key, uint32_t record, uint32_t near) {
  ++orphans_;
  if (orphanShown_.size() < kShown) orphanShown_.push_back({record, std::string(key), 0});
  if (near == 0) return;
  ++nearMatches_;
  if (nearShown_.size() < kShown) nearShown_.push_back({record, std::string(key), near});
}

}  // namespace vorlix

#include "dbf/key_index.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "platform/memory_map.h"

namespace vorlix {

namespace {

constexpr size_t kMaxKeys = size_t{1} << 31;
constexpr uint64_t kMaxLongKeyBytes = uint64_t{1} << 40;
// Marks a slot word that holds the key itself. Long keys stay under 2^23 bytes, so their length in
// bits 40 to 62 cannot reach this bit.
constexpr uint64_t kInline = uint64_t{1} << 63;
constexpr size_t kFirstSlots = 64;

uint64_t mix(uint64_t x) {
  x ^= x >> 32;
  x *= 0xD6E8FEB86659FD93ull;
  x ^= x >> 32;
  x *= 0xD6E8FEB86659FD93ull;
  x ^= x >> 32;
  return x;
}

// Tables from this size on are mapped on their own.
constexpr size_t kMapFrom = size_t{2} << 20;

}  // namespace

KeyIndex::Slots::Slots(size_t count) : count_(count) {
  const size_t bytes = count * sizeof(Slot);
  if (bytes >= kMapFrom) {
    if (void* p = mapZeroedMemory(bytes)) {
      data_ = static_cast<Slot*>(p);
      mapped_ = true;
      return;
    }
  }
  data_ = static_cast<Slot*>(std::calloc(count, sizeof(Slot)));
  if (!data_) throw std::bad_alloc();
}

KeyIndex::Slots::~Slots() {
  if (mapped_)
    unmapMemory(data_, count_ * sizeof(Slot));
  else
    std::free(data_);
}

void KeyIndex::Slots::swap(Slots& o) noexcept {
  std::swap(data_, o.data_);
  std::swap(count_, o.count_);
  std::swap(mapped_, o.mapped_);
}

uint32_t KeyIndex::hashOf(std::string_view key) {
  // The length seeds the hash; the zero-padded tail alone would make "A" and "A" plus a NUL hash
  // alike.
  uint64_t h = 0x9E3779B97F4A7C15ull ^ key.size();
  size_t i = 0;
  for (; i + 8 <= key.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, key.data() + i, 8);
    h = mix(h ^ word);
  }
  uint64_t tail = 0;
  std::memcpy(&tail, key.data() + i, key.size() - i);
  return static_cast<uint32_t>(mix(h ^ tail));
}

bool KeyIndex::inlineWord(std::string_view key, uint64_t& word) {
  if (key.size() > 7) return false;
  word = 0;
  std::memcpy(&word, key.data(), key.size());
  // On a little-endian machine "AB" becomes 0x8200000000004241: marker and length 2 share the top
  // byte, which seven key bytes leave free.
  word |= kInline | (uint64_t{key.size()} << 56);
  return true;
}

bool KeyIndex::matches(const Slot& s, std::string_view key, uint32_t hash, bool isInline,
                       uint64_t word) const {
  if (s.hash != hash) return false;
  if (isInline) return s.key == word;
  if (s.key & kInline) return false;
  uint64_t offset = s.key & ((uint64_t{1} << 40) - 1);
  uint64_t length = s.key >> 40;
  return length == key.size() &&
         std::memcmp(longKeys_.data() + offset, key.data(), key.size()) == 0;
}

uint32_t KeyIndex::find(std::string_view key, uint32_t hash) const {
  if (slots_.empty()) return 0;
  uint64_t word = 0;
  bool isInline = inlineWord(key, word);
  for (size_t at = home(hash, slots_.size());; at = next(at, slots_.size())) {
    const Slot& s = slots_[at];
    if (s.record == 0) return 0;
    if (matches(s, key, hash, isInline, word)) return s.record;
  }
}

bool KeyIndex::addFirst(std::string_view key, uint32_t record) {
  if (record == 0) return false;
  if (slots_.empty()) slots_ = Slots(kFirstSlots);
  uint32_t hash = hashOf(key);
  uint64_t word = 0;
  bool isInline = inlineWord(key, word);
  size_t at = home(hash, slots_.size());
  for (;; at = next(at, slots_.size())) {
    const Slot& s = slots_[at];
    if (s.record == 0) break;
    if (matches(s, key, hash, isInline, word)) return true;
  }
  // Tested after the search, so a key already present still succeeds in a full index.
  if (size_ >= kMaxKeys) return false;
  if (!isInline) {
    // Key lengths are at most 65,535 bytes (the widest character field).
    if (longKeys_.size() + key.size() > kMaxLongKeyBytes || key.size() >= (uint64_t{1} << 23))
      return false;
    // The offset is the block's size before the append, so the word must be built first.
    word = uint64_t{longKeys_.size()} | (uint64_t{key.size()} << 40);
    longKeys_.append(key);
  }
  slots_[at] = Slot{hash, record, word};
  ++size_;
  // With 64 slots the 48th key changes nothing and the 49th (196 > 192) doubles the table.
  if (size_ * 4 > slots_.size() * 3) grow();
  return true;
}

KeyIndex::PartAdd KeyIndex::addFirstInPart(size_t part, size_t parts, std::string_view key,
                                           uint32_t hash, uint32_t record) {
  uint64_t word = 0;
  if (record == 0 || slots_.empty() || !inlineWord(key, word)) return PartAdd::kLeft;
  // A hash of another part is left too, so that no slot of another part is
  // ever touched.
  const size_t count = slots_.size();
  if (partOf(hash, parts) != part) return PartAdd::kLeft;
  const size_t end = partStart(part + 1, parts, count);
  for (size_t at = home(hash, count); at < end; ++at) {
    Slot& s = slots_[at];
    if (s.record == 0) {
      s = Slot{hash, record, word};
      return PartAdd::kAdded;
    }
    if (matches(s, key, hash, true, word)) return PartAdd::kPresent;
  }
  return PartAdd::kLeft;
}

void KeyIndex::grow() { rehash(slots_.size() * 2); }

void KeyIndex::reserve(size_t keys) {
  // As shrink() sizes a full index: three quarters full at most.
  const size_t fit = std::max(kFirstSlots, keys + keys / 3 + 1);
  // 100 keys ask for 134 slots, where 400 > 402 is false, so adding the last of them does not call
  // grow().
  if (fit > slots_.size()) rehash(fit);
}

void KeyIndex::shrink() {
  longKeys_.shrink_to_fit();
  // Three quarters full at most, now that every key is in.
  const size_t fit = std::max(kFirstSlots, size_ + size_ / 3 + 1);
  if (fit < slots_.size()) rehash(fit);
}

void KeyIndex::rehash(size_t count) {
  Slots slots(count);
  for (const Slot& s : slots_) {
    if (s.record == 0) continue;
    // The stored hash places the slot without reading key bytes, and the keys are distinct
    // already, so nothing is compared. Offsets stay valid because longKeys_ is untouched.
    size_t at = home(s.hash, count);
    while (slots[at].record != 0) at = next(at, count);
    slots[at] = s;
  }
  slots_.swap(slots);
}

}  // namespace vorlix

/*
 * Maps byte-string keys to record numbers through an open-addressed hash table with linear
 * probing. A lookup and an insertion hash the key and walk the same slots until they meet the key
 * or an empty slot; growing doubles the slots and places the entries again by their stored hashes.
 */
#include "table/key_index.h"

#include <cstring>
#include <limits>

namespace vorlix {

namespace {

constexpr size_t kMaxKeyBytes = std::numeric_limits<uint32_t>::max();
constexpr size_t kMaxEntries = size_t{1} << 31;
constexpr size_t kFirstSlots = 64;

uint64_t mix(uint64_t x) {
  x ^= x >> 32;
  x *= 0xD6E8FEB86659FD93ull;
  x ^= x >> 32;
  x *= 0xD6E8FEB86659FD93ull;
  x ^= x >> 32;
  return x;
}

}  // namespace

uint32_t KeyIndex::hashOf(std::string_view key) {
  uint64_t h = 0x9E3779B97F4A7C15ull ^ key.size();
  size_t i = 0;
  for (; i + 8 <= key.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, key.data() + i, 8);
    h = mix(h ^ word);
  }
  uint64_t tail = 0;
  // Copies the last 0 to 7 bytes over zeros; the length in the seed gives a key and the same key
  // with NULs after it different seeds.
  std::memcpy(&tail, key.data() + i, key.size() - i);
  return static_cast<uint32_t>(mix(h ^ tail));
}

bool KeyIndex::matches(const Entry& e, std::string_view key, uint32_t hash) const {
  return e.hash == hash && e.length == key.size() &&
         std::memcmp(keys_.data() + e.offset, key.data(), key.size()) == 0;
}

uint32_t KeyIndex::find(std::string_view key) const {
  if (slots_.empty()) return 0;
  uint32_t hash = hashOf(key);
  size_t mask = slots_.size() - 1;
  for (size_t at = hash & mask;; at = (at + 1) & mask) {
    uint32_t slot = slots_[at];
    if (slot == 0) return 0;
    const Entry& e = entries_[slot - 1];
    if (matches(e, key, hash)) return e.record;
  }
}

bool KeyIndex::addFirst(std::string_view key, uint32_t record) {
  if (slots_.empty()) slots_.assign(kFirstSlots, 0);
  uint32_t hash = hashOf(key);
  size_t mask = slots_.size() - 1;
  size_t at = hash & mask;
  for (;; at = (at + 1) & mask) {
    uint32_t slot = slots_[at];
    if (slot == 0) break;
    if (matches(entries_[slot - 1], key, hash)) return true;
  }
  // Tested before anything is stored, so a refusal changes neither keys nor entries; offsets must
  // fit 32 bits.
  if (keys_.size() + key.size() > kMaxKeyBytes || entries_.size() >= kMaxEntries) return false;
  entries_.push_back(
      Entry{static_cast<uint32_t>(keys_.size()), static_cast<uint32_t>(key.size()), record, hash});
  keys_.append(key);
  slots_[at] = static_cast<uint32_t>(entries_.size());
  // With 64 slots the 49th key (49 * 4 > 64 * 3) doubles them, so an empty slot remains to end the
  // probe loops.
  if (entries_.size() * 4 > slots_.size() * 3) grow();
  return true;
}

void KeyIndex::grow() {
  std::vector<uint32_t> slots(slots_.size() * 2, 0);
  size_t mask = slots.size() - 1;
  for (size_t i = 0; i < entries_.size(); ++i) {
    size_t at = entries_[i].hash & mask;
    while (slots[at] != 0) at = (at + 1) & mask;
    slots[at] = static_cast<uint32_t>(i + 1);
  }
  slots_.swap(slots);
}

void KeyIndex::shrink() {
  keys_.shrink_to_fit();
  entries_.shrink_to_fit();
}

}  // namespace vorlix

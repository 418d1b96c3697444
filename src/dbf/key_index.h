// KeyIndex: for every distinct key of a table, the first record number that
// has it. The work areas build one in a single pass over a table and answer
// the search TRIM(NR) == VNR from it, so that a search costs one lookup
// instead of a read of the table from its first record.
//
// Keys are byte strings (NUL and any other byte included), compared exactly.
// The index is an open-addressed table of 16-byte slots kept at most three
// quarters full (doubling while it is built, then cut to that fill). A key
// of up to 7 bytes (the usual publication number) lives in its slot, so
// looking it up touches one slot; longer keys are stored once in a separate
// block of key bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorlix {

class KeyIndex {
 public:
  // Adds `key` with `record` (1 or more) unless the key is present already,
  // so adding in record order keeps the first record of every key. False
  // when the index cannot hold the key (2^31 keys, or 2^40 bytes of long
  // keys); the index is unchanged then.
  bool addFirst(std::string_view key, uint32_t record);

  // The record number given with the key, or 0 when the key is not present.
  uint32_t find(std::string_view key) const { return find(key, hashOf(key)); }
  // The same with the key's hash (hashOf) made already, for a caller that
  // looks one key up in several indexes.
  uint32_t find(std::string_view key, uint32_t hash) const;
  static uint32_t hashOf(std::string_view key);

  // A find of `key` is likely soon: starts loading the slot it begins with.
  void prefetch(std::string_view key) const { prefetchHash(hashOf(key)); }
  void prefetchHash(uint32_t hash) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[home(hash, slots_.size())]);
  }

  // Building by several threads at once. The hashes fall into `parts`
  // ranges (partOf) and so do the slots their searches begin in. After
  // reserve() for every key that will be added, thread k may add the keys of
  // part k in record order (addFirstInPart) while the other threads add
  // theirs. Such a key goes into the slots of its part only: one that finds
  // no room there before the part ends, or does not fit in its slot (over 7
  // bytes), is left (kLeft). Once every part is done, the caller gives the
  // count of the keys the parts added (addedInParts), then adds the keys
  // that were left with addFirst, in record order. A key left once is left
  // every time (its part only fills), so that keeps the first record of
  // every key as well.
  enum class PartAdd { kAdded, kPresent, kLeft };
  static size_t partOf(uint32_t hash, size_t parts) {
    return static_cast<size_t>((uint64_t{hash} * parts) >> 32);
  }
  PartAdd addFirstInPart(size_t part, size_t parts, std::string_view key, uint32_t hash,
                         uint32_t record);
  void addedInParts(size_t keys) { size_ += keys; }

  size_t size() const { return size_; }
  // The memory it takes.
  size_t bytes() const { return slots_.size() * sizeof(Slot) + longKeys_.capacity(); }
  // Releases the spare room left over from building.
  void shrink();
  // Makes room for `keys` keys in all, so that adding them does not grow the
  // table (and a key's slot, once asked for, stays where it is). Nothing
  // changes for an index that has room for them already.
  void reserve(size_t keys);

 private:
  struct Slot {
    uint32_t hash = 0;
    uint32_t record = 0;  // 0: the slot is empty
    uint64_t key = 0;     // see keyWord
  };
  // A key of up to 7 bytes as the word its slot holds: the bytes, the length
  // and bit 63 set. Longer keys: offset in longKeys_ (40 bits) and length.
  static bool inlineWord(std::string_view key, uint64_t& word);
  bool matches(const Slot& s, std::string_view key, uint32_t hash, bool isInline,
               uint64_t word) const;
  void grow();
  void rehash(size_t count);
  // Where a hash starts its search among `count` slots (any number of them),
  // and the slot after `at`.
  static size_t home(uint32_t hash, size_t count) {
    return static_cast<size_t>((uint64_t{hash} * count) >> 32);
  }
  static size_t next(size_t at, size_t count) { return at + 1 == count ? 0 : at + 1; }
  // The first slot of part k of `parts` (k == parts: the end): the home of
  // the part's least hash.
  static size_t partStart(size_t k, size_t parts, size_t count) {
    const uint64_t leastHash = ((uint64_t{k} << 32) + parts - 1) / parts;
    return static_cast<size_t>((leastHash * count) >> 32);
  }

  // The slots: zeroed memory (every slot empty). A large table gets its own
  // mapping, asked to be backed by huge pages, since its lookups land
  // anywhere in it.
  class Slots {
   public:
    Slots() = default;
    explicit Slots(size_t count);
    ~Slots();
    Slots(Slots&& o) noexcept { swap(o); }
    Slots& operator=(Slots&& o) noexcept {
      swap(o);
      return *this;
    }
    void swap(Slots& o) noexcept;
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    Slot& operator[](size_t i) { return data_[i]; }
    const Slot& operator[](size_t i) const { return data_[i]; }
    const Slot* begin() const { return data_; }
    const Slot* end() const { return data_ + count_; }

   private:
    Slot* data_ = nullptr;
    size_t count_ = 0;
    bool mapped_ = false;
  };

  Slots slots_;
  std::string longKeys_;
  size_t size_ = 0;
};

}  // namespace vorlix

// KeyIndex: for every distinct key of a table, the first record number that
// has it. The work areas build one in a single pass over a table and answer
// the search TRIM(NR) == VNR from it, so that a search costs one lookup
// instead of a read of the table from its first record.
//
// Keys are byte strings (NUL and any other byte included), compared exactly.
// The index is compact: the key bytes are stored once, one after another,
// with 16 bytes per distinct key and 4 bytes per slot of an open-addressed
// table that is kept at most three quarters full.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorlix {

class KeyIndex {
 public:
  // Adds `key` with `record` unless the key is present already, so adding in
  // record order keeps the first record of every key. Record numbers start
  // at 1. False when the index cannot hold the key (more than 4 GiB of key
  // bytes or 2^31 keys); the index is unchanged then.
  bool addFirst(std::string_view key, uint32_t record);

  // The record number given with the key, or 0 when the key is not present.
  uint32_t find(std::string_view key) const;

  size_t size() const { return entries_.size(); }
  // Releases the spare capacity left over from building.
  void shrink();

 private:
  struct Entry {
    uint32_t offset;  // of the key bytes in keys_
    uint32_t length;
    uint32_t record;
    uint32_t hash;
  };
  static uint32_t hashOf(std::string_view key);
  bool matches(const Entry& e, std::string_view key, uint32_t hash) const;
  void grow();

  std::string keys_;
  std::vector<Entry> entries_;
  std::vector<uint32_t> slots_;  // 0: empty; otherwise an index into entries_ plus 1
};

}  // namespace vorlix

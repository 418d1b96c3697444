// What a conversion does with the records of its tables, worked out from the
// trimmed keys alone, one pass per table, for the check (check.h).
//
// Contract, for the keys as the conversion compares them (NR without its
// trailing blanks, byte for byte):
// - PublicationKeys takes the keys of core in record order: every core record
//   is one publication; a key given again is a repeated publication.
// - DetailScan takes the keys of one detail table in record order and sorts
//   every record into exactly one of three sets:
//     written   the record lies in the first run of its key: the first record
//               in table order whose key equals the publication's, and the
//               records directly after it while the key stays the same. This
//               is what the conversion's search from the first record and its
//               walk while the key matches write, for every publication, a
//               repeated one included (its run is written once for each);
//     left out  its key is a publication's, but it lies outside that first run;
//     orphan    no publication has its key.
//   Of the orphans, those whose key equals a publication's when letter case
//   and leading blanks are ignored are also counted as near matches: the
//   letters of the tables' code pages (each key decoded as its table's texts
//   are read), "MÜ-2012-01" and "mü-2012-01" as well as "P1" and "p1".
// - Counts are exact; of each kind the first kShown records (in record order)
//   are kept as examples, with their keys.
// - Memory: for every distinct publication key 16 bytes of entry, its bytes
//   when it is longer than 8, and about 11 bytes of hash table; 8 bytes a key
//   more while a detail table is scanned; nothing else that grows with the
//   tables (about 40 bytes a key of 8 bytes in all, so at most about 130 MiB
//   for 3 million publications). Room for the keys of core is made once,
//   before its first key (reserve), so nothing is copied or rehashed while
//   they come in. One table answers both the exact lookups and the near
//   matches: it is hashed by the key as the near matches compare it (read as
//   core's texts are read), and an exact lookup compares the key itself
//   among those.
// - Time: a hash lookup per core record, and per detail record that does not
//   have the key of the record before it (one with that key fares as that one
//   did); lookups are made in batches whose loads overlap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/code_pages.h"

namespace vorlix {

// How many examples of each finding are kept.
constexpr size_t kShown = 10;
// How many core record numbers a repeated key keeps.
constexpr size_t kShownCoreRecords = 5;

class PublicationKeys {
 public:
  PublicationKeys();
  // How the keys of core are read (for the near matches); 437 by default.
  // Set before the first key: the table is hashed by the keys so read.
  void setEncoding(const TextEncoding& e) { encoding_ = e; }
  ~PublicationKeys();
  PublicationKeys(const PublicationKeys&) = delete;
  PublicationKeys& operator=(const PublicationKeys&) = delete;

  // Makes room for the keys of `records` core records (more may come; the
  // table then grows).
  void reserve(size_t records);
  // The key of the next core record; `record` counts from 1 upwards. Keys
  // are taken in batches: everything below holds after finish().
  void add(std::string_view key, uint32_t record);
  void finish();

  // The number of the publication key equal to `key` (1 to distinct()), or 0.
  uint32_t find(std::string_view key) const;
  // find() of the n keys, each into ids[i], but of those whose skip[i] is
  // set (skip may be nullptr); their loads from memory overlap.
  void findBatch(const std::string* keys, const bool* skip, size_t n, uint32_t* ids) const;
  // The number of a publication key equal to `key`, read as `encoding`
  // reads it, when letter case and leading blanks are ignored (the first
  // such key in core), or 0.
  uint32_t findFolded(std::string_view key, const TextEncoding& encoding) const;

  std::string_view key(uint32_t id) const;
  uint32_t firstRecord(uint32_t id) const { return entries_[id - 1].firstRecord; }
  // How many core records have the key.
  uint64_t times(uint32_t id) const;

  uint64_t publications() const { return publications_; }
  size_t distinct() const { return entries_.size(); }

  // Keys given more than once: how many, and the first kShown of them in the
  // order in which they first came again, with up to kShownCoreRecords of
  // their core record numbers.
  struct Repeated {
    uint32_t id;
    std::vector<uint32_t> records;
  };
  uint64_t repeatedKeys() const { return repeatedKeys_; }
  const std::vector<Repeated>& repeatedExamples() const { return repeated_; }

  // The key as the near matches compare it: without leading blanks, decoded
  // to UTF-8, its letters in lower case.
  static std::string folded(std::string_view key, const TextEncoding& encoding);

 private:
  struct Entry {
    // A key of up to 8 bytes: its bytes. A longer one: where its bytes are
    // (KeyBytes, 40 bits) and its length above. Which of the two, and the
    // count of the key's records, are in meta (check_findings.cc).
    uint64_t key;
    uint32_t firstRecord;
    uint32_t meta;
  };
  class KeyBytes;
  uint64_t hashKey(std::string_view key) const;
  // Starts loading what looking up the keys of these hashes will read.
  void loadAhead(const std::string* keys, const uint64_t* hashes, const bool* skip, size_t n) const;
  void take(std::string_view key, uint32_t record, uint64_t hash);
  uint32_t findHashed(std::string_view key, uint64_t hash) const;
  bool sameKey(const Entry& e, std::string_view key) const;
  // The slot where `hash` begins its search, and the slots of the table.
  size_t home(uint64_t hash) const;
  void rehash(size_t slots);
  static constexpr size_t kBatch = 16;
  std::string batchKeys_[kBatch];
  uint32_t batchRecords_[kBatch];
  size_t batched_ = 0;

  // Open addressing, at most three quarters full: each slot the upper half
  // of its key's hash and the key's number (0: empty).
  std::vector<uint64_t> slots_;
  std::unique_ptr<KeyBytes> longKeys_;
  TextEncoding encoding_ = textEncoding(0, kDefaultCodePage);
  std::vector<Entry> entries_;
  // The records of a key beyond what its entry counts (2^28 - 1).
  std::unordered_map<uint32_t, uint64_t> overflow_;
  mutable std::string folded_, probe_;  // room for folded keys
  uint64_t publications_ = 0;
  uint64_t repeatedKeys_ = 0;
  std::vector<Repeated> repeated_;
};

class DetailScan {
 public:
  // `encoding`: how the keys of the detail table are read.
  DetailScan(PublicationKeys& keys, const TextEncoding& encoding);

  // The key of the next record; `record` counts from 1 upwards. Records are
  // taken in batches: the counts and examples are complete after finish().
  void add(std::string_view key, uint32_t record);
  void finish();

  struct LeftOut {
    uint32_t record;
    std::string key;
    uint32_t runFirst, runLast;  // the run of the key that is written
  };
  struct Orphan {
    uint32_t record;
    std::string key;
    uint32_t publication;  // near matches: the publication key it would match
  };

  uint64_t written() const { return written_; }
  uint64_t leftOut() const { return leftOut_; }
  uint64_t orphans() const { return orphans_; }
  uint64_t nearMatches() const { return nearMatches_; }
  // The first record written, 0 when none is.
  uint32_t firstWritten() const { return firstWritten_; }
  const std::vector<LeftOut>& leftOutExamples() const { return leftOutShown_; }
  const std::vector<Orphan>& orphanExamples() const { return orphanShown_; }
  const std::vector<Orphan>& nearExamples() const { return nearShown_; }

 private:
  PublicationKeys& keys_;
  TextEncoding encoding_;
  // The written run of every publication key, by key number: 0 while no
  // record of the key has been seen.
  struct Run {
    uint32_t first = 0, last = 0;
  };
  std::vector<Run> runs_;
  // The record before: its key, its key number (0: no publication's), what
  // became of it, and for an orphan the publication it nearly matches.
  enum class Kind { Written, LeftOut, Orphan };
  std::string previousKey_;
  uint32_t previousId_ = 0;
  Kind previous_ = Kind::Orphan;
  uint32_t previousNear_ = 0;
  void classify(std::string_view key, uint32_t record, uint32_t id);
  void leftOut(std::string_view key, uint32_t record);
  void orphan(std::string_view key, uint32_t record, uint32_t near);
  // A batch of records not yet classified: their keys are looked up
  // together, so that the lookups' loads from memory overlap.
  static constexpr size_t kBatch = 16;
  std::string batchKeys_[kBatch];
  uint32_t batchRecords_[kBatch];
  size_t batched_ = 0;
  uint64_t written_ = 0, leftOut_ = 0, orphans_ = 0, nearMatches_ = 0;
  uint32_t firstWritten_ = 0;
  std::vector<LeftOut> leftOutShown_;
  std::vector<Orphan> orphanShown_, nearShown_;
};

}  // namespace vorlix

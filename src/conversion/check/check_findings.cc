#include "conversion/check/check_findings.h"

#include <new>

#include "base/ascii.h"

namespace vorlix {

namespace {

constexpr uint64_t kOffsetMask = (uint64_t{1} << 40) - 1;

}  // namespace

void PublicationKeys::add(std::string_view key, uint32_t record) {
  batchKeys_[batched_].assign(key);
  batchRecords_[batched_] = record;
  if (++batched_ < kBatch) return;
  // The slots first, all of them, so that their loads from memory overlap.
  for (size_t i = 0; i < batched_; ++i) index_.prefetch(batchKeys_[i]);
  for (size_t i = 0; i < batched_; ++i) take(batchKeys_[i], batchRecords_[i]);
  batched_ = 0;
}

void PublicationKeys::take(std::string_view key, uint32_t record) {
  ++publications_;
  // One lookup for a new key: the index grows by one when it takes it.
  const size_t before = index_.size();
  const uint32_t next = static_cast<uint32_t>(entries_.size() + 1);
  // The index holds up to 2^31 keys, and keys up to 8 MiB long; a core
  // beyond that cannot be checked in memory.
  if (!index_.addFirst(key, next)) throw std::bad_alloc();
  if (index_.size() == before) {
    const uint32_t id = index_.find(key);
    Entry& e = entries_[id - 1];
    if (++e.times == 2) {
      ++repeatedKeys_;
      if (repeated_.size() < kShown) repeated_.push_back({id, {e.firstRecord}});
    }
    for (Repeated& r : repeated_)
      if (r.id == id && r.records.size() < kShownCoreRecords) r.records.push_back(record);
    return;
  }
  entries_.push_back({keyBytes_.size() | uint64_t{key.size()} << 40, record, 1});
  keyBytes_.append(key);
}

void PublicationKeys::finish() {
  for (size_t i = 0; i < batched_; ++i) take(batchKeys_[i], batchRecords_[i]);
  batched_ = 0;
  index_.shrink();
}

std::string_view PublicationKeys::key(uint32_t id) const {
  const uint64_t ref = entries_[id - 1].key;
  return std::string_view(keyBytes_).substr(ref & kOffsetMask, ref >> 40);
}

std::string PublicationKeys::folded(std::string_view key, const TextEncoding& encoding) {
  size_t begin = 0;
  while (begin < key.size() && key[begin] == ' ') ++begin;
  key = key.substr(begin);
  std::string out;
  out.reserve(key.size());
  encoding.forEachCodePoint(key, [&](char32_t c) {
    c = lowerCaseLetter(c);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  });
  return out;
}

uint32_t PublicationKeys::findFolded(std::string_view key, const TextEncoding& encoding) {
  if (!folded_) {
    folded_ = std::make_unique<KeyIndex>();
    folded_->reserve(entries_.size());
    for (uint32_t id = 1; id <= entries_.size(); ++id)
      if (!folded_->addFirst(folded(this->key(id), encoding_), id)) throw std::bad_alloc();
  }
  return folded_->find(folded(key, encoding));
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
    if (!same[i]) keys_.prefetch(batchKeys_[i]);
  }
  uint32_t ids[kBatch];
  for (size_t i = 0; i < batched_; ++i) {
    if (same[i]) continue;
    ids[i] = keys_.find(batchKeys_[i]);
    if (ids[i] != 0) __builtin_prefetch(&runs_[ids[i] - 1]);
  }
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

#include "conversion/check_findings.h"

#include <new>

#include "base/ascii.h"

namespace vorlix {

void PublicationKeys::add(std::string_view key, uint32_t record) {
  ++publications_;
  if (uint32_t id = index_.find(key)) {
    Entry& e = entries_[id - 1];
    if (++e.times == 2) {
      ++repeatedKeys_;
      if (repeated_.size() < kShown) repeated_.push_back({id, {e.firstRecord}});
    }
    for (Repeated& r : repeated_)
      if (r.id == id && r.records.size() < kShownCoreRecords) r.records.push_back(record);
    return;
  }
  const uint32_t id = static_cast<uint32_t>(entries_.size() + 1);
  // The index holds up to 2^31 keys; a core with more distinct keys than
  // that cannot be checked in memory.
  if (!index_.addFirst(key, id)) throw std::bad_alloc();
  entries_.push_back({keyBytes_.size(), static_cast<uint32_t>(key.size()), record, 1});
  keyBytes_.append(key);
}

std::string_view PublicationKeys::key(uint32_t id) const {
  const Entry& e = entries_[id - 1];
  return std::string_view(keyBytes_).substr(e.keyOffset, e.keyLength);
}

std::string PublicationKeys::folded(std::string_view key) {
  size_t begin = 0;
  while (begin < key.size() && key[begin] == ' ') ++begin;
  return asciiLower(std::string(key.substr(begin)));
}

uint32_t PublicationKeys::findFolded(std::string_view key) {
  if (!folded_) {
    folded_ = std::make_unique<KeyIndex>();
    for (uint32_t id = 1; id <= entries_.size(); ++id)
      if (!folded_->addFirst(folded(this->key(id)), id)) throw std::bad_alloc();
    folded_->shrink();
  }
  return folded_->find(folded(key));
}

DetailScan::DetailScan(PublicationKeys& keys) : keys_(keys), runs_(keys.distinct()) {}

void DetailScan::add(std::string_view key, uint32_t record) {
  const uint32_t id = keys_.find(key);
  if (id == 0) {
    ++orphans_;
    if (orphanShown_.size() < kShown) orphanShown_.push_back({record, std::string(key), 0});
    if (uint32_t near = keys_.findFolded(key)) {
      ++nearMatches_;
      if (nearShown_.size() < kShown) nearShown_.push_back({record, std::string(key), near});
    }
    previous_ = 0;
    previousInRun_ = false;
    return;
  }
  Run& run = runs_[id - 1];
  if (previousInRun_ && previous_ == id) {
    // The walk after the search goes on over this record.
    run.last = record;
    ++written_;
    return;
  }
  previous_ = id;
  if (run.first == 0) {
    // The first record of the key in table order: the search lands here.
    run.first = run.last = record;
    previousInRun_ = true;
    ++written_;
    if (firstWritten_ == 0) firstWritten_ = record;
    return;
  }
  // The key's run ended before this record: no search ever reaches it.
  previousInRun_ = false;
  ++leftOut_;
  if (leftOutShown_.size() < kShown)
    leftOutShown_.push_back({record, std::string(key), run.first, run.last});
}

}  // namespace vorlix

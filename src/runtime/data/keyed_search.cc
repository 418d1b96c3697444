#include "runtime/data/keyed_search.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/bytes.h"
#include "platform/processors.h"
#include "platform/quiet_thread.h"
#include "runtime/data/work_areas.h"

namespace vorlix {

namespace {

// The size of the pieces a key index is built from.
constexpr uint32_t kIndexReadBytes = 1024 * 1024;
// The bytes of a mapped table scanned before they are given back (when asked).
constexpr uint32_t kReleaseBytes = 4 * 1024 * 1024;

}  // namespace

std::unique_ptr<KeyIndex> buildKeyIndex(DbfTable& t, int n, ProcStack& procs) {
  auto index = std::make_unique<KeyIndex>();
  uint32_t count = t.recordCount();
  const FieldInfo& info = t.fieldInfo(n);
  std::string previous;
  // Adds the key of record r; false when the index cannot take it.
  auto add = [&](uint32_t r, std::string_view key) {
    // The records of one key usually stand together; the first of them is in.
    if (r > 1 && key == previous) return true;
    if (!index->addFirst(key, r)) return false;
    previous.assign(key);
    return true;
  };
  if (info.type == 'C') {
    // A character field's value is its bytes in the record as they stand, so
    // its keys are taken from the records as stored, read in large pieces.
    const uint32_t length = t.recordLength();
    const uint32_t perRead = std::min(std::max<uint32_t>(1, kIndexReadBytes / length), count);
    std::unique_ptr<uint8_t[]> records(new uint8_t[size_t{perRead} * length]);
    for (uint32_t r = 1; r <= count && index;) {
      const uint32_t batch = std::min(perRead, count - r + 1);
      if (!t.readRecordsQuietly(r, batch, records.get())) {
        index.reset();
        break;
      }
      for (uint32_t i = 0; i < batch; ++i, ++r) {
        // The build is a long loop of its own: it counts a step per record,
        // so the keyboard is still polled.
        procs.step();
        const char* field =
            reinterpret_cast<const char*>(records.get()) + size_t{i} * length + info.offset;
        if (!add(r, withoutTrailingBlanks(std::string_view(field, info.length)))) {
          index.reset();
          break;
        }
      }
    }
  } else {
    Value v;
    for (uint32_t r = 1; r <= count; ++r) {
      procs.step();
      t.position(r);
      if (!t.readRecordQuietly() || !t.getValue(n, v) || !v.isText() ||
          !add(r, withoutTrailingBlanks(v.text))) {
        index.reset();
        break;
      }
    }
  }
  if (index) index->shrink();
  return index;
}

namespace {

// A key stands in its field as the trimmed key and blanks up to the width, so
// two records hold the same trimmed key exactly when their fields hold the
// same bytes.
const char* keyField(const uint8_t* records, size_t length, const FieldInfo& field, uint32_t r) {
  return reinterpret_cast<const char*>(records) + size_t{r - 1} * length + field.offset;
}

// The records of a part of a table whose key differs from the record's before
// them (the only ones a build adds), with their trimmed keys, kept together.
struct KeyStarts {
  std::vector<uint32_t> records;
  std::vector<uint32_t> ends;  // of each key in `keys`
  std::string keys;
};

// The key starts among records from..to (inclusive).
void findKeyStarts(const uint8_t* records, size_t length, const FieldInfo& field, uint32_t from,
                   uint32_t to, KeyStarts& starts) {
  const char* previous = from > 1 ? keyField(records, length, field, from - 1) : nullptr;
  for (uint32_t r = from; r <= to; ++r) {
    const char* f = keyField(records, length, field, r);
    if (previous && sameBytes(f, previous, field.length)) continue;
    previous = f;
    starts.records.push_back(r);
    starts.keys.append(withoutTrailingBlanks(std::string_view(f, field.length)));
    starts.ends.push_back(static_cast<uint32_t>(starts.keys.size()));
  }
}

// Adds the keys in their order, each key's slot asked for a few keys before
// it goes in; false when the index cannot take one.
bool addKeyStarts(KeyIndex& index, const KeyStarts& starts) {
  constexpr size_t kAhead = 8;
  auto key = [&](size_t i) {
    const uint32_t from = i == 0 ? 0 : starts.ends[i - 1];
    return std::string_view(starts.keys).substr(from, starts.ends[i] - from);
  };
  const size_t n = starts.records.size();
  for (size_t i = 0; i < n && i < kAhead; ++i) index.prefetch(key(i));
  for (size_t i = 0; i < n; ++i) {
    if (i + kAhead < n) index.prefetch(key(i + kAhead));
    if (!index.addFirst(key(i), starts.records[i])) return false;
  }
  return true;
}

}  // namespace

void WorkAreas::prebuildKeyIndexes(NameRef& keyField, std::initializer_list<uint16_t> areas,
                                   uint32_t releaseAreas) {
  if (!keyIndexesOn_) return;
  struct Job {
    WorkArea* wa;
    int field;
    const uint8_t* records;
    std::unique_ptr<KeyIndex> index;
    bool release;
  };
  // A part of a table searched for the records that begin a key.
  struct Part {
    Job* job;
    uint32_t from, to;
    KeyStarts starts;
    bool done = false;
  };
  constexpr uint32_t kPartRecords = 1u << 18;
  std::vector<Job> jobs;
  jobs.reserve(areas.size());
  for (uint16_t n : areas) {
    WorkArea* wa = area(n);
    if (!wa || !wa->table || wa->table->shared()) continue;
    DbfTable& t = *wa->table;
    const int field = t.fieldIndex(keyField);
    if (field == 0 || t.fieldInfo(field).type != 'C' || wa->keyIndexes.count(field) ||
        wa->prebuiltIndexes.count(field) || t.recordCount() == 0 || !t.prepareInPlace())
      continue;
    jobs.push_back(Job{wa, field, t.recordInPlace(1), nullptr, (releaseAreas >> n & 1) != 0});
  }
  if (jobs.empty()) return;
  std::vector<Part> parts;
  for (Job& j : jobs) {
    const uint32_t count = j.wa->table->recordCount();
    for (uint32_t from = 1; from <= count; from += std::min(kPartRecords, count - from + 1))
      parts.push_back(Part{&j, from, from + std::min(kPartRecords, count - from + 1) - 1, {}});
  }
  const uint64_t breaks = mappedReadBreaks();
  // Both steps on as many threads as there is work for, this one among them.
  auto together = [](size_t tasks, const std::function<void(size_t)>& task) {
    if (tasks == 0) return;
    const size_t helpers = std::min<size_t>(tasks, std::min(processorsAvailable(), 8u)) - 1;
    std::atomic<size_t> next{0};
    auto run = [&] {
      for (size_t i; (i = next.fetch_add(1)) < tasks;) task(i);
    };
    // As many helpers as the system gives; this thread does what is left.
    // Room for them first: a vector that grew while threads run would
    // destroy a joinable one if its allocation failed.
    std::vector<std::thread> threads;
    try {
      threads.reserve(helpers);
    } catch (const std::exception&) {
      run();
      return;
    }
    for (size_t i = 0; i < helpers; ++i) {
      try {
        threads.push_back(startQuietThread(run));
      } catch (const std::exception&) {
        break;
      }
    }
    run();
    for (std::thread& th : threads) th.join();
  };
  // A task that fails (out of memory) leaves its index to the searches.
  together(parts.size(), [&](size_t i) {
    Part& p = parts[i];
    const DbfTable& t = *p.job->wa->table;
    try {
      // The keys are kept with the starts, so a table whose pages go back
      // gives back each slice once it is scanned.
      const uint32_t slice =
          p.job->release ? std::max<uint32_t>(1, kReleaseBytes / t.recordLength()) : UINT32_MAX;
      for (uint32_t from = p.from; from <= p.to;) {
        const uint32_t to = p.to - from < slice ? p.to : from + (slice - 1);
        findKeyStarts(p.job->records, t.recordLength(), t.fieldInfo(p.job->field), from, to,
                      p.starts);
        if (p.job->release) t.releaseRecords(from, to);
        if (to == p.to) break;
        from = to + 1;
      }
      p.done = true;
    } catch (const std::exception&) {
    }
  });
  together(jobs.size(), [&](size_t i) {
    Job& j = jobs[i];
    try {
      auto index = std::make_unique<KeyIndex>();
      size_t starts = 0;
      for (const Part& p : parts) {
        if (p.job != &j) continue;
        if (!p.done) return;
        starts += p.starts.records.size();
      }
      index->reserve(starts);
      for (const Part& p : parts)
        if (p.job == &j && !addKeyStarts(*index, p.starts)) return;
      index->shrink();
      j.index = std::move(index);
    } catch (const std::exception&) {
    }
  });
  // Keys read from a page found cut short meanwhile may be zeros: such
  // indexes are left to the searches.
  if (mappedReadBreaks() != breaks) return;
  for (Job& j : jobs)
    if (j.index) j.wa->prebuiltIndexes[j.field] = std::move(j.index);
}

std::optional<bool> WorkAreas::locateByKey(WorkArea& wa, const LocateScope& scope) {
  const Condition* c = scope.forCondition.get();
  if (!keyIndexesOn_ || !c || !c->keyField || !c->keyVariable) return std::nullopt;
  if (scope.whileCondition || scope.nextCount || scope.record || (scope.rest && *scope.rest))
    return std::nullopt;
  if (wa.filter || settings_.logical(kDeleted)) return std::nullopt;
  DbfTable& t = *wa.table;
  if (t.shared()) return std::nullopt;
  int field = t.fieldIndex(c->keyField);
  if (field == 0 || !keyFieldCannotFail(t.fieldInfo(field))) return std::nullopt;
  if (t.fieldIndex(c->keyVariable) != 0) return std::nullopt;
  const Value* variable = memvars_.find(c->keyVariable);
  if (!variable || !variable->isText()) return std::nullopt;
  KeyIndex* index = keyIndex(wa, field);
  if (!index) return std::nullopt;

  uint32_t count = t.recordCount();
  uint32_t record = index->find(variable->text);
  if (record == 0) {
    // Where the scan ends when nothing matches: goTop on an empty table,
    // otherwise skip(1) from the last record onto the phantom record.
    if (count == 0) return goTop(wa);
    bool ok = goTo(wa, int64_t{count} + 1);
    wa.bof = false;
    wa.conditionResult = Value::boolean(false);
    return ok;
  }
  // The scan stops here after evaluating the condition on this record; so
  // does this search, which also proves the index right for it.
  goTo(wa, record);
  Value v;
  if (!evalCondition(wa, *c, v)) return false;
  if (truthOf(v)) {
    wa.found = true;
    return true;
  }
  // Not what the index promised: forget the index and read the table. The
  // index itself is kept until the area closes, for a reader that may still
  // be looking keys up in it (see WorkArea::retiredIndexes).
  wa.retiredIndexes.push_back(std::move(wa.keyIndexes[field]));
  return std::nullopt;
}

void WorkAreas::expectKeyedSearches(NameRef& keyField, std::initializer_list<uint16_t> areas) {
  if (!currentArea_ || !keyIndexesOn_) return;
  DbfTable& t = *currentArea_->table;
  const uint32_t here = t.recordNumber();
  // The records are looked at in batches: the next kAhead ones once the pass
  // stands on the last record of the batch before.
  if (t.serial() == expected_.table && here >= expected_.from && here < expected_.to) return;
  expected_ = {t.serial(), here, here + 1};
  const int idx = t.fieldIndex(keyField);
  if (idx == 0 || t.fieldInfo(idx).type != 'C') return;
  const FieldInfo& f = t.fieldInfo(idx);
  std::string_view keys[kAhead];
  size_t count = 0;
  for (; count < kAhead; ++count) {
    const uint8_t* rec = t.peekRecord(here + 1 + static_cast<uint32_t>(count));
    if (!rec) break;
    keys[count] = withoutTrailingBlanks(
        std::string_view(reinterpret_cast<const char*>(rec) + f.offset, f.length));
  }
  if (count == 0) return;
  expected_.to = here + static_cast<uint32_t>(count);
  for (uint16_t n : areas) {
    WorkArea* wa = area(n);
    if (!wa || !wa->table) continue;
    DbfTable& d = *wa->table;
    const int k = d.fieldIndex(keyField);
    auto it = wa->keyIndexes.find(k);
    if (k == 0 || it == wa->keyIndexes.end() || !it->second) continue;
    const KeyIndex& index = *it->second;
    // The slots first, all of them, so that their loads overlap; then the
    // records they name, where that can be done without a read.
    for (size_t i = 0; i < count; ++i) index.prefetch(keys[i]);
    if (!d.prefetches()) continue;
    for (size_t i = 0; i < count; ++i)
      if (uint32_t r = index.find(keys[i])) d.prefetchRecords(r);
  }
}

KeyIndex* WorkAreas::keyIndex(WorkArea& wa, int n) {
  auto it = wa.keyIndexes.find(n);
  if (it != wa.keyIndexes.end()) return it->second.get();
  std::unique_ptr<KeyIndex> index;
  auto pre = wa.prebuiltIndexes.find(n);
  if (pre != wa.prebuiltIndexes.end()) {
    // Built ahead: the build's steps, a step per record, are made all the same.
    index = std::move(pre->second);
    wa.prebuiltIndexes.erase(pre);
    procs_.steps(wa.table->recordCount());
  } else {
    index = buildKeyIndex(*wa.table, n, procs_);
  }
  KeyIndex* built = index.get();
  wa.keyIndexes[n] = std::move(index);
  // Key indexes and mapped table pages share one allowance of memory.
  size_t indexBytes = 0;
  for (const auto& [number, other] : areas_)
    for (const auto& [field, idx] : other->keyIndexes)
      if (idx) indexBytes += idx->bytes();
  if (!mapEveryTable_) readAhead_.setMappedLimit(mappedLimitBeside(indexBytes));
  return built;
}

void WorkAreas::mapEveryTable() {
  mapEveryTable_ = true;
  readAhead_.setMappedLimit(SIZE_MAX / 2);
}

}  // namespace vorlix

#include "runtime/data/key_index_build.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "platform/processors.h"
#include "platform/quiet_thread.h"
#include "runtime/data/work_areas.h"

namespace vorlix {

namespace {

// The size of the pieces a key index is built from.
constexpr uint32_t kIndexReadBytes = 1024 * 1024;
// The most threads that build the indexes together: the scan of the tables
// gains up to some 16 (it waits on memory and on the system's mapping of the
// pages, not on the processor).
constexpr unsigned kIndexThreads = 16;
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
// them (the only ones a build adds) and whose key's hash is of one part of
// the hashes (KeyIndex::partOf), with their trimmed keys and the keys'
// hashes, kept together.
struct KeyStarts {
  std::vector<uint32_t> records;
  std::vector<uint32_t> ends;  // of each key in `keys`
  std::vector<uint32_t> hashes;
  std::string keys;

  std::string_view key(size_t i) const {
    const uint32_t from = i == 0 ? 0 : ends[i - 1];
    return std::string_view(keys).substr(from, ends[i] - from);
  }
};

// The key starts among records from..to (inclusive), each in `starts` of
// its hash's part.
void findKeyStarts(const uint8_t* records, size_t length, const FieldInfo& field, uint32_t from,
                   uint32_t to, std::vector<KeyStarts>& starts) {
  const char* previous = from > 1 ? keyField(records, length, field, from - 1) : nullptr;
  for (uint32_t r = from; r <= to; ++r) {
    const char* f = keyField(records, length, field, r);
    if (previous && sameBytes(f, previous, field.length)) continue;
    previous = f;
    const std::string_view key = withoutTrailingBlanks(std::string_view(f, field.length));
    const uint32_t hash = KeyIndex::hashOf(key);
    KeyStarts& s = starts[KeyIndex::partOf(hash, starts.size())];
    s.records.push_back(r);
    s.hashes.push_back(hash);
    s.keys.append(key);
    s.ends.push_back(static_cast<uint32_t>(s.keys.size()));
  }
}

// Adds the keys of `starts`, found in part `tablePart` of a table and all of
// part `part` of `parts` of the hashes, in their order, each key's slot
// asked for a few keys before it goes in; the keys left to add later go to
// `left` (the table's part and their number among the starts). Gives the
// number of keys added.
size_t addKeyStartsInPart(KeyIndex& index, size_t part, size_t parts, const KeyStarts& starts,
                          size_t tablePart, std::vector<std::pair<size_t, uint32_t>>& left) {
  constexpr size_t kAhead = 8;
  const size_t n = starts.records.size();
  size_t added = 0;
  for (size_t i = 0; i < n && i < kAhead; ++i) index.prefetchHash(starts.hashes[i]);
  for (size_t i = 0; i < n; ++i) {
    if (i + kAhead < n) index.prefetchHash(starts.hashes[i + kAhead]);
    switch (index.addFirstInPart(part, parts, starts.key(i), starts.hashes[i], starts.records[i])) {
      case KeyIndex::PartAdd::kAdded:
        ++added;
        break;
      case KeyIndex::PartAdd::kPresent:
        break;
      case KeyIndex::PartAdd::kLeft:
        left.emplace_back(tablePart, static_cast<uint32_t>(i));
        break;
    }
  }
  return added;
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
  // A part of a table searched for the records that begin a key, and what it
  // found, by the part of their hashes.
  struct Part {
    Job* job;
    uint32_t from, to;
    std::vector<KeyStarts> starts;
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
  // Both steps on as many threads as there is work for, this one among them;
  // each index is filled in as many parts as there are threads.
  const unsigned threads = std::min(processorsAvailable(), kIndexThreads);
  auto together = [threads](size_t tasks, const std::function<void(size_t)>& task) {
    if (tasks == 0) return;
    const size_t helpers = std::min<size_t>(tasks, threads) - 1;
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
      p.starts.resize(threads);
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
  // Each index is made at the size of its starts and filled by several
  // threads at once, each adding the keys of one part of the hashes in the
  // slots of that part; the few keys that find no room there go in after,
  // in order.
  for (Job& j : jobs) {
    size_t starts = 0;
    bool complete = true;
    for (const Part& p : parts) {
      if (p.job != &j) continue;
      complete = complete && p.done;
      for (const KeyStarts& s : p.starts) starts += s.records.size();
    }
    if (!complete) continue;
    try {
      j.index = std::make_unique<KeyIndex>();
      j.index->reserve(starts);
    } catch (const std::exception&) {
      j.index.reset();
    }
  }
  // A fill of one part of one index: the keys it added, and the keys it left
  // (their part of the table and number among its starts), in their order.
  struct Fill {
    Job* job;
    size_t part;
    size_t added = 0;
    std::vector<std::pair<size_t, uint32_t>> left;
    bool done = false;
  };
  std::vector<Fill> fills;
  for (Job& j : jobs)
    if (j.index)
      for (size_t k = 0; k < threads; ++k) fills.push_back(Fill{&j, k, 0, {}});
  together(fills.size(), [&](size_t i) {
    Fill& f = fills[i];
    try {
      for (size_t n = 0; n < parts.size(); ++n)
        if (parts[n].job == f.job)
          f.added += addKeyStartsInPart(*f.job->index, f.part, threads, parts[n].starts[f.part], n,
                                        f.left);
      f.done = true;
    } catch (const std::exception&) {
    }
  });
  for (Job& j : jobs) {
    if (!j.index) continue;
    try {
      KeyIndex& index = *j.index;
      bool whole = true;
      for (const Fill& f : fills)
        if (f.job == &j) {
          whole = whole && f.done;
          index.addedInParts(f.added);
        }
      for (const Fill& f : fills)
        if (f.job == &j)
          for (auto [n, k] : f.left) {
            const KeyStarts& s = parts[n].starts[f.part];
            whole = whole && index.addFirst(s.key(k), s.records[k]);
          }
      if (whole)
        index.shrink();
      else
        j.index.reset();
    } catch (const std::exception&) {
      j.index.reset();
    }
  }
  // Keys read from a page found cut short meanwhile may be zeros: such
  // indexes are left to the searches.
  if (mappedReadBreaks() != breaks) return;
  for (Job& j : jobs)
    if (j.index) j.wa->prebuiltIndexes[j.field] = std::move(j.index);
}

}  // namespace vorlix

#include "runtime/data/keyed_search.h"

#include <string>
#include <string_view>
#include <utility>

#include "base/bytes.h"
#include "runtime/data/key_index_build.h"
#include "runtime/data/work_areas.h"

namespace vorlix {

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

#include "conversion/fast_pass.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <exception>
#include <string>

#include "base/bytes.h"
#include "conversion/publication.h"
#include "dbf/read_ahead.h"
#include "platform/quiet_thread.h"
#include "runtime/core/text_ops.h"
#include "runtime/data/keyed_search.h"

namespace vorlix::procedure {

namespace {

// An ErrorLauncher for operations that raise nothing on the values given.
class NoErrors : public ErrorLauncher {
 public:
  Answer launch(ErrorRecord&) override { return Answer::Break; }
  Value launchSubstitute(ErrorRecord&) override { return Value(); }
  bool ending() const override { return true; }
};

// The statements of publication(), on the plan's bytes.
class FastPass {
 public:
  explicit FastPass(const FastPlan& plan) : plan_(plan) {}

  // Where each detail table's searches have landed since the last reset:
  // the first kLanded records found. `behind(n)` is the middle one of them,
  // the record below which the chunk has typically read nothing (one search
  // far back, such as a publication's second copy, does not move it).
  static constexpr size_t kLanded = 16;
  uint32_t landed[kCr + 1][kLanded];
  size_t landedCount[kCr + 1];
  // Whether a search of the chunk landed below givenBack[n], where the
  // table's pages had been given back (a second copy of a publication jumps
  // back to its first one's records): the pool then gives all of them back
  // again at its next release, since where the system maps its cache of a
  // file 2 MiB at a fault, each such search brings 2 MiB back.
  uint32_t givenBack[kCr + 1] = {};
  bool strayed[kCr + 1] = {};
  void resetLanded() {
    for (size_t& c : landedCount) c = 0;
    for (bool& b : strayed) b = false;
  }
  uint32_t behind(uint16_t n) {
    if (landedCount[n] == 0) return UINT32_MAX;
    uint32_t* begin = landed[n];
    uint32_t* middle = begin + landedCount[n] / 2;
    std::nth_element(begin, middle, begin + landedCount[n]);
    return *middle;
  }

  // The publication of core record r: true with its steps; false when the
  // statements must make it (nothing is appended then). The export form
  // (a plan with a form): its lines from PT J to PG appended to `out`, and
  // its UT text (before it is made unique) in `id` with its hash. The exact
  // form: the lines the statements write, each CR LF and its text, appended
  // to `out`, and where each ends (counted from the first) to `ends`.
  bool run(uint32_t r, ByteBuffer& out, std::vector<uint32_t>& ends, uint64_t& steps,
           ByteBuffer& id, uint64_t& hash) {
    steps_ = 0;
    area_ = kCore;
    core_ = r;
    authors_.clear();
    addresses_.clear();
    references_.clear();
    pub_ = ExportPublication{};
    const size_t outStart = out.size(), endsStart = ends.size();
    if (!plan_.form) {
      lines_ = &out;
      ends_ = &ends;
      linesStart_ = outStart;
    }
    const uint64_t breaks = mappedReadBreaks();
    bool made = false;
    try {
      made = publication(*this);
    } catch (const Bail&) {
    }
    lines_ = nullptr;
    ends_ = nullptr;
    // Bytes read from a page found cut short meanwhile may be zeros.
    if (!made || mappedReadBreaks() != breaks) {
      out.setEnd(out.data() + outStart);
      ends.resize(endsStart);
      return false;
    }
    steps = steps_;
    if (!plan_.form) return true;
    pub_.key = key_;
    pub_.authors = authors_;
    pub_.addresses = addresses_;
    pub_.references = references_;
    pub_.recordNumber = r;
    plan_.form->appendBody(pub_, out);
    plan_.form->makeId(key_, r, id);
    hash = plan_.form->idHash(id.view());
    return true;
  }

  // Loads ahead for a later core record r, so that its publication does not
  // wait on memory: the key index slots its searches begin with, and (once
  // those are loaded) the first lines of the runs the searches find. Reads
  // nothing the statements depend on; a record the index names wrongly is
  // found out by run().
  // The records the searches of r land on are kept for run() (see Ahead).
  void loadSlots(uint32_t r) {
    const std::string_view key = keyOf(r);
    Ahead& a = ahead_[r % kAhead];
    a.record = r;
    a.hash = KeyIndex::hashOf(key);
    a.found = false;
    for (uint16_t n : {kAu, kCs, kCr}) plan_.tables[n].index->prefetchHash(a.hash);
  }
  void loadRuns(uint32_t r) {
    const std::string_view key = keyOf(r);
    Ahead& a = ahead_[r % kAhead];
    if (a.record != r) return;
    for (uint16_t n : {kAu, kCs, kCr}) {
      const FastTable& t = plan_.tables[n];
      const uint32_t at = t.index->find(key, a.hash);
      a.at[n] = at;
      if (at == 0) continue;
      const char* p = reinterpret_cast<const char*>(t.record(at));
      // The first lines into the nearest cache, the rest of the run into
      // the next one: the nearest has few places for loads in flight.
      for (size_t line = 0; line < t.runBytes; line += 64) prefetch(p + line, line < 128);
    }
    a.found = true;
  }
  // Once the runs are loaded: the memos their records point to.
  void loadMemos(uint32_t r) const {
    const Ahead& a = ahead_[r % kAhead];
    if (a.record != r || !a.found) return;
    for (uint16_t n : {kAu, kCs, kCr}) {
      const FastTable& t = plan_.tables[n];
      if (t.memoFields[0] == 0 || a.at[n] == 0) continue;
      const uint32_t last =
          static_cast<uint32_t>(std::min<uint64_t>(t.count, uint64_t{a.at[n]} + t.runRecords - 1));
      for (uint32_t at = a.at[n]; at <= last; ++at)
        for (int m : t.memoFields)
          if (m != 0) t.table->prefetchMemoInPlace(m, t.record(at));
    }
  }

  // The statements, as publication() makes them.
  void at(int) { steps_ += steps::kLine; }
  bool EOF_() {
    steps_ += steps::kEOF;
    return false;  // core stands on record r
  }
  void assignKey() {
    steps_ += steps::kAssignKey;
    key_ = keyOf(core_);
    for (uint16_t n : {kAu, kCs, kCr}) {
      Area& a = areas_[n];
      const FastTable& d = plan_.tables[n];
      a.keyFits = key_.size() <= d.nrLength;
      if (!a.keyFits) continue;
      a.key.assign(key_);
      a.key.resize(d.nrLength, ' ');
    }
  }
  void expectSearches() {}
  void QOUT() {
    steps_ += steps::kQOUT;
    putLine("");
  }
  void QOUT_PTJ() {
    steps_ += steps::kQOUTConstant;
    putLine("PT J");
  }
  void QOUT_ER() {
    steps_ += steps::kQOUTConstant;
    putLine("ER ");
  }
  void DBSELECTAREA(uint16_t n) {
    steps_ += steps::kSelect;
    area_ = n;
  }
  void DBLOCATE(uint16_t) {
    steps_ += steps::kLocate;
    Area& a = areas_[area_];
    const FastTable& t = plan_.tables[area_];
    a.found = false;
    // Looked up already while loading ahead, or now.
    const Ahead& ahead = ahead_[core_ % kAhead];
    const uint32_t r = ahead.record == core_ && ahead.found ? ahead.at[area_] : t.index->find(key_);
    a.at = r == 0 ? t.count + 1 : r;
    if (r == 0) return;
    if (landedCount[area_] < kLanded) landed[area_][landedCount[area_]++] = r;
    if (r < givenBack[area_]) strayed[area_] = true;
    // The search tests the record the index names by the condition.
    if (!keyTest()) throw Bail{};
    a.found = true;
  }
  bool FOUND() {
    steps_ += steps::kFOUND;
    return areas_[area_].found;
  }
  void DBSKIP() {
    steps_ += steps::kSkip;
    if (area_ != kCore) ++areas_[area_].at;  // core is moved by the procedure's own thread
  }
  bool sameKey() {
    const bool same = keyTest();
    steps_ += steps::kJump;
    if (!same) return false;
    steps_ += steps::kEOF;
    return !eof();
  }
  void valueLine(size_t line, bool further) {
    const PublicationLine& l = kPublicationLines[line];
    steps_ += steps::valueLine(l);
    const FastField& f = plan_.fields[line];
    const uint8_t* record = current();
    std::string_view value;
    if (f.character) {
      value = bytes(record, f.offset, f.length);
    } else if (!plan_.tables[area_].table->memoTextInPlace(f.number, record, value)) {
      throw Bail{};
    }
    // The line must stay shorter than the longest text (only a memo could
    // make it longer; a character field holds 65,535 bytes at most).
    const std::string_view tag = further ? l.further : l.tag;
    if (value.size() >= kMaxTextLength - 16 && uint64_t{tag.size()} +
                                                       withoutTrailingBlanks(value).size() +
                                                       std::string_view(l.suffix).size() >=
                                                   kMaxTextLength)
      throw Bail{};
    if (lines_) {
      putLine(tag, withoutTrailingBlanks(value), l.suffix);
      return;
    }
    switch (l.kind) {
      case LineKind::Author:
        authors_.push_back(value);
        break;
      case LineKind::Address:
        addresses_.push_back(ExportAddress{value, 0.0});
        break;
      case LineKind::Reprint:
        addresses_.push_back(ExportAddress{value, static_cast<double>(kAddressChoice.below)});
        break;
      case LineKind::Reference:
        references_.push_back(value);
        break;
      case LineKind::Text:
      case LineKind::Number:
        pub_.*l.value = value;
        break;
    }
  }
  // CSNR < 999
  bool belowReprint() {
    steps_ += steps::kBelowReprint;
    number(plan_.csnr);
    return truthOf(lessThan(value_, reprint_, noErrors_));
  }
  // QOUT(tag + TRIM(STR(field)))
  void numberLine(size_t line) {
    steps_ += steps::kNumberLine;
    const FastField& f = plan_.fields[line];
    number(f);
    number_ = renderNumber(value_);
    if (lines_) {
      putLine(kPublicationLines[line].tag, withoutTrailingBlanks(number_));
      return;
    }
    // The export form writes no line for a number never entered.
    pub_.*kPublicationLines[line].value =
        plan_.tables[area_].table->blankNumber(f.number, current())
            ? std::string_view()
            : withoutTrailingBlanks(number_);
  }

 private:
  struct Bail {};
  struct Area {
    uint32_t at = 0;  // past count: the phantom record
    bool found = false;
    // The key as NR holds it here, padded with blanks to its width; keyFits
    // false when the key is longer than NR.
    std::string key;
    bool keyFits = false;
  };
  static std::string_view bytes(const uint8_t* record, uint32_t offset, uint32_t length) {
    return {reinterpret_cast<const char*>(record) + offset, length};
  }
  static void prefetch(const char* p, bool nearest) {
#if defined(__GNUC__)
    if (nearest)
      __builtin_prefetch(p, 0, 3);
    else
      __builtin_prefetch(p, 0, 1);
#else
    (void)p, (void)nearest;
#endif
  }
  // The exact form: one line the statements write, CR LF and the pieces.
  void putLine(std::string_view a, std::string_view b = {}, std::string_view c = {}) {
    if (!lines_) return;
    char* p = lines_->room(2 + a.size() + b.size() + c.size());
    *p++ = '\r';
    *p++ = '\n';
    for (std::string_view piece : {a, b, c}) {
      if (!piece.empty()) std::memcpy(p, piece.data(), piece.size());
      p += piece.size();
    }
    lines_->setEnd(p);
    ends_->push_back(static_cast<uint32_t>(lines_->size() - linesStart_));
  }
  // The key of core record r: NR without its trailing blanks.
  std::string_view keyOf(uint32_t r) const {
    const FastTable& t = plan_.tables[kCore];
    return withoutTrailingBlanks(bytes(t.record(r), t.nrOffset, t.nrLength));
  }
  bool eof() const { return area_ != kCore && areas_[area_].at > plan_.tables[area_].count; }
  const uint8_t* current() const {
    const FastTable& t = plan_.tables[area_];
    return t.record(area_ == kCore ? core_ : areas_[area_].at);
  }
  // TRIM(NR) == VNR in the current area. The trimmed field is the key
  // exactly when the field is the key and blanks.
  bool keyTest() {
    steps_ += steps::kKeyTest;
    if (eof()) return key_.empty();
    const Area& a = areas_[area_];
    const FastTable& t = plan_.tables[area_];
    return a.keyFits && sameBytes(current() + t.nrOffset, a.key.data(), t.nrLength);
  }
  // The number in field f of the current record, into value_.
  void number(const FastField& f) {
    if (!plan_.tables[area_].table->decodeInPlace(f.number, current(), value_) ||
        !value_.isNumber())
      throw Bail{};
  }

  const FastPlan& plan_;
  // What loading ahead found for the records it reached, by record number
  // modulo kAhead (more than the records loaded ahead at once): the key's
  // hash, and once found the record each search lands on (0: none).
  static constexpr uint32_t kAhead = 32;
  struct Ahead {
    uint32_t record = 0;
    uint32_t hash = 0;
    bool found = false;
    uint32_t at[kCr + 1] = {};
  };
  Ahead ahead_[kAhead];
  // The exact form's lines, while a publication is made.
  ByteBuffer* lines_ = nullptr;
  std::vector<uint32_t>* ends_ = nullptr;
  size_t linesStart_ = 0;
  uint64_t steps_ = 0;
  uint16_t area_ = kCore;
  uint32_t core_ = 0;
  std::string_view key_;
  Area areas_[kCr + 1];
  Value value_;
  const Value reprint_ = Value::number(kAddressChoice.below, 3);
  NoErrors noErrors_;
  std::string number_;
  ExportPublication pub_;
  std::vector<std::string_view> authors_, references_;
  std::vector<ExportAddress> addresses_;
};

// How far ahead the fast pass loads (see FastPass::loadSlots): far enough
// that a load from memory is done by the time the record is made.
constexpr uint64_t kSlotsAhead = 16, kRunsAhead = 8, kMemosAhead = 4;
// The bytes of a table given back at a time, at least; at the end, at most.
constexpr uint64_t kReleaseBytes = 4u << 20;
constexpr size_t kFinalPieceBytes = 64u << 20;
// The bytes behind after which all of them are given back again.
constexpr uint64_t kSweepBytes = 64u << 20;
// The bytes of a run loaded ahead, at most.
constexpr size_t kRunBytesAhead = 4096;
// The records of a run whose memos are loaded ahead, at most.
constexpr uint64_t kRunRecordsAhead = 16;

}  // namespace

std::unique_ptr<FastPlan> makeFastPlan(WorkAreas& areas, const Settings& settings,
                                       const ExportForm* form) {
  if (!areas.keyIndexesUsed() || settings.logical(kDeleted) || areas.currentNumber() != kCore)
    return nullptr;
  auto plan = std::make_unique<FastPlan>();
  plan->form = form;
  DbfTable* tables[kCr + 1] = {};
  for (uint16_t n = kCore; n <= kCr; ++n) {
    WorkArea* wa = areas.area(n);
    if (!wa || !wa->table || wa->filter || wa->table->shared()) return nullptr;
    DbfTable& t = *wa->table;
    tables[n] = &t;
    FastTable& f = plan->tables[n];
    f.table = &t;
    const int nr = t.fieldIndex(kKeyField);
    if (nr == 0 || t.fieldInfo(nr).type != 'C') return nullptr;
    f.nrOffset = t.fieldInfo(nr).offset;
    f.nrLength = t.fieldInfo(nr).length;
    f.count = t.recordCount();
    f.length = t.recordLength();
    // Mapped now, a table stays mapped while it is open.
    if (!t.prepareInPlace()) return nullptr;
    f.base = t.recordInPlace(1);
    if (n == kCore) continue;
    if (!keyFieldCannotFail(t.fieldInfo(nr)) || t.fieldIndex(kKeyVariable) != 0) return nullptr;
    auto it = wa->keyIndexes.find(nr);
    if (it == wa->keyIndexes.end() || !it->second) return nullptr;
    f.index = it->second.get();
    // What a search's run typically reads: the records of a key and the one
    // after them that ends the run.
    const uint64_t keys = std::max<uint64_t>(1, f.index->size());
    const uint64_t perKey = (uint64_t{f.count} + keys - 1) / keys;
    f.runBytes =
        static_cast<size_t>(std::clamp<uint64_t>((perKey + 1) * f.length, 64, kRunBytesAhead));
    f.runRecords = static_cast<uint32_t>(std::min<uint64_t>(perKey + 1, kRunRecordsAhead));
  }
  // The fields, in the area each line reads them in: texts in character or
  // memo fields, numbers in fields that decode from the record alone.
  auto field = [&](uint16_t area, const char* name, bool text, FastField& out) {
    const DbfTable& t = *tables[area];
    out.number = t.fieldIndex(name);
    if (out.number == 0) return false;
    const FieldInfo& info = t.fieldInfo(out.number);
    if (!info.kind) return false;
    out.offset = info.offset;
    out.length = info.length;
    out.character = info.type == 'C';
    return text ? out.character || info.kind->memo : !info.kind->memo;
  };
  for (size_t i = 0; i < kLines; ++i) {
    const PublicationLine& l = kPublicationLines[i];
    if (!field(l.area, l.field, l.kind != LineKind::Number, plan->fields[i])) return nullptr;
    const FastField& f = plan->fields[i];
    FastTable& t = plan->tables[l.area];
    if (l.area == kCore || f.character || l.kind == LineKind::Number) continue;
    for (int& m : t.memoFields) {
      if (m == f.number) break;
      if (m == 0) {
        m = f.number;
        break;
      }
    }
  }
  if (!field(kCs, kAddressChoice.field, false, plan->csnr)) return nullptr;
  return plan;
}

bool detailsFollowCore(WorkAreas& areas, uint16_t area) {
  WorkArea* core = areas.area(kCore);
  WorkArea* detail = areas.area(area);
  if (!core || !core->table || !detail || !detail->table) return false;
  DbfTable& c = *core->table;
  DbfTable& d = *detail->table;
  const int cn = c.fieldIndex(kKeyField), dn = d.fieldIndex(kKeyField);
  if (cn == 0 || dn == 0 || c.fieldInfo(cn).type != 'C' || d.fieldInfo(dn).type != 'C')
    return false;
  auto keyOf = [](DbfTable& t, int n, uint32_t r, std::string_view& key) {
    const uint8_t* record = t.recordInPlace(r);
    if (!record) return false;
    const FieldInfo& f = t.fieldInfo(n);
    key = withoutTrailingBlanks(
        std::string_view(reinterpret_cast<const char*>(record) + f.offset, f.length));
    return true;
  };
  // The keys of core's first records, and the first distinct keys of the
  // detail table: in core's order, most of the latter are among the former,
  // in the same order; in any other order next to none are.
  constexpr uint32_t kCoreKeys = 64, kDetailKeys = 16, kDetailRecords = 4096;
  std::vector<std::string_view> first;
  for (uint32_t r = 1; r <= std::min(c.recordCount(), kCoreKeys); ++r) {
    std::string_view key;
    if (!keyOf(c, cn, r, key)) return false;
    first.push_back(key);
  }
  size_t matched = 0, seen = 0, at = 0;
  std::string_view previous;
  for (uint32_t r = 1; r <= std::min(d.recordCount(), kDetailRecords) && seen < kDetailKeys; ++r) {
    std::string_view key;
    if (!keyOf(d, dn, r, key)) return false;
    if (r > 1 && key == previous) continue;
    previous = key;
    ++seen;
    for (size_t i = at; i < first.size(); ++i) {
      if (first[i] != key) continue;
      ++matched;
      at = i + 1;
      break;
    }
  }
  return seen > 0 && matched * 4 >= seen * 3;
}

FastPool::FastPool(std::unique_ptr<FastPlan> plan, uint32_t first, uint32_t last, unsigned threads)
    : plan_(std::move(plan)), first_(first), last_(last) {
  chunks_ = (uint64_t{last} - first) / kChunk + 1;
  for (Slot& s : slots_) s.ready = UINT64_MAX;
  for (uint32_t& r : released_) r = 1;
  for (uint32_t& r : swept_) r = 1;
  try {
    for (uint16_t n : {kAu, kCs, kCr}) {
      const FastTable& t = plan_->tables[n];
      const uint32_t per = static_cast<uint32_t>(std::max<size_t>(1, kFinalPieceBytes / t.length));
      for (uint32_t from = 1; from <= t.count; from += per)
        finalPieces_.push_back({n, from, std::min(t.count, from + (per - 1))});
      finalPieces_.push_back({n, 0, 0});
    }
  } catch (const std::exception&) {
    finalPieces_.clear();  // closing gives them back
  }
  // Room for every thread first: a vector that grew while threads run would
  // destroy a joinable one if its allocation failed.
  try {
    threads_.reserve(threads);
  } catch (const std::exception&) {
    return;
  }
  for (unsigned i = 0; i < threads; ++i) {
    try {
      threads_.push_back(startQuietThread([this] { work(); }));
    } catch (const std::exception&) {
      break;
    }
  }
}

FastPool::~FastPool() {
  std::unique_lock<std::mutex> lock(mutex_);
  stop_ = true;
  more_.notify_all();
  // The pieces left are given back by every thread, this one too.
  while (releaseFinalPiece(lock)) {
  }
  lock.unlock();
  for (std::thread& t : threads_) t.join();
}

bool FastPool::releaseFinalPiece(std::unique_lock<std::mutex>& lock) {
  if (next_ != chunks_ || finalNext_ >= finalPieces_.size()) return false;
  const Piece p = finalPieces_[finalNext_++];
  lock.unlock();
  const DbfTable& t = *plan_->tables[p.area].table;
  if (p.from == 0)
    t.releaseMemo();
  else
    t.releaseRecords(p.from, p.to);
  lock.lock();
  return true;
}

const FastPool::Result* FastPool::result(uint32_t r, std::string_view& body, std::string_view& id) {
  // The chunks behind the one read are made again for later records: an
  // earlier record's may be gone.
  assert(r >= lastAsked_);
  lastAsked_ = r;
  if (r < first_ || r > last_) return nullptr;
  const uint64_t chunk = (r - first_) / kChunk;
  Slot& s = slots_[chunk % kWindow];
  if (chunk != reading_ || !readable_) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (chunk != reading_) {
      // One more slot to make a chunk in. A thread that is making a chunk
      // takes it when it is done, and wakes another while slots are free
      // (work()). So this thread, for which a wake-up costs more than
      // anything else it does for a chunk, wakes one only when every thread
      // sleeps, or when fewer than half the window's chunks are begun ahead
      // of the one it reads (the one it is about to wait for, at worst).
      reading_ = chunk;
      if (idle_ > 0 && (idle_ == threads_.size() || next_ < chunk + kWindow / 2))
        more_.notify_one();
    }
    made_.wait(lock, [&] { return s.ready == chunk; });
    readable_ = true;
  }
  const Result& res = s.results[(r - first_) % kChunk];
  const char* bytes = s.bytes.data();
  body = std::string_view(bytes + res.body, res.bodyLength);
  id = std::string_view(bytes + res.id, res.idLength);
  return &res;
}

uint64_t FastPool::loadAhead(uint32_t r, uint32_t ahead) const {
  if (r < first_ || r > last_ || !readable_) return 0;
  const uint32_t at = (r - first_) % kChunk;
  if (at + ahead >= kChunk || uint64_t{r} + ahead > last_) return 0;
  const Result& res = slots_[reading_ % kWindow].results[at + ahead];
  if (!res.made) return 0;
  if (threads_.size() > 1) {
    const std::string_view text = wholeRecord(res);
    for (size_t i = 0; i < text.size(); i += 64) __builtin_prefetch(text.data() + i);
  }
  return res.hash;
}

FastPool::Behind FastPool::takeBehind() {
  Behind b;
  // core: every record before the chunk the procedure reads.
  const uint32_t coreDone = static_cast<uint32_t>(first_ + reading_ * kChunk);
  // A detail table in core's order: the records below those the chunks
  // made from there on have typically begun their reading at (Slot::behind).
  // A table in another order is read anywhere until the end.
  uint32_t behind[kCr + 1];
  for (uint32_t& l : behind) l = UINT32_MAX;
  bool any = false;
  for (const Slot& s : slots_) {
    if (s.ready == UINT64_MAX || s.ready < reading_) continue;
    any = true;
    for (uint16_t n : {kAu, kCs, kCr}) behind[n] = std::min(behind[n], s.behind[n]);
  }
  for (uint16_t n = kCore; n <= kCr; ++n) {
    const FastTable& t = plan_->tables[n];
    uint32_t done = 1;
    if (n == kCore)
      done = coreDone;
    else if (t.inOrder && any)
      done = std::min(behind[n], t.count + 1);
    b.from[n] = b.to[n] = released_[n];
    // A few MiB at a time.
    if (done <= released_[n] || uint64_t{done - released_[n]} * t.length < kReleaseBytes) continue;
    b.to[n] = done;
    released_[n] = done;
    // All of it again after a search that landed behind (FastPass::strayed),
    // and now and then anyway: one that the statements made may have
    // faulted a few pages in behind.
    if (strayed_[n] || uint64_t{done - swept_[n]} * t.length >= kSweepBytes) {
      b.from[n] = 1;
      swept_[n] = done;
      strayed_[n] = false;
    }
  }
  return b;
}

void FastPool::work() {
  FastPass pass(*plan_);
  ByteBuffer id;
  std::unique_lock<std::mutex> lock(mutex_);
  const auto workToDo = [&] {
    return stop_ || (next_ < chunks_ && next_ < reading_ + kWindow) ||
           (next_ == chunks_ && finalNext_ < finalPieces_.size());
  };
  for (;;) {
    ++idle_;
    more_.wait(lock, workToDo);
    --idle_;
    if (idle_ > 0 && next_ == chunks_ && finalNext_ + 1 < finalPieces_.size()) more_.notify_one();
    if (releaseFinalPiece(lock)) continue;
    if (stop_) return;
    const uint64_t chunk = next_++;
    // More to do than this thread takes: a thread that sleeps takes the next.
    if (idle_ > 0 && workToDo()) more_.notify_one();
    Slot& s = slots_[chunk % kWindow];
    const Behind behind = takeBehind();
    for (uint16_t n : {kAu, kCs, kCr}) pass.givenBack[n] = released_[n];
    lock.unlock();
    for (uint16_t n = kCore; n <= kCr; ++n)
      if (behind.to[n] > behind.from[n])
        plan_->tables[n].table->releaseRecords(behind.from[n], behind.to[n] - 1);
    pass.resetLanded();
    s.bytes.clear();
    s.bytes.reserve(kChunkBytes);
    s.lineEnds.clear();
    s.results.assign(kChunk, Result{});
    const uint64_t from = first_ + chunk * kChunk;
    const uint64_t to = std::min<uint64_t>(uint64_t{last_} + 1, from + kChunk);
    // Loading ahead: key index slots kSlotsAhead records ahead, the runs
    // they name kRunsAhead records ahead (within the chunk).
    for (uint64_t r = from; r < std::min(to, from + kSlotsAhead); ++r)
      pass.loadSlots(static_cast<uint32_t>(r));
    for (uint64_t r = from; r < to; ++r) {
      if (r + kSlotsAhead < to) pass.loadSlots(static_cast<uint32_t>(r + kSlotsAhead));
      if (r + kRunsAhead < to) pass.loadRuns(static_cast<uint32_t>(r + kRunsAhead));
      if (r + kMemosAhead < to) pass.loadMemos(static_cast<uint32_t>(r + kMemosAhead));
      Result& res = s.results[r - from];
      const size_t start = s.bytes.size();
      res.firstLine = static_cast<uint32_t>(s.lineEnds.size());
      try {
        if (plan_->form) s.bytes.append("\r\n");
        res.body = s.bytes.size();
        res.made = pass.run(static_cast<uint32_t>(r), s.bytes, s.lineEnds, res.steps, id, res.hash);
        if (res.made) {
          res.bodyLength = s.bytes.size() - res.body;
          res.lineCount = static_cast<uint32_t>(s.lineEnds.size() - res.firstLine);
          if (plan_->form) {
            s.bytes.append("\r\nUT ");
            res.id = s.bytes.size();
            res.idLength = id.size();
            s.bytes.append(id.view());
            s.bytes.append("\r\nER");
          }
        }
      } catch (const std::exception&) {
        // Out of memory, say: the statements make it, and report what they meet.
        res.made = false;
      }
      if (!res.made) {
        // Nothing of it stays between the records made.
        s.bytes.setEnd(s.bytes.data() + start);
        s.lineEnds.resize(res.firstLine);
      }
    }
    lock.lock();
    s.ready = chunk;
    for (uint16_t n : {kAu, kCs, kCr}) {
      s.behind[n] = pass.behind(n);
      if (pass.strayed[n]) strayed_[n] = true;
    }
    made_.notify_one();  // the procedure is the one that waits
  }
}

}  // namespace vorlix::procedure

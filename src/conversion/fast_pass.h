// The export form's fast pass: the statements of a publication made on the
// tables' bytes as they stand in their mappings, with their steps counted,
// ahead of the procedure on threads of their own (FastPool), where they
// provably raise nothing (FastPlan). Used by vorlix.cc alone, which keeps a
// publication of the fast pass only when its steps end before the next poll.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "conversion/export/export_output.h"
#include "conversion/publication.h"
#include "dbf/read_ahead.h"
#include "platform/quiet_thread.h"
#include "runtime/core/file_names.h"
#include "runtime/core/text_ops.h"
#include "runtime/data/keyed_search.h"
#include "runtime/data/work_areas.h"
#include "runtime/set.h"

namespace vorlix::procedure {

// The fast pass ----------------------------------------------------------------
//
// What it reads, fixed while it runs (FastPlan): the four tables in their
// mappings, the fields of the procedure in them and the key indexes of au, cs
// and cr. It is made only where the statements take the road the fast pass
// takes and raise nothing on it for any record they can read:
// - the four tables open, held exclusively, without filter, DELETED off (so
//   DBSKIP moves by one record and a search is answered by the key index, the
//   same record that reading the table would give);
// - NR a character field in all four and no field VNR in au, cs and cr (the
//   search condition is then TRIM(NR) == VNR on the stored bytes); the key
//   index of NR of au, cs and cr built;
// - every field of the procedure there, in the area the procedure reads it:
//   the texts character fields or memo fields, CSNR and TC of a kind that
//   decodes from the record alone;
// - every table (and memo file) mapped; the export file open.
// Per publication the fast pass gives up (the statements then make it) where
// a memo is not a plain text it can read in place, CSNR or TC is not a
// number, the index names a record whose key differs, or a page of a mapping
// was found cut short while it read.
//
// Steps: each statement of the fast pass counts the steps its statement form
// (Vorlix) makes, written beside it.
struct FastTable {
  const DbfTable* table = nullptr;
  const uint8_t* base = nullptr;  // record 1 in the mapping
  size_t length = 0;              // of a record
  uint32_t count = 0;
  uint32_t nrOffset = 0, nrLength = 0;
  const KeyIndex* index = nullptr;  // au, cs, cr: the index of NR
  const uint8_t* record(uint32_t n) const { return base + size_t{n - 1} * length; }
};
struct FastField {
  int number = 0;
  uint32_t offset = 0, length = 0;
  bool character = false;  // else a memo field (texts) or a number field
};
struct FastPlan {
  FastTable tables[5];
  FastField fields[kLines];  // the field each line reads, in its area
  FastField csnr;
  const ExportForm* form = nullptr;
};

// An ErrorLauncher for operations that raise nothing on the values given.
class NoErrors : public ErrorLauncher {
 public:
  Answer launch(ErrorRecord&) override { return Answer::Break; }
  Value launchSubstitute(ErrorRecord&) override { return Value(); }
  bool ending() const override { return true; }
};

// The member of ExportPublication that a line of a core field fills, by Line.
using Pub = ExportPublication;
constexpr std::string_view Pub::*kFieldOf[kLines] = {
    nullptr,  &Pub::ti, &Pub::so, &Pub::la, &Pub::dt, nullptr,  nullptr,
    nullptr,  &Pub::tc, &Pub::pu, &Pub::sn, &Pub::j9, &Pub::pd, &Pub::py,
    &Pub::vl, &Pub::is, &Pub::bp, &Pub::ep, &Pub::pg};

class FastPass {
 public:
  explicit FastPass(const FastPlan& plan) : plan_(plan) {}

  // The publication of core record r: true with its steps, its lines from PT
  // J to PG appended to `out`, and its UT text (before it is made unique) in
  // `id` with its hash; false when the statements must make it (nothing is
  // appended then).
  bool run(uint32_t r, ByteBuffer& out, uint64_t& steps, ByteBuffer& id, uint64_t& hash) {
    steps_ = 0;
    area_ = 1;
    core_ = r;
    authors_.clear();
    addresses_.clear();
    references_.clear();
    pub_ = ExportPublication{};
    const uint64_t breaks = mappedReadBreaks();
    try {
      if (!publication(*this)) return false;
    } catch (const Bail&) {
      return false;
    }
    // Bytes read from a page found cut short meanwhile may be zeros.
    if (mappedReadBreaks() != breaks) return false;
    pub_.key = key_;
    pub_.authors = authors_;
    pub_.addresses = addresses_;
    pub_.references = references_;
    pub_.recordNumber = r;
    plan_.form->appendBody(pub_, out);
    plan_.form->makeId(key_, r, id);
    hash = plan_.form->idHash(id.view());
    steps = steps_;
    return true;
  }

  // The statements, as publication() makes them.
  void at(int) { ++steps_; }
  bool EOF_() {
    steps_ += 2;   // EOF, the call
    return false;  // core stands on record r
  }
  void assignKey() {
    steps_ += 4;  // NR, TRIM (2), the assignment
    const FastTable& t = plan_.tables[1];
    key_ = withoutTrailingBlanks(bytes(t.record(core_), t.nrOffset, t.nrLength));
    for (int n = 2; n <= 4; ++n) {
      Area& a = areas_[n];
      const FastTable& d = plan_.tables[n];
      a.keyFits = key_.size() <= d.nrLength;
      if (!a.keyFits) continue;
      a.key.assign(key_);
      a.key.resize(d.nrLength, ' ');
    }
  }
  void expectSearches() {}
  void QOUT() { steps_ += 2; }      // QOUT, the call
  void QOUT_PTJ() { steps_ += 3; }  // the constant, QOUT, the call
  void QOUT_ER() { steps_ += 3; }
  void DBSELECTAREA(int n) {
    steps_ += 3;  // the constant, DBSELECTAREA, the call
    area_ = n;
  }
  void DBLOCATE(int) {
    steps_ += 7;  // the condition, three NILs, .F., __DBLOCATE, the call
    Area& a = areas_[area_];
    const FastTable& t = plan_.tables[area_];
    a.found = false;
    const uint32_t r = t.index->find(key_);
    a.at = r == 0 ? t.count + 1 : r;
    if (r == 0) return;
    // The search tests the record the index names by the condition.
    if (!keyTest()) throw Bail{};
    a.found = true;
  }
  bool FOUND() {
    steps_ += 2;  // FOUND, the call
    return areas_[area_].found;
  }
  void DBSKIP() {
    steps_ += 3;                         // 1, DBSKIP, the call
    if (area_ != 1) ++areas_[area_].at;  // core is moved by the procedure's own thread
  }
  bool sameKey() {
    const bool same = keyTest();
    steps_ += 1;  // the jump
    if (!same) return false;
    steps_ += 2;  // EOF, the call
    return !eof();
  }
  void fieldLine(Line kind, std::string_view tag, std::string_view suffix = {}) {
    // The tag, the name, TRIM (2), +, (the suffix, +,) QOUT (2).
    steps_ += suffix.empty() ? 7 : 9;
    const FastField& f = plan_.fields[static_cast<size_t>(kind)];
    const uint8_t* record = current();
    std::string_view value;
    if (f.character) {
      value = bytes(record, f.offset, f.length);
    } else if (!plan_.tables[area_].table->memoTextInPlace(f.number, record, value)) {
      throw Bail{};
    }
    // The line must stay shorter than the longest text (only a memo could
    // make it longer; a character field holds 65,535 bytes at most).
    if (value.size() >= kMaxTextLength - 16 &&
        uint64_t{tag.size()} + withoutTrailingBlanks(value).size() + suffix.size() >=
            kMaxTextLength)
      throw Bail{};
    if (kind == Line::Author) {
      authors_.push_back(value);
    } else if (kind == Line::Address || kind == Line::Reprint) {
      addresses_.push_back(ExportAddress{value, kind == Line::Reprint ? 999.0 : 0.0});
    } else if (kind == Line::Reference) {
      references_.push_back(value);
    } else {
      pub_.*kFieldOf[static_cast<size_t>(kind)] = value;
    }
  }
  void addressLine(Line kind, std::string_view tag) { fieldLine(kind, tag, "."); }
  // CSNR < 999
  bool belowReprint() {
    steps_ += 4;  // CSNR, 999, <, the jump
    number(plan_.csnr);
    return truthOf(lessThan(value_, reprint_, noErrors_));
  }
  // QOUT("TC " + TRIM(STR(TC)))
  void citationLine() {
    steps_ += 9;  // "TC ", TC, STR (2), TRIM (2), +, QOUT (2)
    number(plan_.fields[static_cast<size_t>(Line::TC)]);
    tc_ = renderNumber(value_);
    pub_.tc = withoutTrailingBlanks(tc_);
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
  bool eof() const { return area_ != 1 && areas_[area_].at > plan_.tables[area_].count; }
  const uint8_t* current() const {
    const FastTable& t = plan_.tables[area_];
    return t.record(area_ == 1 ? core_ : areas_[area_].at);
  }
  // TRIM(NR) == VNR in the current area: 5 steps (NR, TRIM (2), VNR, ==). The
  // trimmed field is the key exactly when the field is the key and blanks.
  bool keyTest() {
    steps_ += 5;
    if (eof()) return key_.empty();
    const Area& a = areas_[area_];
    const FastTable& t = plan_.tables[area_];
    return a.keyFits && std::memcmp(current() + t.nrOffset, a.key.data(), t.nrLength) == 0;
  }
  // The number in field f of the current record, into value_.
  void number(const FastField& f) {
    if (!plan_.tables[area_].table->decodeInPlace(f.number, current(), value_) ||
        !value_.isNumber())
      throw Bail{};
  }

  const FastPlan& plan_;
  uint64_t steps_ = 0;
  int area_ = 1;
  uint32_t core_ = 0;
  std::string_view key_;
  Area areas_[5];
  Value value_;
  const Value reprint_ = Value::number(int64_t{999}, 3);
  NoErrors noErrors_;
  std::string tc_;
  ExportPublication pub_;
  std::vector<std::string_view> authors_, references_;
  std::vector<ExportAddress> addresses_;
};

// The publications of the fast pass, made ahead of the procedure by threads
// of their own in chunks of consecutive core records, at most kWindow chunks
// ahead of the one the procedure reads; the procedure takes them in order.
class FastPool {
 public:
  static constexpr uint32_t kChunk = 256;
  static constexpr size_t kWindow = 32;
  // Room a chunk's bytes start with: about what 256 publications take.
  static constexpr size_t kChunkBytes = 512 * 1024;

  struct Result {
    bool made = false;
    uint64_t steps = 0;
    size_t body = 0, bodyLength = 0;  // in the chunk's bytes
    size_t id = 0, idLength = 0;
    uint64_t hash = 0;
  };

  // Publications of core records first to last (inclusive).
  FastPool(std::unique_ptr<FastPlan> plan, uint32_t first, uint32_t last, unsigned threads)
      : plan_(std::move(plan)), first_(first), last_(last) {
    chunks_ = (uint64_t{last} - first) / kChunk + 1;
    for (Slot& s : slots_) s.ready = UINT64_MAX;
    // As many threads as the system gives, up to `threads`.
    for (unsigned i = 0; i < threads; ++i) {
      try {
        threads_.push_back(startQuietThread([this] { work(); }));
      } catch (const std::exception&) {
        break;
      }
    }
  }
  // False when no thread could be started: the pool makes nothing.
  bool working() const { return !threads_.empty(); }
  ~FastPool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    more_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  // The publication of core record r (waiting for it), nullptr when r lies
  // outside the pool's records. Its bytes stay until the procedure asks for
  // a record of a later chunk.
  const Result* result(uint32_t r, std::string_view& body, std::string_view& id) {
    if (r < first_ || r > last_) return nullptr;
    const uint64_t chunk = (r - first_) / kChunk;
    Slot& s = slots_[chunk % kWindow];
    if (chunk != reading_ || !readable_) {
      std::unique_lock<std::mutex> lock(mutex_);
      if (chunk != reading_) {
        reading_ = chunk;
        more_.notify_all();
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
  // The UT hash of a later record of the chunk that record r lies in, when
  // there is one that is made: for prefetching. 0 otherwise.
  uint64_t hashAhead(uint32_t r, uint32_t ahead) const {
    if (r < first_ || r > last_ || !readable_) return 0;
    const uint32_t at = (r - first_) % kChunk;
    if (at + ahead >= kChunk || uint64_t{r} + ahead > last_) return 0;
    const Result& res = slots_[reading_ % kWindow].results[at + ahead];
    return res.made ? res.hash : 0;
  }

 private:
  struct Slot {
    uint64_t ready;  // the chunk whose results it holds (UINT64_MAX: none)
    std::vector<Result> results;
    ByteBuffer bytes;
  };

  void work() {
    FastPass pass(*plan_);
    ByteBuffer id;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      more_.wait(lock, [&] { return stop_ || (next_ < chunks_ && next_ < reading_ + kWindow); });
      if (stop_) return;
      const uint64_t chunk = next_++;
      Slot& s = slots_[chunk % kWindow];
      lock.unlock();
      s.bytes.clear();
      s.bytes.reserve(kChunkBytes);
      s.results.assign(kChunk, Result{});
      const uint64_t from = first_ + chunk * kChunk;
      const uint64_t to = std::min<uint64_t>(uint64_t{last_} + 1, from + kChunk);
      for (uint64_t r = from; r < to; ++r) {
        Result& res = s.results[r - from];
        res.body = s.bytes.size();
        try {
          res.made = pass.run(static_cast<uint32_t>(r), s.bytes, res.steps, id, res.hash);
        } catch (const std::exception&) {
          // Out of memory, say: the statements make it, and report what they meet.
          res.made = false;
          s.bytes.setEnd(s.bytes.data() + res.body);
        }
        if (!res.made) continue;
        res.bodyLength = s.bytes.size() - res.body;
        res.id = s.bytes.size();
        res.idLength = id.size();
        s.bytes.append(id.view());
      }
      lock.lock();
      s.ready = chunk;
      made_.notify_all();
    }
  }

  std::unique_ptr<FastPlan> plan_;
  const uint32_t first_, last_;
  uint64_t chunks_ = 0;
  Slot slots_[kWindow];
  std::mutex mutex_;
  std::condition_variable more_;  // for the threads: a chunk may be made
  std::condition_variable made_;  // for the procedure: a chunk is made
  uint64_t next_ = 0;             // the next chunk to make
  uint64_t reading_ = 0;          // the chunk the procedure reads
  bool readable_ = false;         // the procedure has seen reading_ made
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

// Threads of the fast pass, at most.
constexpr unsigned kFastThreads = 8;

}  // namespace vorlix::procedure

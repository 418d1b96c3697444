// The export form's fast pass: the statements of a publication made on the
// tables' bytes as they stand in their mappings, with their steps counted,
// ahead of the procedure on threads of their own (FastPool), where they
// provably raise nothing (FastPlan). Used by vorlix.cc alone, which keeps a
// publication of the fast pass only when its steps end before the next poll.
//
// What it reads, fixed while it runs (FastPlan): the four tables in their
// mappings, the fields of the lines (kPublicationLines) in them and the key
// indexes of au, cs and cr. makeFastPlan makes one only where the statements
// take the road the fast pass takes and raise nothing on it for any record
// they can read:
// - the four tables open, held exclusively, without filter, DELETED off (so
//   DBSKIP moves by one record and a search is answered by the key index, the
//   same record that reading the table would give), core the current area;
// - NR a character field in all four and no field VNR in au, cs and cr (the
//   search condition is then TRIM(NR) == VNR on the stored bytes); the key
//   index of NR of au, cs and cr built;
// - every field of the lines there, in the area the line reads it: the texts
//   character fields or memo fields, CSNR and TC of a kind that decodes from
//   the record alone;
// - every table (and memo file) mapped; the export file open.
// Per publication the fast pass gives up (the statements then make it) where
// a memo is not a plain text it can read in place, CSNR or TC is not a
// number, the index names a record whose key differs, a line would reach the
// longest text, or a page of a mapping was found cut short while it read.
//
// Steps: each statement of the fast pass counts the steps of its statement
// form, by the numbers of publication.h's `steps`, which the statements make.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "base/byte_buffer.h"
#include "conversion/export/export_form.h"
#include "conversion/lines/publication_lines.h"
#include "dbf/dbf_table.h"
#include "dbf/key_index.h"
#include "runtime/core/settings.h"
#include "runtime/data/work_areas.h"

namespace vorlix::procedure {

struct FastTable {
  const DbfTable* table = nullptr;
  const uint8_t* base = nullptr;  // record 1 in the mapping
  size_t length = 0;              // of a record
  uint32_t count = 0;
  uint32_t nrOffset = 0, nrLength = 0;
  const KeyIndex* index = nullptr;  // au, cs, cr: the index of NR
  size_t runBytes = 0;              // of a run, loaded ahead
  uint32_t runRecords = 0;          // of a run, typically (with the one after it)
  bool inOrder = false;             // a detail table in core's order (detailsFollowCore)
  // The memo fields the lines read in this table, whose memos are loaded
  // ahead too (0: none).
  int memoFields[2] = {};
  const uint8_t* record(uint32_t n) const { return base + size_t{n - 1} * length; }
};
struct FastField {
  int number = 0;
  uint32_t offset = 0, length = 0;
  bool character = false;  // else a memo field (texts) or a number field
};
struct FastPlan {
  FastTable tables[kCr + 1];  // by work area
  FastField fields[kLines];   // the field each line reads, in its area
  FastField csnr;
  // The export form's records, or nullptr for the exact form's lines.
  const ExportForm* form = nullptr;
};

// The plan for the tables open in `areas` and the export file's form, or
// nullptr where it does not hold (see above). Maps the tables.
std::unique_ptr<FastPlan> makeFastPlan(WorkAreas& areas, const Settings& settings,
                                       const ExportForm* form);

// Whether the detail table in `area` keeps the records of core's keys in
// the order of core (as tables exported together usually do), judged from
// the first keys of both tables: its runs are then read front to back, and
// its pages can be given back as the key index is built and behind the pass.
// Reads a few pages of each; false where it cannot tell.
bool detailsFollowCore(WorkAreas& areas, uint16_t area);

// Threads of the fast pass, at most.
constexpr unsigned kFastThreads = 8;

// The publications of the fast pass, made ahead of the procedure by threads
// of their own in chunks of consecutive core records, at most kWindow chunks
// ahead of the one the procedure reads; the procedure takes them in order.
//
// The pages of the tables' mappings the procedure is done with are given
// back (DbfTable::releaseRecords) by the threads as they go, a few MiB at a
// time: the records of core behind the chunk the procedure reads, and of a
// detail table in core's order (FastTable::inOrder) those below where the
// searches of the chunks from there on typically begin; after a search that
// landed below that (a publication's second copy), the next release gives
// back all of the table's records behind again. A table in any other order
// stays mapped as its searches touch it: they jump back into it until the
// end.
class FastPool {
 public:
  static constexpr uint32_t kChunk = 256;
  static constexpr size_t kWindow = 32;
  // Room a chunk's bytes start with: about what 256 publications take.
  static constexpr size_t kChunkBytes = 512 * 1024;

  // In the export form a made record's bytes in the chunk are its whole
  // text as the file takes it after the record before: CR LF, the body,
  // CR LF "UT " and the id, CR LF "ER" (wholeRecord). The made records of a
  // chunk follow each other there in order, with nothing between them.
  struct Result {
    bool made = false;  // false: the statements make it
    uint64_t steps = 0;
    size_t body = 0, bodyLength = 0;  // in the chunk's bytes
    size_t id = 0, idLength = 0;
    uint64_t hash = 0;
    // The exact form: its lines, where each ends in the body, in the
    // chunk's line ends.
    uint32_t firstLine = 0, lineCount = 0;
  };

  // Publications of core records first to last (inclusive), on as many
  // threads as the system gives, up to `threads`.
  FastPool(std::unique_ptr<FastPlan> plan, uint32_t first, uint32_t last, unsigned threads);
  // Stops and joins the threads.
  ~FastPool();
  FastPool(const FastPool&) = delete;
  FastPool& operator=(const FastPool&) = delete;

  // False when no thread could be started: the pool makes nothing.
  bool working() const { return !threads_.empty(); }

  // The publication of core record r (waiting for it), nullptr when r lies
  // outside the pool's records: its lines from PT J to PG in `body`, its UT
  // text (before it is made unique) in `id`. Record numbers never decrease
  // from one call to the next. The bytes stay until the procedure asks for a
  // record of a later chunk.
  const Result* result(uint32_t r, std::string_view& body, std::string_view& id);
  // The exact form: where line i of result `res` (of the record last asked
  // for) ends in its body.
  uint32_t lineEnd(const Result& res, uint32_t i) const {
    return slots_[reading_ % kWindow].lineEnds[res.firstLine + i];
  }
  // A later record of the chunk that record r lies in, `ahead` records on,
  // when it is made: its UT hash, for prefetching the table of UT texts (0
  // otherwise). Where the pool has more than one thread (and processor),
  // its bytes are asked into this processor's cache too, from that of the
  // processor that made them, so that the procedure's copy of the chunk
  // (ExportOutput::emitMade) finds them near; on one processor that only
  // took longer.
  uint64_t loadAhead(uint32_t r, uint32_t ahead) const;
  // Whether record r lies in the chunk the procedure reads, so that asking
  // for it leaves that chunk's bytes where they are.
  bool reads(uint32_t r) const {
    return readable_ && r >= first_ && r <= last_ && (r - first_) / kChunk == reading_;
  }
  // The bytes of the chunk the procedure reads, and the export form's whole
  // text of a made result of it. The buffer is the procedure's until it asks
  // for a record of a later chunk: it may take the bytes away (swap them for
  // an empty buffer) once it has taken every result of the chunk.
  ByteBuffer& chunkBytes() { return slots_[reading_ % kWindow].bytes; }
  std::string_view wholeRecord(const Result& res) const {
    const char* bytes = slots_[reading_ % kWindow].bytes.data();
    return {bytes + res.body - 2, res.id + res.idLength + 4 - (res.body - 2)};
  }

 private:
  struct Slot {
    uint64_t ready;  // the chunk whose results it holds (UINT64_MAX: none)
    std::vector<Result> results;
    ByteBuffer bytes;
    std::vector<uint32_t> lineEnds;  // the exact form's
    // Each detail table's record below which the chunk typically read nothing.
    uint32_t behind[kCr + 1];
  };

  void work();
  // With the lock held: the records of each table the procedure is done
  // with and not given back yet, [from, to) by work area; marked given back.
  struct Behind {
    uint32_t from[kCr + 1], to[kCr + 1];
  };
  Behind takeBehind();
  // Once every chunk is made: the pages of the tables given back in pieces
  // by the threads that have nothing else to do, so that closing the tables
  // at the end of the run does not do it alone on the procedure's thread.
  struct Piece {
    uint16_t area;
    uint32_t from, to;  // records; 0 and 0 for the memo file
  };
  std::vector<Piece> finalPieces_;
  size_t finalNext_ = 0;
  // Gives back the next piece (the lock released meanwhile); false when
  // there is none to give back now.
  bool releaseFinalPiece(std::unique_lock<std::mutex>& lock);

  std::unique_ptr<FastPlan> plan_;
  const uint32_t first_, last_;
  uint64_t chunks_ = 0;
  Slot slots_[kWindow];
  std::mutex mutex_;
  std::condition_variable more_;  // for the threads: a chunk may be made
  std::condition_variable made_;  // for the procedure: a chunk is made
  uint64_t next_ = 0;             // the next chunk to make
  uint64_t reading_ = 0;          // the chunk the procedure reads
  size_t idle_ = 0;               // threads waiting for a chunk to make
  bool readable_ = false;         // the procedure has seen reading_ made
  uint32_t lastAsked_ = 0;        // the record of the last result()
  uint32_t released_[kCr + 1];    // each table's records given back: 1 to this - 1
  uint32_t swept_[kCr + 1];       // where all of them were last given back again
  bool strayed_[kCr + 1] = {};    // a search landed where they were given back
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace vorlix::procedure

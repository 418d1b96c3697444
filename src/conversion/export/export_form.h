// The records of the export form (the Web of Science plain-text export):
// field values as stored in the tables in, UTF-8 lines out.
//
// Contract, for a file made of appendHeader, appendRecord for every core
// record in record order, and appendEnd:
// - The file is the lines "FN Clarivate Analytics Web of Science", "VR 1.0",
//   the records with one empty line between two records, and "EF", joined by
//   CR LF: no byte-order mark, no line break before the first line or after
//   "EF".
// - A record is "PT J"; AU (the authors); AF (the same lines as AU under
//   their own tag); TI, SO, LA, DT; C1 (addresses with CSNR below 999); RP
//   (the others, each as ",, " and the address); CR (the references); TC; PU,
//   SN, J9, PD, PY, VL, IS, BP, EP, PG; UT; "ER". A tag appears at most once:
//   further lines of a field begin with three blanks.
// - Text: each value's bytes are decoded as its table's texts are read
//   (core for the core fields and the key, au, cs, cr for theirs; see
//   TextEncoding: a code page, UTF-8, or value by value for a table without
//   a mark). After
//   decoding, U+0000 to U+001F other than CR and LF, and U+007F, become blanks;
//   the value is cut at every CR and every LF (CR LF, LF and CR are each one
//   break); each piece loses its trailing blanks (U+0020 only; leading blanks
//   and no-break spaces stay); empty pieces are dropped. The first piece of a
//   field gets the tag and a blank, every further piece of the same value or
//   of the field's next value three blanks.
// - A field whose values give no piece has no line; an empty author, address
//   or reference gives no continuation line.
// - An address gets "." after its last piece unless that piece ends in "."; a
//   reprint address gets ",, " before its first piece. The CSNR test is that
//   of the ISI form: below 999 (a blank CSNR is 0) is C1, anything else RP
//   (NaN included, since it is not below 999).
// - TC is "TC " and the STR text without its leading blanks (ASCII: "TC 12");
//   no line when that text is empty (the channel gives the empty text for a
//   blank TC field).
// - UT is the key decoded as above with CR and LF made blanks as well, so it is
//   one line, without its trailing blanks; an empty result is "#" and the
//   record's number in core ("#4"). When the text has been given to an earlier
//   record of the file, this one gets the text and "-k": k the lowest number
//   from one above the last number that text got (from 2 the first time) that
//   makes a text not given yet. So P1, P1, P1 give P1, P1-2, P1-3, and a key
//   P1-2 after them gives P1-2-2. Every UT of a file is distinct. The state is
//   a hash table of the texts given: time and memory linear in the records,
//   also for keys made to collide (the hash is keyed per run).
// - PT J, UT and ER are always there.
// - Cost: a byte of text is one table lookup, eight bytes of plain ASCII one
//   word; the stored padding of character fields is skipped a word at a time.
//   Appending a record allocates only when the output buffer or the UT table
//   grows (and for the number of a repeated key). The output buffer grows by
//   at most three bytes per byte of the record's values.
// - One ExportForm makes one file: the UT state lives in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/byte_buffer.h"
#include "base/code_pages.h"
#include "conversion/lines/publication_lines.h"

namespace vorlix {

// How the texts of the four tables are read (code page 437 by default).
struct ExportCodePages {
  TextEncoding core = textEncoding(0, kDefaultCodePage);
  TextEncoding au = core, cs = core, cr = core;
};

class UniqueIds;

class ExportForm {
 public:
  explicit ExportForm(const ExportCodePages& codePages = {});
  ~ExportForm();
  ExportForm(const ExportForm&) = delete;
  ExportForm& operator=(const ExportForm&) = delete;

  // "FN ..." CR LF "VR 1.0".
  void appendHeader(ByteBuffer& out);
  // The record's lines, each after CR LF, and the empty line before it when a
  // record came before.
  void appendRecord(const ExportPublication& p, ByteBuffer& out);
  // The same in parts, for records formatted on several threads. On any
  // thread (const), each into a buffer of its own: the record's lines from
  // "PT J" to PG, each after CR LF (appendBody); the UT text of the key as the
  // record would get it were it not given before (makeId), and its hash
  // (idHash). Then, in record order, the whole record from those parts: the
  // empty line before it, the lines, UT (made unique) and ER. prefetchId is a
  // hint that the record with that hash comes soon.
  void appendBody(const ExportPublication& p, ByteBuffer& out) const;
  void makeId(std::string_view key, uint64_t recordNumber, ByteBuffer& id) const;
  uint64_t idHash(std::string_view id) const;
  void prefetchId(uint64_t hash) const;
  void appendRecordWithBody(std::string_view body, std::string_view id, uint64_t hash,
                            ByteBuffer& out);
  // For a record whose whole text (CR LF, the body, CR LF "UT " and the id,
  // CR LF "ER") was made on another thread: true when that text goes to the
  // file as it stands, and the record is then counted and its UT given; false
  // when it does not (the first record, which has no empty line before it, or
  // a UT given before, which takes a suffix) and nothing changed:
  // appendRecordWithBody writes it.
  bool recordAsMade(std::string_view id, uint64_t hash);
  // CR LF "EF".
  void appendEnd(ByteBuffer& out);

  // The UT of a key, as appendRecord gives it (and counts it as given).
  std::string uniqueId(std::string_view key, uint64_t recordNumber);
  // A hint: about this many records are to come, so that the table of UT
  // texts is made at its size once instead of growing.
  void expectRecords(uint64_t records);
  // Has the system give the table of UT texts its memory now (it is given at
  // the first write of each page otherwise), so that a thread with nothing
  // else to do takes that from the one that writes the records. Changes
  // nothing the table holds.
  void makeIdsPresent();

  // How the bytes of one table become text (export_form.cc).
  struct Decoder;

 private:
  void prepareId(std::string_view key, uint64_t recordNumber);
  void appendId(ByteBuffer& out);
  void appendId(std::string_view id, uint64_t hash, ByteBuffer& out);
  void appendLines(const ExportPublication& p, ByteBuffer& out) const;

  // The decoder of each table, by its work area (kCore to kCr).
  // Read by the fast pass's threads while the procedure's thread writes the
  // members after them: those begin on a cache line of their own, so that
  // the writes do not take the line from under every reader.
  std::unique_ptr<Decoder> decoders_[kCr + 1];
  std::unique_ptr<UniqueIds> ids_;
  alignas(64) uint64_t records_ = 0;
  ByteBuffer id_;        // the UT text being made
  uint64_t idHash_ = 0;  // its hash
  std::string scratch_;
};

}  // namespace vorlix

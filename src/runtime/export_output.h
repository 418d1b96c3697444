// The output channel of the export form (--format=wos): where the exact form
// writes a line of the procedure to the console and the alternate file, the
// export form hands the line's value to this channel with what the line is
// (which field, an author, an address or a reprint address, a reference), and
// the channel makes one record of the export form per publication.
//
// Contract:
// - open(name) stands for naming the alternate file (SET ALTFILE): the full
//   name is made as the exact form makes it (".txt" when there is none, the
//   DEFAULT directory), and an ExportFile is begun on it. A failure raises the
//   exact form's create error ("TERM", 20, 2013, "Create error", the full name,
//   the system's code; Retry and Default): Retry begins again, any other answer
//   leaves no file, and the lines of the run then go nowhere. On success the
//   header is written into the file's buffer and ALTFILE holds the full name.
// - close() stands for closing the alternate file: "EF" is appended and the
//   file committed, so it replaces the named file only now. Nothing is done
//   when no file is open.
// - beginRecord, the line calls and endRecord make one publication; its
//   values are copied as they come (record bytes may move as soon as the
//   procedure reads on). A publication begun and not ended (the run stopped in
//   the middle, or the fast pass dropped it) is dropped by the next
//   beginRecord.
// - The values are those the exact form writes after the tag (trimmed texts,
//   an address without its final ".", TC as STR gives it); trailing blanks
//   may be left on, the form drops them. The code page of each table comes
//   from its header's mark, or --codepage for every table.
// - Ended publications are formatted with ExportForm and written by a thread
//   of the channel's own (platform/quiet_thread.h), in their order, while the
//   procedure goes on: they are handed over in batches of about 512 KiB of
//   values, at most kBatches of them at once (the procedure waits for a free
//   one). The thread touches nothing but the batches, the form and the file.
// - A write or the commit that fails raises "TERM", 24, 2016, "Write error"
//   with the full name and the system's code (Retry and Default), on the
//   procedure's thread, at the next hand-over or at close(): Retry goes on
//   where the write stopped, Default gives the file up (the named file stays
//   as it was) and the run goes on without one.
// - The destructor, abandon() and every way out that does not reach close()
//   stop the thread and remove the temporary file; the named file is then as
//   it was before the run. An unwinding (Quit, the cancel key) runs the
//   destructor; the signal and unrecoverable-error paths call
//   removeTemporaryNow() themselves.
// - On a terminal the console shows one progress line instead of the lines
//   (see ProgressLine); elsewhere the channel writes nothing to the console.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/byte_buffer.h"
#include "runtime/export_file.h"
#include "runtime/export_form.h"
#include "runtime/progress_line.h"

namespace vorlix {

class Runtime;

class ExportOutput {
 public:
  // The lines of a publication that carry a value, by what they hold.
  enum class Line : uint8_t {
    Author,
    TI,
    SO,
    LA,
    DT,
    Address,  // a C1 address (CSNR below 999)
    Reprint,  // an RP address
    Reference,
    TC,  // the STR text of TC
    PU,
    SN,
    J9,
    PD,
    PY,
    VL,
    IS,
    BP,
    EP,
    PG,
  };
  static constexpr size_t kBatches = 4;
  static constexpr size_t kBatchBytes = 512 * 1024;

  explicit ExportOutput(Runtime& rt);
  ~ExportOutput();
  ExportOutput(const ExportOutput&) = delete;
  ExportOutput& operator=(const ExportOutput&) = delete;

  void open(const std::string& name);
  void close();
  bool isOpen() const { return open_; }
  // Stops the thread and removes the temporary file; the named file stays
  // as it was.
  void abandon();

  void beginRecord(std::string_view key, uint64_t recordNumber) {
    if (!open_) return;
    Batch& b = *filling_;
    b.bytes.setEnd(b.bytes.data() + pubStart_);
    b.pieces.resize(piecesStart_);
    inRecord_ = true;
    key_ = add(b, key);
    recordNumber_ = recordNumber;
  }
  void line(Line kind, std::string_view value) {
    if (!inRecord_) return;
    Batch& b = *filling_;
    Piece p = add(b, value);
    p.kind = kind;
    b.pieces.push_back(p);
  }
  void endRecord();

  // Publications ended so far.
  uint64_t records() const { return records_; }

 private:
  struct Piece {
    size_t offset = 0, length = 0;
    Line kind = Line::Author;
  };
  struct Publication {
    size_t firstPiece, pieceCount;
    Piece key;
    uint64_t recordNumber;
  };
  // Publications handed over together: their values' bytes and pieces.
  struct Batch {
    ByteBuffer bytes;
    std::vector<Piece> pieces;
    std::vector<Publication> publications;
    size_t done = 0;  // publications the thread has formatted
    void clear() {
      bytes.clear();
      pieces.clear();
      publications.clear();
      done = 0;
    }
  };
  static Piece add(Batch& b, std::string_view value) {
    Piece p{b.bytes.size(), value.size()};
    if (!value.empty()) {
      std::memcpy(b.bytes.room(value.size()), value.data(), value.size());
      b.bytes.advance(value.size());
    }
    return p;
  }

  // The procedure's side.
  void handOver();
  // Waits until the thread has formatted everything handed over (true), or
  // the file has been given up (false); raises the write error meanwhile.
  bool drain();
  // Raises the write error the thread met; true when the write went through
  // on Retry and the thread goes on, false when the file was given up.
  bool recover(int os);
  // Raises the write error until `attempt` (0 or the system's code) succeeds
  // (true) or the answer is not Retry (the file is given up, false).
  template <typename Attempt>
  bool retryWrite(Attempt attempt);
  void stopThread();

  // The thread's side.
  void work();
  void format(Batch& b, Publication& p);

  Runtime& rt_;
  ExportFile file_;
  std::unique_ptr<ExportForm> form_;
  std::unique_ptr<ProgressLine> progress_;
  std::string fullName_;
  bool open_ = false;
  uint64_t records_ = 0;

  // The batch being filled and where its current publication began.
  Batch* filling_ = nullptr;
  size_t pubStart_ = 0, piecesStart_ = 0;
  bool inRecord_ = false;
  Piece key_;
  uint64_t recordNumber_ = 0;

  // Shared with the thread, under mutex_.
  std::unique_ptr<Batch> batches_[kBatches];
  std::deque<Batch*> full_;  // handed over, in order
  std::vector<Batch*> free_;
  bool busy_ = false;    // the thread is formatting a batch
  bool stop_ = false;    // the thread is to end
  int failure_ = 0;      // the system's code of a write the thread met failing
  bool resume_ = false;  // the procedure has dealt with the failure
  std::mutex mutex_;
  std::condition_variable wake_;  // for the thread
  std::condition_variable done_;  // for the procedure
  std::thread thread_;

  // The thread's own: the views of one publication for the form.
  std::vector<std::string_view> authors_, references_;
  std::vector<ExportAddress> addresses_;
};

}  // namespace vorlix

// The output channel of the export form (--format=wos): where the exact form
// writes a line of the procedure to the console and the alternate file, the
// export form hands the line's value to this channel with the line it is (a
// row of kPublicationLines: a field, an author, an address or a reprint
// address, a reference), and
// the channel makes one record of the export form per publication.
//
// Contract:
// - open(name) stands for naming the alternate file (SET ALTFILE): the full
//   name is made as the exact form makes it (".txt" when there is none, the
//   DEFAULT directory), and an ExportFile is begun on it. With `asGiven` (a
//   name the user gave, --output) the name is taken as it stands, a device
//   or a FIFO is written into directly, and "-" is standard output. A failure raises the
//   exact form's create error ("TERM", 20, 2013, "Create error", the full name,
//   the system's code; Retry and Default): Retry begins again, any other answer
//   leaves no file, and the lines of the run then go nowhere. On success the
//   header is written into the file's buffer and ALTFILE holds the full name.
// - close() stands for closing the alternate file: "EF" is appended and the
//   file committed, so it replaces the named file only now. Nothing is done
//   when no file is open.
// - beginRecord, the line calls and endRecord make one publication: the values
//   are copied (record bytes may move as soon as the procedure reads on), and
//   endRecord formats the record with ExportForm into a buffer of the
//   channel's own, which goes to the file once it holds 1 MiB. A publication
//   begun and not ended (the run stopped in the middle) is dropped by the next
//   beginRecord.
// - A thread of the channel's own (platform/quiet_thread.h) writes each full
//   buffer into the file while the procedure fills the next one; the thread
//   touches nothing but the file and that buffer.
// - appendMade writes a publication the fast pass made whole on another
//   thread (ExportForm::appendBody and makeId, with the empty line before it,
//   UT and ER), with its UT made unique, in its place among the others; the
//   chunks of such publications go to the file's thread without a copy where
//   they can.
// - The values are those the exact form writes after the tag: trimmed texts,
//   an address without its final ".", TC as STR gives it (empty for a TC
//   field left blank). The code page of
//   each table comes from its header's mark, or the one given to the
//   constructor (--codepage) for every table.
// - form() is the form of the open file, for appendBody; it lives until the
//   next open() or the channel's end (abandon() and close() keep it).
// - A write or the commit that fails raises "TERM", 24, 2016, "Write error"
//   with the full name and the system's code (Retry and Default): Retry goes
//   on where the write stopped, Default gives the file up (the named file
//   stays as it was) and the run goes on without one.
// - The destructor, abandon() and every way out that does not reach close()
//   remove the temporary file; the named file is then as it was before the
//   run. An unwinding (Quit, the cancel key) runs the destructor; the signal
//   and unrecoverable-error paths run the exit cleanups (platform/exit_cleanup.h),
//   which remove it.
// - A write or the commit that fails raises "TERM", 24, 2016, "Write error"
//   with the full name and the system's code (Retry and Default) on the
//   procedure's thread, when the next buffer is handed over or at close():
//   Retry goes on where the write stopped, Default gives the file up (the
//   named file stays as it was) and the run goes on without one.
// - On a terminal the console shows one progress line instead of the lines
//   (see ProgressLine); elsewhere the channel writes nothing to the console.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/byte_buffer.h"
#include "conversion/export/export_file.h"
#include "conversion/export/export_form.h"
#include "conversion/export/progress_line.h"
#include "conversion/lines/publication_lines.h"

namespace vorlix {

class Runtime;

class ExportOutput {
 public:
  // codePage: --codepage, the code page of every table; none reads each
  // table's mark.
  // files: the system calls of the export file (a test's, or the system's).
  explicit ExportOutput(Runtime& rt, std::optional<int> codePage = std::nullopt,
                        ReplaceFileSystem& files = systemReplaceFileSystem());
  ~ExportOutput();
  ExportOutput(const ExportOutput&) = delete;
  ExportOutput& operator=(const ExportOutput&) = delete;

  void open(const std::string& name, bool asGiven = false);
  void close();
  bool isOpen() const { return file_.isOpen(); }
  // Removes the temporary file; the named file stays as it was.
  void abandon();

  void beginRecord(std::string_view key, uint64_t recordNumber) {
    emitMade();
    if (!file_.isOpen()) return;
    inRecord_ = true;
    bytes_.clear();
    authors_.clear();
    addresses_.clear();
    references_.clear();
    for (Piece& p : fields_) p = Piece{};
    key_ = add(key);
    recordNumber_ = recordNumber;
  }
  // The value of line `line` (a row of kPublicationLines).
  void line(size_t line, std::string_view value) {
    if (!inRecord_) return;
    Piece p = add(value);
    switch (kPublicationLines[line].kind) {
      case LineKind::Author:
        authors_.push_back(p);
        break;
      case LineKind::Address:
        addresses_.push_back({p, false});
        break;
      case LineKind::Reprint:
        addresses_.push_back({p, true});
        break;
      case LineKind::Reference:
        references_.push_back(p);
        break;
      case LineKind::Text:
      case LineKind::Number:
        fields_[line] = p;
        break;
    }
  }
  void endRecord();
  // A publication the fast pass made whole in `chunk`: `record` its text as
  // FastPool::wholeRecord gives it, `body` and `id` within it, `hash` as
  // ExportForm::idHash gives it. Publications made one after the other in a
  // chunk are held back and go to the file together, with the UT of each made
  // unique. The chunk's bytes must stay as they are until emitMade(), which
  // beginRecord, close() and a publication of another chunk call too;
  // abandon() forgets them.
  void appendMade(ByteBuffer& chunk, std::string_view record, std::string_view body,
                  std::string_view id, uint64_t hash);
  // Writes what appendMade holds back: before its chunk changes or goes.
  // `chunkTaken`: the procedure has taken every result of the chunk, so a run
  // that is all of its bytes goes without a copy (the chunk's buffer is
  // handed to the file's thread, and an empty one takes its place).
  void emitMade(bool chunkTaken = false);
  const ExportForm* form() const { return form_.get(); }
  // The table of UT texts made present in memory now (see
  // ExportForm::makeIdsPresent); nothing else may use the form meanwhile.
  void makeIdsPresent() {
    if (form_) form_->makeIdsPresent();
  }

  // Publications written so far.
  uint64_t records() const { return records_; }

 private:
  struct Piece {
    size_t offset = 0, length = 0;
  };
  struct AddressPiece {
    Piece text;
    bool reprint;
  };
  Piece add(std::string_view value) {
    Piece p{bytes_.size(), value.size()};
    if (!value.empty()) {
      std::memcpy(bytes_.room(value.size()), value.data(), value.size());
      bytes_.advance(value.size());
    }
    return p;
  }
  std::string_view view(Piece p) const { return {bytes_.data() + p.offset, p.length}; }
  // After a record went into the buffer: handed over once it holds 1 MiB.
  void written();
  // Waits until the thread has written what it was given; false when the
  // write failed and the file was given up.
  bool writtenOut();
  // Hands the buffer to the thread (after writtenOut).
  void handOver();
  void stopThread();
  void work();
  // Raises the write error until the write succeeds (true) or the answer is
  // not Retry (the file is given up, false). `attempt` returns 0 or the code.
  template <typename Attempt>
  bool retryWrite(Attempt attempt);

  Runtime& rt_;
  std::optional<int> codePage_;
  ExportFile file_;
  ByteBuffer out_;  // the records on their way to the file

  // The thread that writes, and what it shares with the procedure.
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  bool writing_ = false;  // the file's buffer is the thread's until it is written
  bool stop_ = false;
  int failure_ = 0;  // the system's code of the last write that failed
  std::unique_ptr<ExportForm> form_;
  std::unique_ptr<ProgressLine> progress_;
  std::string fullName_;
  uint64_t records_ = 0;

  // The publications held back by appendMade: [madeFrom_, madeTo_) in the
  // bytes of madeChunk_ (nullptr: none).
  ByteBuffer* madeChunk_ = nullptr;
  const char* madeFrom_ = nullptr;
  const char* madeTo_ = nullptr;

  // The publication being made.
  bool inRecord_ = false;
  ByteBuffer bytes_;
  Piece key_;
  uint64_t recordNumber_ = 0;
  std::vector<Piece> authors_, references_;
  std::vector<AddressPiece> addresses_;
  Piece fields_[kLines];  // the lines of core fields
  // The views made of them for the form, kept for their room.
  std::vector<std::string_view> authorViews_, referenceViews_;
  std::vector<ExportAddress> addressViews_;
};

}  // namespace vorlix

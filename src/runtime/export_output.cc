/*
 * Values are collected into batches on the procedure's thread, while a second thread turns them
 * into records in the file's buffer and writes that buffer as it fills. Batches circulate by
 * pointer: filled, queued in full_, formatted, returned to free_, with mutex_ guarding the queues
 * and flags. A failed write parks the second thread, and the procedure raises the error, repeats
 * the write and lets it resume. Closing first drains the queue, because the end mark and the
 * commit use the same form and file as the thread.
 */
#include "runtime/export_output.h"

#include "base/code_pages.h"
#include "platform/quiet_thread.h"
#include "runtime/file_names.h"
#include "runtime/runtime.h"

namespace vorlix {

namespace {

// The write error of the export file: TERM's codes for the alternate file
// run 2013 (create), 2014 and 2015 (the printer and extra files); this is the
// next one.
constexpr int kWriteErrorSubCode = 2016;

// The table of work area n, or nullptr.
DbfTable* tableIn(Runtime& rt, uint16_t n) {
  WorkArea* wa = rt.areas.area(n);
  return wa && wa->table ? wa->table.get() : nullptr;
}

// A forced page that findCodePage doesn't know falls through to the table's own mark, and an area
// without a table counts as mark 0.
const CodePage* codePageOf(Runtime& rt, uint16_t area) {
  if (const std::optional<int>& forced = rt.env.options.codePage)
    if (const CodePage* cp = findCodePage(*forced)) return cp;
  DbfTable* t = tableIn(rt, area);
  return &codePageOfMark(t ? t->codePageMark() : 0);
}

}  // namespace

ExportOutput::ExportOutput(Runtime& rt) : rt_(rt) {}

ExportOutput::~ExportOutput() { abandon(); }

// The mutex must not be held by the caller, since it is taken here and the thread needs it to end.
// A thread in the middle of a batch finishes that batch before it sees stop_; batches still queued
// are left unformatted.
void ExportOutput::stopThread() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void ExportOutput::abandon() {
  // The join comes first because the thread may still be writing to file_.
  stopThread();
  if (progress_) progress_->abandon();
  inRecord_ = false;
  open_ = false;
  file_.abandon();
}

void ExportOutput::open(const std::string& name) {
  close();
  if (name.empty()) {
    rt_.settings.setText(kAltFile, std::nullopt);
    return;
  }
  std::string full = outputFileName(name, ".txt", rt_.settings);
  rt_.settings.setText(kAltFile, std::nullopt);
  const std::string fsName = fileSystemName(full, rt_.settings);
  ErrorRecord record = fileError("TERM", gen::kCreate, 2013, full, 0, true, true);
  for (;;) {
    int os = file_.begin(fsName);
    if (os == 0) break;
    record.osCode = os;
    if (rt_.launch(record) != Answer::Retry) return;
  }
  fullName_ = full;
  rt_.settings.setText(kAltFile, full);
  // The tables are open by now (or stay closed): their marks name the code pages.
  ExportCodePages pages;
  pages.core = codePageOf(rt_, 1);
  pages.au = codePageOf(rt_, 2);
  pages.cs = codePageOf(rt_, 3);
  pages.cr = codePageOf(rt_, 4);
  form_ = std::make_unique<ExportForm>(pages);
  form_->appendHeader(file_.buffer());
  records_ = 0;

  free_.clear();
  full_.clear();
  for (auto& b : batches_) {
    if (!b) b = std::make_unique<Batch>();
    b->clear();
    free_.push_back(b.get());
  }
  filling_ = free_.back();
  free_.pop_back();
  pubStart_ = piecesStart_ = 0;
  // An earlier stopThread leaves stop_ true, and the new thread would end at once if it stayed so.
  // No lock is needed here, as no thread runs yet.
  busy_ = stop_ = resume_ = false;
  failure_ = 0;
  open_ = true;
  thread_ = startQuietThread([this] { work(); });

  DbfTable* core = tableIn(rt_, 1);
  progress_ = std::make_unique<ProgressLine>(*rt_.console, core ? core->recordCount() : 0, full);
  progress_->start();
}

template <typename Attempt>
bool ExportOutput::retryWrite(Attempt attempt) {
  ErrorRecord record = fileError("TERM", gen::kWrite, kWriteErrorSubCode, fullName_, 0, true, true);
  for (;;) {
    int os = attempt();
    if (os == 0) return true;
    record.osCode = os;
    if (rt_.launch(record) != Answer::Retry) {
      // Given up: the named file stays as it was, and the run goes on without
      // a file.
      if (progress_) progress_->finish(false);
      abandon();
      return false;
    }
  }
}

// Call without mutex_: giving up joins the thread, which needs the mutex to wake. The first
// attempt merely reports the code already met, so the error is raised before the file is touched
// again.
bool ExportOutput::recover(int os) {
  // The thread waits meanwhile: the file is the procedure's until it goes on.
  bool first = true;
  if (!retryWrite([&] {
        if (first) {
          first = false;
          return os;
        }
        return file_.writeIfFull();
      }))
    return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    failure_ = 0;
    resume_ = true;
  }
  wake_.notify_all();
  return true;
}

void ExportOutput::endRecord() {
  if (!inRecord_) return;
  inRecord_ = false;
  Batch& b = *filling_;
  // The piece range is fixed by index: with 5 pieces present and piecesStart_ at 3, the
  // publication owns pieces 3 and 4, and the next one starts at 5.
  b.publications.push_back(
      Publication{piecesStart_, b.pieces.size() - piecesStart_, key_, recordNumber_});
  pubStart_ = b.bytes.size();
  piecesStart_ = b.pieces.size();
  ++records_;
  // Tested after a whole publication, so none is split between batches: 520,000 bytes plus a
  // record of 10,000 gives 530,000, past the limit of 524,288, and the batch goes out.
  if (b.bytes.size() >= kBatchBytes) handOver();
  if (progress_) progress_->advance();
}

void ExportOutput::handOver() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!filling_->publications.empty()) {
    full_.push_back(filling_);
    filling_ = nullptr;
    wake_.notify_all();
  }
  while (!filling_) {
    if (failure_ != 0) {
      const int os = failure_;
      lock.unlock();
      // The file was given up: filling_ stays null, which is harmless because open_ is now false
      // and beginRecord returns before using it.
      if (!recover(os)) return;
      lock.lock();
      continue;
    }
    if (!free_.empty()) {
      filling_ = free_.back();
      free_.pop_back();
      break;
    }
    done_.wait(lock);
  }
  lock.unlock();
  filling_->clear();
  pubStart_ = piecesStart_ = 0;
}

bool ExportOutput::drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!filling_->publications.empty()) {
    full_.push_back(filling_);
    filling_ = nullptr;
    wake_.notify_all();
  }
  for (;;) {
    if (failure_ != 0) {
      const int os = failure_;
      lock.unlock();
      if (!recover(os)) return false;
      lock.lock();
      continue;
    }
    if (full_.empty() && !busy_) break;
    done_.wait(lock);
  }
  if (!filling_) {
    // With the queue empty and the thread idle, the batches are all back in free_, so back() has
    // one to give.
    filling_ = free_.back();
    free_.pop_back();
    filling_->clear();
    pubStart_ = piecesStart_ = 0;
  }
  return true;
}

void ExportOutput::close() {
  inRecord_ = false;
  if (!open_) return;
  // On false the file has already been abandoned, so nothing is left to close.
  if (!drain()) return;
  // The thread is idle: the file is the procedure's now.
  form_->appendEnd(file_.buffer());
  // The end mark was appended outside the attempt, so a Retry repeats the commit without adding it
  // twice.
  if (!retryWrite([this] { return file_.commit(); })) return;
  stopThread();
  open_ = false;
  rt_.settings.setText(kAltFile, std::nullopt);
  if (progress_) progress_->finish(true);
  progress_.reset();
}

// The thread ------------------------------------------------------------------

void ExportOutput::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || !full_.empty(); });
    if (stop_) return;
    Batch* b = full_.front();
    full_.pop_front();
    // Set under the same lock as the pop; otherwise drain could see an empty queue and an idle
    // thread while this batch is still unformatted.
    busy_ = true;
    lock.unlock();
    while (b->done < b->publications.size()) {
      format(*b, b->publications[b->done]);
      // Counted before the write, since the record is already in the file's buffer: after a
      // failure the loop goes on with the next publication.
      ++b->done;
      if (int os = file_.writeIfFull()) {
        // The procedure raises the error and answers it; this thread waits.
        lock.lock();
        failure_ = os;
        // Clears what an earlier recovery left, or the wait below would end before this failure is
        // answered.
        resume_ = false;
        done_.notify_all();
        wake_.wait(lock, [this] { return stop_ || resume_; });
        if (stop_) return;
        lock.unlock();
      }
    }
    lock.lock();
    busy_ = false;
    free_.push_back(b);
    done_.notify_all();
  }
}

void ExportOutput::format(Batch& b, Publication& pub) {
  // Pieces hold offsets, not pointers, because the batch's bytes may move while it grows; views
  // are made now that it is complete.
  auto view = [&](const Piece& p) { return std::string_view(b.bytes.data() + p.offset, p.length); };
  authors_.clear();
  references_.clear();
  addresses_.clear();
  ExportPublication p;
  // Indexed by the value of Line, so the order must follow the enum: TC is 8 and finds p.tc. The
  // null slots 0, 5, 6 and 7 are the kinds the switch handles itself.
  std::string_view* fields[] = {nullptr, &p.ti, &p.so, &p.la, &p.dt, nullptr, nullptr,
                                nullptr, &p.tc, &p.pu, &p.sn, &p.j9, &p.pd,   &p.py,
                                &p.vl,   &p.is, &p.bp, &p.ep, &p.pg};
  for (size_t i = 0; i < pub.pieceCount; ++i) {
    const Piece& piece = b.pieces[pub.firstPiece + i];
    switch (piece.kind) {
      case Line::Author:
        authors_.push_back(view(piece));
        break;
      // The procedure has decided C1 or RP by CSNR; the form makes the same
      // decision again from these numbers.
      case Line::Address:
        addresses_.push_back(ExportAddress{view(piece), 0.0});
        break;
      case Line::Reprint:
        addresses_.push_back(ExportAddress{view(piece), 999.0});
        break;
      case Line::Reference:
        references_.push_back(view(piece));
        break;
      default:
        *fields[static_cast<size_t>(piece.kind)] = view(piece);
        break;
    }
  }
  p.key = view(pub.key);
  p.authors = authors_;
  p.addresses = addresses_;
  p.references = references_;
  p.recordNumber = pub.recordNumber;
  form_->appendRecord(p, file_.buffer());
}

}  // namespace vorlix

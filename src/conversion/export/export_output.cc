#include "conversion/export/export_output.h"

#include <exception>

#include "base/code_pages.h"
#include "platform/file_places.h"
#include "platform/quiet_thread.h"
#include "runtime/core/file_names.h"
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

TextEncoding codePageOf(Runtime& rt, uint16_t area, const std::optional<int>& forced) {
  DbfTable* t = tableIn(rt, area);
  return textEncoding(t ? t->codePageMark() : 0, forced);
}

// The create error's name for the temporary file beside `full` that could
// not be created: "temporary file for isi.txt in /home/user/data", the
// directory as the name gives it, or the current one.
std::string temporaryFileText(const std::string& full, const Settings& settings) {
  std::string directory = splitFileName(full, settings.dirSeparator()).directory;
  while (directory.size() > 1 && (directory.back() == '/' || directory.back() == '\\'))
    directory.pop_back();
  if (directory.empty()) directory = currentDirectory();
  std::string text = "temporary file for ";
  text += full;
  text += " in ";
  if (directory.empty())
    text += '.';
  else
    text += directory;
  return text;
}

}  // namespace

ExportOutput::ExportOutput(Runtime& rt, std::optional<int> codePage, ReplaceFileSystem& files)
    : rt_(rt), codePage_(codePage), file_(files) {}

ExportOutput::~ExportOutput() { abandon(); }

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
  madeChunk_ = nullptr;
  stopThread();
  if (progress_) progress_->abandon();
  inRecord_ = false;
  file_.abandon();
}

void ExportOutput::work() {
  // While the procedure starts: the pages of an earlier export, which the
  // replace at the end would free on the procedure's thread.
  file_.dropTargetCache();
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || writing_; });
    if (stop_) return;
    lock.unlock();
    const int os = file_.flush();
    lock.lock();
    failure_ = os;
    writing_ = false;
    done_.notify_all();
  }
}

bool ExportOutput::writtenOut() {
  int os;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return !writing_; });
    os = failure_;
    failure_ = 0;
  }
  if (os == 0) return true;
  // The thread is idle: the file is the procedure's while the error is raised.
  bool first = true;
  return retryWrite([&] {
    if (!first) return file_.flush();
    first = false;
    return os;
  });
}

void ExportOutput::handOver() {
  out_.swap(file_.buffer());
  if (!thread_.joinable()) {
    std::lock_guard<std::mutex> lock(mutex_);
    failure_ = file_.flush();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    writing_ = true;
  }
  wake_.notify_all();
}

void ExportOutput::open(const std::string& name, bool asGiven) {
  close();
  if (name.empty()) {
    rt_.settings.setText(kAltFile, std::nullopt);
    return;
  }
  std::string full = asGiven ? name : outputFileName(name, ".txt", rt_.settings);
  rt_.settings.setText(kAltFile, std::nullopt);
  const std::string fsName = asGiven ? name : fileSystemName(full, rt_.settings);
  const bool standardOutput = asGiven && name == "-";
  ErrorRecord record = fileError("TERM", gen::kCreate, 2013, full, 0, true, true);
  for (;;) {
    int os = standardOutput ? file_.beginStandardOutput() : file_.begin(fsName, asGiven);
    if (os == 0) break;
    record.osCode = os;
    // The named file was fine: the message says what could not be made.
    record.filename = file_.temporaryRefused() ? temporaryFileText(full, rt_.settings) : full;
    if (rt_.launch(record) != Answer::Retry) return;
  }
  fullName_ = full;
  rt_.settings.setText(kAltFile, full);
  // The tables are open by now (or stay closed): their marks name the code pages.
  ExportCodePages pages;
  pages.core = codePageOf(rt_, 1, codePage_);
  pages.au = codePageOf(rt_, 2, codePage_);
  pages.cs = codePageOf(rt_, 3, codePage_);
  pages.cr = codePageOf(rt_, 4, codePage_);
  form_ = std::make_unique<ExportForm>(pages);
  DbfTable* core = tableIn(rt_, 1);
  if (core) form_->expectRecords(core->recordCount());
  out_.clear();
  out_.reserve(ExportFile::kBufferSize + ExportFile::kBufferSize / 4);
  form_->appendHeader(out_);
  records_ = 0;
  writing_ = stop_ = false;
  failure_ = 0;
  try {
    thread_ = startQuietThread([this] { work(); });
  } catch (const std::exception&) {
    // No thread to be had: the procedure writes the file itself.
  }
  progress_ = std::make_unique<ProgressLine>(*rt_.console, core ? core->recordCount() : 0,
                                             standardOutput ? "standard output" : full);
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

void ExportOutput::endRecord() {
  if (!inRecord_) return;
  inRecord_ = false;
  authorViews_.clear();
  for (Piece p : authors_) authorViews_.push_back(view(p));
  referenceViews_.clear();
  for (Piece p : references_) referenceViews_.push_back(view(p));
  addressViews_.clear();
  // The procedure has decided C1 or RP by CSNR; the form makes the same
  // decision again from these numbers.
  for (const AddressPiece& a : addresses_)
    addressViews_.push_back(
        ExportAddress{view(a.text), a.reprint ? static_cast<double>(kAddressChoice.below) : 0.0});

  ExportPublication p;
  p.key = view(key_);
  p.authors = authorViews_;
  p.addresses = addressViews_;
  p.references = referenceViews_;
  for (size_t i = 0; i < kLines; ++i)
    if (auto value = kPublicationLines[i].value) p.*value = view(fields_[i]);
  p.recordNumber = recordNumber_;
  form_->appendRecord(p, out_);
  written();
}

void ExportOutput::appendMade(ByteBuffer& chunk, std::string_view record, std::string_view body,
                              std::string_view id, uint64_t hash) {
  if (madeChunk_ && (madeChunk_ != &chunk || record.data() != madeTo_)) emitMade();
  if (!file_.isOpen()) return;
  inRecord_ = false;
  if (form_->recordAsMade(id, hash)) {
    if (!madeChunk_) {
      madeChunk_ = &chunk;
      madeFrom_ = record.data();
    }
    madeTo_ = record.data() + record.size();
  } else {
    // Written as the form writes it: what was held back goes first.
    emitMade();
    if (!file_.isOpen()) return;
    form_->appendRecordWithBody(body, id, hash, out_);
  }
  written();
}

void ExportOutput::emitMade(bool chunkTaken) {
  if (!madeChunk_) return;
  ByteBuffer& chunk = *madeChunk_;
  const std::string_view run(madeFrom_, static_cast<size_t>(madeTo_ - madeFrom_));
  madeChunk_ = nullptr;
  if (!file_.isOpen()) return;
  if (chunkTaken && run.data() == chunk.data() && run.size() == chunk.size()) {
    // All of the chunk: its buffer goes to the file's thread as it is, after
    // what came before it.
    if (!out_.empty()) {
      if (!writtenOut()) return;
      handOver();
    }
    out_.swap(chunk);
    if (!writtenOut()) return;
    handOver();
    return;
  }
  out_.append(run);
  if (out_.size() >= ExportFile::kBufferSize && writtenOut()) handOver();
}

void ExportOutput::written() {
  ++records_;
  if (out_.size() >= ExportFile::kBufferSize) {
    if (!writtenOut()) return;
    handOver();
  }
  progress_->advance();
}

void ExportOutput::close() {
  emitMade();
  inRecord_ = false;
  if (!file_.isOpen()) return;
  if (!writtenOut()) return;
  stopThread();
  // The rest goes after what a failed write may have left in the file's buffer.
  form_->appendEnd(out_);
  file_.buffer().append(out_.view());
  out_.clear();
  if (!retryWrite([this] { return file_.commit(); })) return;
  rt_.settings.setText(kAltFile, std::nullopt);
  if (progress_) progress_->finish(true);
  progress_.reset();
}

}  // namespace vorlix

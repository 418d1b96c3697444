// VORLIX: the conversion, statement by statement. The numbers given to at()
// are the line numbers that error traces and the cancel message report.
//
// Every elementary operation costs one step (the line number, naming an
// operation, a constant, a field or variable, a call, an operator, a jump), so
// the keyboard is polled at a steady rate of the procedure's own work, every
// 65,536 steps, whatever the tables hold.
//
// The statements of one publication (lines 15 to 76) are written once,
// publication() below, and made in two ways. By the statements of the run
// time (Vorlix::Statements): values, frames, steps one by one, errors. And,
// in either form, by the fast pass (FastPass): the same statements on the
// tables' bytes as they stand in their mappings, with their steps counted,
// made ahead on threads of their own where they provably run without an error
// (see FastPlan): the export form's records, or the exact form's lines, which
// the procedure then writes one QOUT at a time as the statements would. A
// publication of the fast pass is kept only when its steps end before the
// next poll; every other publication is made by the statements, so errors,
// traces, dialogs, polls and the cancel are those of the statements.
#include "conversion/vorlix.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <exception>
#include <memory>
#include <thread>

#include "conversion/export/export_output.h"
#include "conversion/fast_pass.h"
#include "conversion/lines/publication_lines.h"
#include "conversion/publication.h"
#include "dbf/read_ahead.h"
#include "platform/processors.h"
#include "platform/quiet_thread.h"
#include "runtime/core/file_names.h"
#include "runtime/core/text_ops.h"
#include "runtime/data/work_areas.h"
#include "runtime/set.h"

namespace vorlix {

namespace {

constexpr const char* kModule = "vorlix";

using namespace procedure;

class Vorlix {
 public:
  Vorlix(Runtime& rt, const VorlixOptions& options)
      : rt_(rt),
        options_(options),
        depth_(rt.procs.frames().size() - 1),
        outputName_(options.outputAsGiven
                        ? options.outputName
                        : outputFileName(options.outputName, ".txt", rt.settings)) {
    if (options.form == OutputForm::Export) {
      exportOwned_ = std::make_unique<ExportOutput>(
          rt, options.codePage,
          options.exportFiles ? *options.exportFiles : systemReplaceFileSystem());
      export_ = exportOwned_.get();
    }
    // The searches of both forms jump through every detail table: all of
    // them are mapped, so that a jump is a copy from the mapping instead of
    // a read of the file.
    rt.areas.mapEveryTable();
    for (uint16_t area : {kAu, kCs, kCr}) {
      const int line = tableIn(area).searchLine;
      auto c = std::make_shared<Condition>();
      c->definedIn = "VORLIX";
      c->module = kModule;
      c->line = line;
      // TRIM(NR) == VNR, evaluated in the searched area; marked as such so
      // that the search may use the area's key index.
      c->evaluate = [this, line] {
        FrameGuard frame(rt_.procs, "VORLIX", kModule, line, /*condition=*/true);
        return keyTest();
      };
      c->keyField = kKeyField;
      c->keyVariable = kKeyVariable;
      search_[area] = c;
      // __DBLOCATE(condition, NIL, NIL, NIL, .F.): the same arguments every time.
      searchArgs_[area] =
          ValueList{Value::condition(c), Value(), Value(), Value(), Value::boolean(false)};
    }
    fields_.reserve(kLines);
    for (const PublicationLine& l : kPublicationLines) fields_.emplace_back(l.field);
  }

  void run();

 private:
  // One statement begins.
  void at(int line) {
    rt_.procs.setLine(line);
    step();
  }
  void step() { rt_.procs.step(); }

  Value text(const char* s) {
    step();
    return Value::string(s);
  }
  // A constant of the procedure made once: naming it is still a step.
  const Value& constant(const Value& v) {
    step();
    return v;
  }
  Value number(int64_t n) {
    step();
    return Value::number(n, 3);
  }
  Value none() {
    step();
    return Value();
  }
  Value logical(bool b) {
    step();
    return Value::boolean(b);
  }
  // A bare name: a field of the current area, else a memory variable.
  Value name(NameRef& n) {
    step();
    return rt_.areas.lookupName(n);
  }
  void assign(const char* n, Value v) {
    step();
    rt_.areas.assignName(n, std::move(v), depth_);
  }
  // A call of an operation of the run time. Naming it and calling it are
  // steps of the procedure, made before the operation's frame exists, so a
  // poll at either shows the procedure's line; the frame lasts from the call
  // to the return.
  class Call {
   public:
    Call(Vorlix& p, const char* op) : frame_(p.callSteps(), op) {}

   private:
    FrameGuard frame_;
  };
  ProcStack& callSteps() {
    rt_.procs.steps(steps::kCall);  // naming the operation, the call
    return rt_.procs;
  }

  Value TRIM(Value v) {
    Call c(*this, "TRIM");
    return vorlix::TRIM(std::move(v), rt_);
  }
  Value STR(const Value& v) {
    Call c(*this, "STR");
    return vorlix::STR(v, rt_);
  }
  Value plus(Value a, Value b) {
    step();
    return vorlix::plus(std::move(a), std::move(b), rt_);
  }
  Value less(const Value& a, const Value& b) {
    step();
    return vorlix::lessThan(a, b, rt_);
  }
  // A conditional jump on a value.
  bool test(const Value& v) {
    step();
    return truthOf(v);
  }

  // In the export form the lines go to its channel, with what they hold;
  // nothing reaches the console or the alternate file of the exact form.
  void QOUT() {
    Call c(*this, "QOUT");
    if (!export_) rt_.output->QOUT(ValueList{});
  }
  void QOUT(const Value& value) {
    Call c(*this, "QOUT");
    if (!export_) rt_.output->QOUT(value);
  }
  // QOUT of a line made of `tagLength` bytes of tag, the value and
  // `suffixLength` bytes of suffix: the export form gets the value.
  void QOUTLine(size_t kind, const Value& line, size_t tagLength, size_t suffixLength) {
    Call c(*this, "QOUT");
    if (!export_) {
      rt_.output->QOUT(line);
    } else if (line.isText() && line.text.size() >= tagLength + suffixLength) {
      export_->line(kind, std::string_view(line.text).substr(
                              tagLength, line.text.size() - tagLength - suffixLength));
    } else {
      export_->line(kind, {});
    }
  }
  // The operations below have no frame of their own: their naming and call
  // are steps all the same.
  void DBSELECTAREA(const Value& area) {
    callSteps();
    rt_.areas.DBSELECTAREA(area);
  }
  void DBUSEAREA(const char* table) {
    ValueList args{logical(false), none(), text(table), none(), none(), logical(false)};
    callSteps();
    rt_.areas.DBUSEAREA(args);
  }
  bool EOF_() {
    callSteps();
    return rt_.areas.EOF_();
  }
  bool FOUND() {
    callSteps();
    return rt_.areas.FOUND();
  }
  void DBSKIP() {
    const Value& count = constant(one_);
    callSteps();
    rt_.areas.DBSKIP(count);
  }
  void DBLOCATE(uint16_t area) {
    // The arguments: the condition, three NILs and .F., then the call.
    rt_.procs.steps(steps::kLocate);
    rt_.areas.DBLOCATE(searchArgs_[area]);
  }
  // The arguments are fetched before the call.
  void SET(int n, ValueList values) {
    values.insert(values.begin(), number(n));
    Call c(*this, "SET");
    vorlix::SET(rt_, values);
  }
  // FERASE of the output file's name. In the export form it erases nothing:
  // the export replaces the named file only once it is complete, so that an
  // existing export survives a failed or cancelled run.
  void FERASE(const std::string& file) {
    const Value name = text(file);
    Call c(*this, "FERASE");
    if (export_) return;
    // A name the user gave is erased as it stands.
    if (options_.outputAsGiven)
      (void)rt_.fs.erase(file);
    else
      vorlix::FERASE(name, rt_.fs, rt_.settings);
  }
  // SET(19, name, .F.): names the alternate file, which the export form makes
  // its export file (the same create error when it cannot be made); SET(19,
  // "") closes it, which completes the export.
  void SETALTFILE(ValueList values) {
    values.insert(values.begin(), number(kAltFile));
    Call c(*this, "SET");
    const bool asGiven = options_.outputAsGiven && !values[1].text.empty();
    if (!export_ && asGiven) {
      rt_.output->setAltFileAsGiven(values[1].text);
    } else if (!export_) {
      vorlix::SET(rt_, values);
    } else if (values[1].text.empty()) {
      export_->close();
    } else {
      export_->open(values[1].text, asGiven);
    }
  }
  Value text(const std::string& s) {
    step();
    return Value::string(s);
  }
  void DBCLOSEALL() {
    step();
    step();
    rt_.areas.DBCLOSEALL();
  }

  // Whether `name` is a number field of the current area stored as text and
  // blank in the current record (read by the lookup just made).
  bool blankNumberField(NameRef& name) {
    WorkArea* wa = rt_.areas.current();
    if (!wa || !wa->table) return false;
    DbfTable& t = *wa->table;
    const int n = t.fieldIndex(name);
    return n != 0 && t.blankNumber(n, t.recordBuffer());
  }

  // The value of a name that characterField did not give as record bytes:
  // lookupName goes on from where characterField stopped.
  Value valueOf(WorkAreas::FieldText got, NameRef& n) {
    return got == WorkAreas::FieldText::Unreadable ? rt_.areas.lookupNameAfterField(n)
                                                   : rt_.areas.lookupName(n);
  }

  // TRIM(NR) == VNR, the search condition and the first half of the run
  // test. When NR is a character field of the current area its trimmed bytes
  // are compared as they stand in the record; nothing in between can move it.
  Value keyTest() {
    step();  // NR
    std::string_view bytes;
    Value key;
    bool raw = false;
    const WorkAreas::FieldText got = rt_.areas.characterField(nr_, bytes);
    if (got == WorkAreas::FieldText::Bytes) {
      Call c(*this, "TRIM");
      bytes = withoutTrailingBlanks(bytes);
      raw = true;
    } else {
      key = TRIM(valueOf(got, nr_));
    }
    step();  // VNR
    if (raw) {
      // Usually a text variable, compared where it stands.
      const Value* variable = rt_.areas.variableOnly(vnr_);
      if (variable && variable->isText()) {
        step();  // ==
        return Value::boolean(bytes == variable->text);
      }
      key = Value::string(std::string(bytes));
    }
    Value variable = rt_.areas.lookupName(vnr_);
    step();  // ==
    return vorlix::exactEqual(key, variable, rt_);
  }
  // The run test: TRIM(NR) == VNR, and then not EOF().
  bool sameKey() {
    if (!test(keyTest())) return false;
    return !EOF_();
  }

  // QOUT(tag + TRIM(fieldName)), and with a suffix QOUT(tag + TRIM(fieldName)
  // + suffix): the line of a field. The steps and frames are those of the
  // expression, evaluated left to right. When the name is a character field
  // of the current area nothing after reading it can fail or move the record,
  // so the line is made from the record's bytes without the values between.
  void fieldLine(size_t kind, std::string_view tag, NameRef& fieldName,
                 std::string_view suffix = {}) {
    const bool hasSuffix = !suffix.empty();
    step();  // the tag
    step();  // the name
    std::string_view bytes;
    Value trimmed;
    bool text = true;  // the trimmed value is a text, its bytes in `bytes`
    const WorkAreas::FieldText got = rt_.areas.characterField(fieldName, bytes);
    if (got == WorkAreas::FieldText::Bytes) {
      Call trim(*this, "TRIM");
      bytes = withoutTrailingBlanks(bytes);
    } else {
      trimmed = TRIM(valueOf(got, fieldName));
      text = trimmed.isText();
      bytes = trimmed.text;
    }
    // A text (a memo text, say) joined to the tag cannot fail short of the
    // longest text, so the line is written from the pieces as they are.
    if (text && uint64_t{tag.size()} + bytes.size() + suffix.size() < kMaxTextLength) {
      step();                         // +
      if (hasSuffix) step(), step();  // the suffix, +
      Call out(*this, "QOUT");
      if (export_)
        export_->line(kind, bytes);
      else
        rt_.output->QOUTText(tag, bytes, suffix);
      return;
    }
    Value line = plus(Value::string(std::string(tag)), std::move(trimmed));
    if (hasSuffix) {
      step();
      line = plus(std::move(line), Value::string(std::string(suffix)));
    }
    QOUTLine(kind, line, tag.size(), suffix.size());
  }

  // Where asserts are on: a statement made the steps that `steps` counts for
  // it (publication.h), which the fast pass adds up instead of making them.
  class Counted {
   public:
    Counted(const Vorlix& v, uint32_t expected)
        : procs_(v.rt_.procs),
          before_(procs_.made()),
          expected_(expected),
          exceptions_(std::uncaught_exceptions()) {}
    ~Counted() { assert(holds()); }

   private:
    bool holds() const {
      return std::uncaught_exceptions() > exceptions_ || procs_.made() - before_ == expected_;
    }
    const ProcStack& procs_;
    uint64_t before_;
    uint32_t expected_;
    int exceptions_;
  };

  // The statements of publication(), made by the run time.
  struct Statements {
    Vorlix& v;
    void at(int line) {
      Counted c(v, steps::kLine);
      v.at(line);
    }
    bool EOF_() {
      Counted c(v, steps::kEOF);
      return v.EOF_();
    }
    // VNR := TRIM(NR)
    void assignKey() {
      Counted c(v, steps::kAssignKey);
      Value key = v.TRIM(v.name(v.nr_));
      if (v.export_) v.key_.assign(key.isText() ? std::string_view(key.text) : std::string_view());
      v.assign(kKeyVariable, std::move(key));
    }
    void expectSearches() { v.rt_.areas.expectKeyedSearches(v.nr_, {kAu, kCs, kCr}); }
    void QOUT() {
      Counted c(v, steps::kQOUT);
      v.QOUT();
    }
    void QOUT_PTJ() {
      Counted c(v, steps::kQOUTConstant);
      v.QOUT(v.constant(v.ptj_));
      if (v.export_) v.export_->beginRecord(v.key_, v.rt_.areas.current()->table->recordNumber());
    }
    void QOUT_ER() {
      Counted c(v, steps::kQOUTConstant);
      v.QOUT(v.constant(v.er_));
      if (v.export_) v.export_->endRecord();
    }
    void DBSELECTAREA(uint16_t area) {
      Counted c(v, steps::kSelect);
      v.DBSELECTAREA(v.constant(v.areas_[area]));
    }
    // The search evaluates its condition, with steps of its own.
    void DBLOCATE(uint16_t area) { v.DBLOCATE(area); }
    bool FOUND() {
      Counted c(v, steps::kFOUND);
      return v.FOUND();
    }
    void DBSKIP() {
      Counted c(v, steps::kSkip);
      v.DBSKIP();
    }
    bool sameKey() { return v.sameKey(); }
    // QOUT(tag + TRIM(field)), a further record's text in place of the tag.
    void valueLine(size_t line, bool further) {
      const PublicationLine& l = kPublicationLines[line];
      Counted c(v, steps::valueLine(l));
      v.fieldLine(line, further ? l.further : l.tag, v.fields_[line], l.suffix);
    }
    bool belowReprint() {
      Counted c(v, steps::kBelowReprint);
      return v.test(v.less(v.name(v.csnr_), v.number(kAddressChoice.below)));
    }
    // QOUT(tag + TRIM(STR(field)))
    void numberLine(size_t line) {
      const PublicationLine& l = kPublicationLines[line];
      Counted c(v, steps::kNumberLine);
      Value tag = v.text(l.tag);
      Value count = v.TRIM(v.STR(v.name(v.fields_[line])));
      const size_t tagLength = std::string_view(l.tag).size();
      Value text = v.plus(std::move(tag), std::move(count));
      // The export form writes no line for a number never entered.
      if (v.export_ && v.blankNumberField(v.fields_[line])) text = Value::string(l.tag);
      v.QOUTLine(line, text, tagLength, 0);
    }
  };

  // The fast pass (see FastPlan): started once the plan
  // holds (after the first publication, which builds the key indexes), ended
  // for good when it no longer does.
  void startFast();
  // After a publication of the statements: whether what the pool reads still
  // stands (a search may have given an index up, a mapping may have broken).
  void checkFast();
  // Ends the fast pass: what the export holds back of it is written first.
  void endFast();
  // One publication by the fast pass; false when the statements must make it.
  bool fastPublication();

  Runtime& rt_;
  const VorlixOptions options_;
  size_t depth_;
  // The output file's name (--output, isi.txt by default) as SET 19 makes it
  // full; FERASE gets the same name, so it never erases another file.
  const std::string outputName_;
  // The export form's channel; nullptr in the exact form.
  std::unique_ptr<ExportOutput> exportOwned_;
  ExportOutput* export_ = nullptr;
  // The key of the publication, for the export form's UT.
  std::string key_;
  NameRef nr_{kKeyField}, vnr_{kKeyVariable};
  const Value areas_[5]{Value(), Value::string("1"), Value::string("2"), Value::string("3"),
                        Value::string("4")};
  const Value one_ = Value::number(int64_t{1}, 3);
  const Value ptj_ = Value::string("PT J"), er_ = Value::string("ER ");
  // The fields of the lines, by row of kPublicationLines, and CSNR.
  std::vector<NameRef> fields_;
  NameRef csnr_{kAddressChoice.field};
  // The search conditions and arguments of au, cs and cr, by work area.
  std::shared_ptr<const Condition> search_[kCr + 1];
  ValueList searchArgs_[kCr + 1];
  // The fast pass: its plan's index pointers and break count when it began.
  std::unique_ptr<FastPool> pool_;
  bool fastOver_ = false;
  // The detail tables in core's order, by bit of their area (detailsFollowCore).
  uint32_t detailsInOrder_ = 0;
  const KeyIndex* fastIndexes_[5] = {};
  uint64_t fastBreaks_ = 0;
};

void Vorlix::startFast() {
  if (fastOver_ || pool_) return;
  if (!options_.fastPass) {
    fastOver_ = true;
    return;
  }
  const uint64_t breaks = mappedReadBreaks();
  std::unique_ptr<FastPlan> plan;
  if (!export_)
    plan = makeFastPlan(rt_.areas, rt_.settings, nullptr);
  else if (export_->isOpen())
    plan = makeFastPlan(rt_.areas, rt_.settings, export_->form());
  if (!plan) {
    fastOver_ = true;
    return;
  }
  for (uint16_t n : {kAu, kCs, kCr}) plan->tables[n].inOrder = (detailsInOrder_ >> n & 1) != 0;
  DbfTable& core = *rt_.areas.area(1)->table;
  const uint32_t next = core.recordNumber();
  const uint32_t last = plan->tables[kCore].count;
  // A few publications left are not worth the threads.
  if (rt_.areas.area(1)->eof || next > last || last - next < 64) {
    fastOver_ = true;
    return;
  }
  for (int n = 2; n <= 4; ++n) fastIndexes_[n] = plan->tables[n].index;
  fastBreaks_ = breaks;
  // As many as there are processors: the procedure's own work is a small
  // part of the fast pass's, and a processor left to it alone would idle.
  const unsigned threads = std::clamp(processorsAvailable(), 1u, kFastThreads);
  pool_ = std::make_unique<FastPool>(std::move(plan), next, last, threads);
  if (!pool_->working()) {
    pool_.reset();
    fastOver_ = true;
  }
}

void Vorlix::checkFast() {
  if (!pool_) return;
  bool stands = (!export_ || export_->isOpen()) && mappedReadBreaks() == fastBreaks_;
  for (uint16_t n = 2; n <= 4 && stands; ++n) {
    WorkArea* wa = rt_.areas.area(n);
    stands = wa && wa->table;
    if (!stands) break;
    auto it = wa->keyIndexes.find(wa->table->fieldIndex(nr_));
    stands = it != wa->keyIndexes.end() && it->second.get() == fastIndexes_[n];
  }
  if (stands) return;
  endFast();
  fastOver_ = true;
}

void Vorlix::endFast() {
  // What the export holds back of the chunk read lives in the pool.
  if (export_) export_->emitMade(true);
  pool_.reset();
}

bool Vorlix::fastPublication() {
  WorkArea& core = *rt_.areas.area(1);
  if (core.eof || rt_.areas.currentNumber() != 1) return false;
  std::string_view body, id;
  const uint32_t record = core.table->recordNumber();
  // A record of a later chunk: what the export holds back of this one goes
  // first, while its bytes are still there.
  if (export_ && !pool_->reads(record)) export_->emitMade(true);
  const FastPool::Result* r = pool_->result(record, body, id);
  if (!r || !r->made || r->steps >= rt_.procs.stepsToPoll()) return false;
  // What the statements would have done: their steps, the lines, DBSKIP.
  rt_.procs.skipSteps(static_cast<uint32_t>(r->steps));
  if (export_) {
    // The UT and the bytes of a publication a few ahead are loaded while
    // this one is written.
    if (uint64_t ahead = pool_->loadAhead(record, 8)) export_->form()->prefetchId(ahead);
    export_->appendMade(pool_->chunkBytes(), pool_->wholeRecord(*r), body, id, r->hash);
  } else {
    // Each line as its QOUT writes it: CR LF and the text in one write.
    uint32_t from = 0;
    for (uint32_t i = 0; i < r->lineCount; ++i) {
      const uint32_t to = pool_->lineEnd(*r, i);
      rt_.output->writeLine(body.substr(from, to - from));
      from = to;
    }
  }
  if (options_.fastPublications) ++*options_.fastPublications;
  rt_.areas.skip(core, 1);
  return true;
}

void Vorlix::run() {
  // Lines 1 to 8: core, au, cs and cr, each in its area.
  for (const ProcedureTable& t : kTables) {
    at(t.selectLine), DBSELECTAREA(constant(areas_[t.area]));
    at(t.openLine), DBUSEAREA(t.name);
  }

  at(10), FERASE(outputName_);
  at(11), SETALTFILE({text(outputName_), logical(false)});
  at(12), SET(18, {text("on")});

  at(14), DBSELECTAREA(constant(areas_[1]));
  Statements statements{*this};
  // With the fast pass every table is searched by NR: their indexes are
  // built together now (see prebuildKeyIndexes), not one by one at the
  // searches.
  // A detail table in core's order is read front to back by the pass: its
  // pages go back as the index is built (and behind the pass, FastPool).
  if ((!export_ || export_->isOpen()) && options_.fastPass) {
    for (uint16_t n : {kAu, kCs, kCr})
      if (detailsFollowCore(rt_.areas, n)) detailsInOrder_ |= 1u << n;
    // Meanwhile a thread of its own has the system give the table of UT
    // texts its memory, which the records would otherwise wait for on this
    // thread.
    std::thread ids;
    if (export_ && export_->isOpen()) {
      try {
        ids = startQuietThread([this] { export_->makeIdsPresent(); });
      } catch (const std::exception&) {
      }
    }
    rt_.areas.prebuildKeyIndexes(nr_, {kAu, kCs, kCr}, detailsInOrder_);
    if (ids.joinable()) ids.join();
  }
  const auto started = std::chrono::steady_clock::now();
  uint64_t publications = 0;
  for (;;) {
    if (pool_ && fastPublication()) {
      ++publications;
      continue;
    }
    if (!publication(statements)) break;
    ++publications;
    checkFast();
    startFast();
  }
  // Its threads end before the tables close.
  endFast();

  // The closing sequence.
  at(78);
  // The file is still open unless its creation was given up (Default). (In
  // the export form it may yet fail to replace the old one; the progress line
  // then says so itself.)
  const bool written = export_ ? export_->isOpen() : rt_.output->altOpen();
  DBCLOSEALL();
  step(), step();  // __SETFORMAT(): no form is active
  step(), step();  // __MVCLEAR()
  rt_.memvars.clearAllButGetlist();
  step(), step(), step();  // READKILL(.T.): no form input to end
  assign("GETLIST", Value::list({}));
  SET(18, {text("OFF")});
  SETALTFILE({text("")});
  at(79);
  if (ConversionSummary* summary = options_.summary) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    summary->text = ProgressLine::summaryText(publications, outputName_, seconds, written);
    summary->shown = export_ && rt_.console->driver().screen();
  }
}

}  // namespace

void VORLIX(Runtime& rt, const std::vector<std::string>& args) { VORLIX(rt, args, {}); }

void VORLIX(Runtime& rt, const std::vector<std::string>& /*args*/, const VorlixOptions& options) {
  FrameGuard frame(rt.procs, "VORLIX", kModule, 0);
  size_t depth = rt.procs.frames().size() - 1;
  struct Privates {
    Runtime& rt;
    size_t depth;
    ~Privates() { rt.memvars.releasePrivates(depth); }
  } privates{rt, depth};
  Vorlix(rt, options).run();
}

void registerVorlix(Runtime& rt) { registerVorlixWith(rt, VorlixOptions{}); }

void registerVorlixWith(Runtime& rt, const VorlixOptions& options) {
  rt.procedures["VORLIX"] = [options](Runtime& r, const std::vector<std::string>& args) {
    VORLIX(r, args, options);
  };
  rt.mainProcedure = "VORLIX";
}

}  // namespace vorlix

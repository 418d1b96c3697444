// VORLIX: the conversion, statement by statement. The numbers given to at()
// are the line numbers that error traces and the cancel message report.
//
// Every elementary operation costs one step (the line number, naming an
// operation, a constant, a field or variable, a call, an operator, a jump), so
// the keyboard is polled at a steady rate of the procedure's own work, every
// 65,536 steps, whatever the tables hold.
//
// The export form makes the same statements with the same steps; it also has
// a fast pass, which makes a publication's statements (lines 15 to 76) without
// their frames and values, counting their steps, where it can tell that they
// would run without an error and that no poll falls among them (see Fast
// below). Anything else, and every publication it cannot make, is made
// statement by statement, so errors, traces, dialogs and polls are those of
// the statements.
#include "conversion/vorlix.h"

#include <cstring>
#include <memory>
#include <type_traits>

#include "dbf/read_ahead.h"
#include "runtime/export_output.h"
#include "runtime/file_names.h"
#include "runtime/keyed_search.h"
#include "runtime/set.h"
#include "runtime/text_ops.h"
#include "runtime/work_areas.h"

namespace vorlix {

namespace {

constexpr const char* kModule = "vorlix";

using Line = ExportOutput::Line;

class Vorlix {
 public:
  explicit Vorlix(Runtime& rt)
      : rt_(rt),
        depth_(rt.procs.frames().size() - 1),
        outputName_(outputFileName(rt.env.options.outputName, ".txt", rt.settings)) {
    if (rt.env.options.form == OutputForm::Export) {
      exportOwned_ = std::make_unique<ExportOutput>(rt);
      export_ = exportOwned_.get();
      // Its searches jump through every table: all of them are mapped.
      rt.areas.mapEveryTable();
    }
    for (int line : {20, 35, 53}) {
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
      c->keyField = "NR";
      c->keyVariable = "VNR";
      search_.push_back(c);
      // __DBLOCATE(condition, NIL, NIL, NIL, .F.): the same arguments every time.
      searchArgs_.push_back(
          ValueList{Value::condition(c), Value(), Value(), Value(), Value::boolean(false)});
    }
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
    step();  // naming the operation
    step();  // the call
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
  void QOUTLine(Line kind, const Value& line, size_t tagLength, size_t suffixLength) {
    Call c(*this, "QOUT");
    if (!export_) {
      rt_.output->QOUT(line);
    } else if (line.isText() && line.text.size() >= tagLength + suffixLength) {
      export_->line(kind, std::string_view(line.text)
                              .substr(tagLength, line.text.size() - tagLength - suffixLength));
    } else {
      export_->line(kind, {});
    }
  }
  void DBSELECTAREA(const Value& area) {
    step();
    step();
    rt_.areas.DBSELECTAREA(area);
  }
  void DBUSEAREA(const char* table) {
    ValueList args{logical(false), none(), text(table), none(), none(), logical(false)};
    step();
    step();
    rt_.areas.DBUSEAREA(args);
  }
  bool EOF_() {
    step();
    step();
    return rt_.areas.EOF_();
  }
  bool FOUND() {
    step();
    step();
    return rt_.areas.FOUND();
  }
  void DBSKIP() {
    const Value& count = constant(one_);
    step();
    step();
    rt_.areas.DBSKIP(count);
  }
  void DBLOCATE(int which) {
    // The arguments: the condition, three NILs and .F., then the call.
    for (int i = 0; i < 7; ++i) step();
    rt_.areas.DBLOCATE(searchArgs_[which]);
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
    if (!export_) vorlix::FERASE(name, rt_.fs, rt_.settings);
  }
  // SET(19, name, .F.): names the alternate file, which the export form makes
  // its export file (the same create error when it cannot be made); SET(19,
  // "") closes it, which completes the export.
  void SETALTFILE(ValueList values) {
    values.insert(values.begin(), number(kAltFile));
    Call c(*this, "SET");
    if (!export_) {
      vorlix::SET(rt_, values);
    } else if (values[1].text.empty()) {
      export_->close();
    } else {
      export_->open(values[1].text);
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
  void fieldLine(Line kind, std::string_view tag, NameRef& fieldName,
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
      step();  // +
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
  void addressLine(Line kind, std::string_view tag) { fieldLine(kind, tag, names_.CS, "."); }

  // The fast pass ------------------------------------------------------------
  //
  // In the export form, a publication is first made by the fast pass: the
  // statements of lines 15 to 76 with their steps counted instead of made one
  // by one, names resolved once per table, values read as the record's bytes
  // (a memo or a number quietly, see WorkAreas::setQuietReads) and no frames.
  // It is used only where the statements would take the same road without an
  // error: every table open and held exclusively, no filter and DELETED off,
  // every field of the procedure there and of a kind its operation takes, NR a
  // character field and no field VNR in au, cs and cr (so the search is
  // TRIM(NR) == VNR on the stored key), and the key index of every detail
  // table built (the search answers from it, as the statements' search does).
  // A publication is kept only when nothing failed on the way (a record, a
  // memo or a number that cannot be read quietly, a value of another kind, an
  // index that disagrees with the table) and when its steps end before the next
  // poll; then the steps are counted, the record ended and core moved on.
  // Otherwise it is dropped (the export record begins again at line 18) and
  // made statement by statement, which raises the errors and polls where the
  // statements do. The areas the fast pass moved are searched again from the
  // first record by the statements, so where it left them does not matter.
  //
  // The steps of a statement are written beside its fast form, counted as the
  // statement form above makes them.
  struct FastBail {};  // a publication the fast pass cannot make
  // An area as the fast pass walks it: au, cs and cr are moved on the table
  // alone (the record number `at`, past `count` the phantom record), so their
  // work areas keep the flags of the last statement; every statement that
  // uses one of them begins with a search, which sets them again.
  struct FastArea {
    WorkArea* wa = nullptr;
    DbfTable* table = nullptr;
    const KeyIndex* index = nullptr;  // au, cs, cr: the key index of NR
    const FieldInfo* nr = nullptr;
    uint32_t count = 0;
    uint32_t at = 0;
    bool found = false;
    // The first record in the table's mapping, and the record length: record
    // n stands at base + (n - 1) * length. nullptr when not mapped.
    const uint8_t* base = nullptr;
    size_t length = 0;
    // The key of the publication as NR holds it here: padded with blanks to
    // its width; keyFits false when the key is longer than NR.
    std::string key;
    bool keyFits = false;
    bool eof() const { return at > count; }
  };
  struct FastField {
    int number = 0;
    const FieldInfo* info = nullptr;
  };
  struct Fast {
    bool ready = false;
    uint64_t steps = 0;
    uint16_t area = 1;
    FastArea areas[5];
    FastField fields[static_cast<size_t>(Line::PG) + 1];  // the field each line reads
    FastField csnr;
    Value value;  // a value read quietly
    uint64_t breaks = 0;  // mappedReadBreaks() when the areas were looked at
  } fast_;

  // Makes fast_ ready when the fast pass applies (see above).
  void prepareFast();
  // One publication by the fast pass; false when it was not kept (nothing of
  // it counts then).
  bool fastPublication();

  // The record of area a (not the phantom record): in place in the table's
  // mapping (fastPublication checks that no mapped page broke meanwhile),
  // else read quietly into the table's record buffer.
  const uint8_t* fastRecord(FastArea& a) {
    if (a.base) return a.base + size_t{a.at - 1} * a.length;
    if (a.table->recordNumber() != a.at || !a.table->positioned()) a.table->position(a.at);
    if (!a.table->readRecordQuietly()) throw FastBail{};
    return a.table->recordBuffer();
  }
  static std::string_view bytesOf(const uint8_t* record, const FieldInfo& f) {
    return std::string_view(reinterpret_cast<const char*>(record) + f.offset, f.length);
  }
  // The text of a field of area a as TRIM gives it, save for the trailing
  // blanks of a character field, which the export form drops itself.
  std::string_view fastText(FastArea& a, const FastField& f) {
    const uint8_t* record = fastRecord(a);
    if (f.info->type == 'C') return bytesOf(record, *f.info);
    fastValue(a, f, record);
    if (!fast_.value.isText()) throw FastBail{};
    return withoutTrailingBlanks(fast_.value.text);
  }
  // The value of a field of area a, read quietly into fast_.value.
  void fastValue(FastArea& a, const FastField& f) { fastValue(a, f, fastRecord(a)); }
  void fastValue(FastArea& a, const FastField& f, const uint8_t* record) {
    struct Quiet {
      WorkAreas& areas;
      explicit Quiet(WorkAreas& w) : areas(w) { areas.setQuietReads(true); }
      ~Quiet() { areas.setQuietReads(false); }
    } quiet(rt_.areas);
    if (!a.table->decodeField(f.number, record, fast_.value)) throw FastBail{};
  }
  // TRIM(NR) == VNR in area a: false on the phantom record unless the key is
  // empty. 5 steps: NR, TRIM (2), VNR, ==.
  bool fastKeyTest(FastArea& a) {
    fast_.steps += 5;
    if (a.eof()) return key_.empty();
    // The field without its trailing blanks is the key exactly when it is the
    // key followed by blanks.
    return a.keyFits && std::memcmp(fastRecord(a) + a.nr->offset, a.key.data(), a.key.size()) == 0;
  }

  // The statements in both forms: F false makes them, F true is the fast pass.
  template <bool F>
  void at(int line) {
    if constexpr (F)
      ++fast_.steps;
    else
      at(line);
  }
  template <bool F>
  bool EOF_() {
    if constexpr (!F) return EOF_();
    fast_.steps += 2;  // EOF, the call
    FastArea& a = fast_.areas[fast_.area];
    return fast_.area == 1 ? a.wa->eof : a.eof();
  }
  // VNR := TRIM(NR)
  template <bool F>
  void assignKey() {
    if constexpr (!F) {
      Value key = TRIM(name(nr_));
      if (export_) key_.assign(key.isText() ? std::string_view(key.text) : std::string_view());
      assign("VNR", std::move(key));
    } else {
      fast_.steps += 4;  // NR, TRIM (2), the assignment
      FastArea& a = fast_.areas[fast_.area];
      key_.assign(withoutTrailingBlanks(bytesOf(fastRecord(a), *a.nr)));
      for (uint16_t n = 2; n <= 4; ++n) {
        FastArea& d = fast_.areas[n];
        d.keyFits = key_.size() <= d.nr->length;
        if (!d.keyFits) continue;
        d.key.assign(key_);
        d.key.resize(d.nr->length, ' ');
      }
    }
  }
  template <bool F>
  void QOUT() {
    if constexpr (F)
      fast_.steps += 2;  // QOUT, the call
    else
      QOUT();
  }
  template <bool F>
  void QOUT(const Value& v) {
    if constexpr (F)
      fast_.steps += 3;  // the constant, QOUT, the call
    else
      QOUT(constant(v));
  }
  template <bool F>
  void DBSELECTAREA(int n) {
    if constexpr (F) {
      fast_.steps += 3;  // the constant, DBSELECTAREA, the call
      fast_.area = static_cast<uint16_t>(n);
    } else {
      DBSELECTAREA(constant(areas_[n]));
    }
  }
  template <bool F>
  void DBLOCATE(int which) {
    if constexpr (!F) {
      DBLOCATE(which);
    } else {
      fast_.steps += 7;  // the condition, three NILs, .F., __DBLOCATE, the call
      FastArea& a = fast_.areas[fast_.area];
      a.found = false;
      uint32_t record = a.index->find(key_);
      a.at = record == 0 ? a.count + 1 : record;
      if (record == 0) return;
      // The search tests the record the index gives by the condition.
      if (!fastKeyTest(a)) throw FastBail{};
      a.found = true;
    }
  }
  template <bool F>
  bool FOUND() {
    if constexpr (!F) return FOUND();
    fast_.steps += 2;  // FOUND, the call
    return fast_.areas[fast_.area].found;
  }
  template <bool F>
  void DBSKIP() {
    if constexpr (!F) {
      DBSKIP();
    } else {
      fast_.steps += 3;  // 1, DBSKIP, the call
      // core moves on only once the publication is kept.
      if (fast_.area != 1) ++fast_.areas[fast_.area].at;
    }
  }
  template <bool F>
  bool sameKey() {
    if constexpr (!F) return sameKey();
    FastArea& a = fast_.areas[fast_.area];
    const bool same = fastKeyTest(a);
    fast_.steps += 1;  // the jump
    if (!same) return false;
    fast_.steps += 2;  // EOF, the call
    return !a.eof();
  }
  template <bool F>
  void fieldLine(Line kind, std::string_view tag, NameRef& fieldName,
                 std::string_view suffix = {}) {
    if constexpr (!F) {
      fieldLine(kind, tag, fieldName, suffix);
    } else {
      // The tag, the name, TRIM (2), +, (the suffix, +,) QOUT (2).
      fast_.steps += suffix.empty() ? 7 : 9;
      std::string_view bytes = fastText(fast_.areas[fast_.area], fast_.fields[size_t(kind)]);
      if (uint64_t{tag.size()} + bytes.size() + suffix.size() >= kMaxTextLength) throw FastBail{};
      export_->line(kind, bytes);
    }
  }
  template <bool F>
  void addressLine(Line kind, std::string_view tag) {
    fieldLine<F>(kind, tag, names_.CS, ".");
  }
  // CSNR < 999
  template <bool F>
  bool belowReprint() {
    if constexpr (!F) return test(less(name(names_.CSNR), number(999)));
    fast_.steps += 4;  // CSNR, 999, <, the jump
    fastValue(fast_.areas[fast_.area], fast_.csnr);
    if (!fast_.value.isNumber()) throw FastBail{};
    return truthOf(vorlix::lessThan(fast_.value, reprint_, rt_));
  }
  // QOUT("TC " + TRIM(STR(TC)))
  template <bool F>
  void citationLine() {
    if constexpr (!F) {
      Value tag = text("TC ");
      Value count = TRIM(STR(name(names_.TC)));
      QOUTLine(Line::TC, plus(std::move(tag), std::move(count)), 3, 0);
    } else {
      fast_.steps += 9;  // "TC ", TC, STR (2), TRIM (2), +, QOUT (2)
      fastValue(fast_.areas[fast_.area], fast_.fields[size_t(Line::TC)]);
      if (!fast_.value.isNumber()) throw FastBail{};
      const std::string count = renderNumber(fast_.value);
      export_->line(Line::TC, withoutTrailingBlanks(count));
    }
  }

  template <bool F>
  bool publication();

  Runtime& rt_;
  size_t depth_;
  // The output file's name (--output, isi.txt by default) as SET 19 makes it
  // full; FERASE gets the same name, so it never erases another file.
  const std::string outputName_;
  // The export form's channel; nullptr in the exact form.
  std::unique_ptr<ExportOutput> exportOwned_;
  ExportOutput* export_ = nullptr;
  // The key of the publication, for the export form's UT.
  std::string key_;
  NameRef nr_{"NR"}, vnr_{"VNR"};
  const Value areas_[5]{Value(), Value::string("1"), Value::string("2"), Value::string("3"),
                        Value::string("4")};
  const Value one_ = Value::number(int64_t{1}, 3);
  const Value reprint_ = Value::number(int64_t{999}, 3);
  const Value ptj_ = Value::string("PT J"), er_ = Value::string("ER ");
  // The fields of the lines.
  struct Names {
    NameRef AU{"AU"}, TI{"TI"}, SO{"SO"}, LA{"LA"}, DT{"DT"}, CSNR{"CSNR"}, CS{"CS"}, CR{"CR"},
        TC{"TC"}, PU{"PU"}, SN{"SN"}, J9{"J9"}, PD{"PD"}, PY{"PY"}, VL{"VL"}, IS{"IS"}, BP{"BP"},
        EP{"EP"}, PG{"PG"};
  } names_;
  std::vector<std::shared_ptr<const Condition>> search_;
  std::vector<ValueList> searchArgs_;
};

void Vorlix::prepareFast() {
  fast_.ready = false;
  fast_.breaks = mappedReadBreaks();
  if (!export_ || !export_->isOpen() || !rt_.areas.keyIndexesUsed() ||
      rt_.settings.logical(kDeleted) || rt_.areas.currentNumber() != 1)
    return;
  for (uint16_t n = 1; n <= 4; ++n) {
    FastArea& a = fast_.areas[n];
    a = FastArea{};
    a.wa = rt_.areas.area(n);
    if (!a.wa || !a.wa->table || a.wa->filter) return;
    a.table = a.wa->table.get();
    if (a.table->shared()) return;
    const int nr = a.table->fieldIndex(nr_);
    if (nr == 0 || a.table->fieldInfo(nr).type != 'C') return;
    a.nr = &a.table->fieldInfo(nr);
    a.count = a.table->recordCount();
    // Mapped now, a table stays mapped unless a page of it is found cut
    // short, which fastPublication sees (and prepareFast runs again).
    a.base = a.table->recordInPlace(1);
    a.length = a.table->recordLength();
    if (n == 1) continue;
    if (!keyFieldCannotFail(*a.nr) || a.table->fieldIndex(vnr_) != 0) return;
    auto it = a.wa->keyIndexes.find(nr);
    if (it == a.wa->keyIndexes.end() || !it->second) return;
    a.index = it->second.get();
  }
  // The fields, in the area each line reads them in.
  auto field = [&](uint16_t area, NameRef& name, FastField& out) {
    const DbfTable& t = *fast_.areas[area].table;
    out.number = t.fieldIndex(name);
    out.info = out.number ? &t.fieldInfo(out.number) : nullptr;
    return out.info && out.info->kind;
  };
  auto line = [&](Line l) -> FastField& { return fast_.fields[static_cast<size_t>(l)]; };
  Names& n = names_;
  if (!field(2, n.AU, line(Line::Author)) || !field(1, n.TI, line(Line::TI)) ||
      !field(1, n.SO, line(Line::SO)) || !field(1, n.LA, line(Line::LA)) ||
      !field(1, n.DT, line(Line::DT)) || !field(3, n.CS, line(Line::Address)) ||
      !field(3, n.CSNR, fast_.csnr) || !field(4, n.CR, line(Line::Reference)) ||
      !field(1, n.TC, line(Line::TC)) || !field(1, n.PU, line(Line::PU)) ||
      !field(1, n.SN, line(Line::SN)) || !field(1, n.J9, line(Line::J9)) ||
      !field(1, n.PD, line(Line::PD)) || !field(1, n.PY, line(Line::PY)) ||
      !field(1, n.VL, line(Line::VL)) || !field(1, n.IS, line(Line::IS)) ||
      !field(1, n.BP, line(Line::BP)) || !field(1, n.EP, line(Line::EP)) ||
      !field(1, n.PG, line(Line::PG)))
    return;
  line(Line::Reprint) = line(Line::Address);
  fast_.ready = true;
}

bool Vorlix::fastPublication() {
  fast_.steps = 0;
  fast_.area = 1;
  fast_.areas[1].at = fast_.areas[1].table->recordNumber();
  if (mappedReadBreaks() != fast_.breaks) {
    // A mapping may be given up on the next read of its table: the areas are
    // looked at again after this publication.
    fast_.ready = false;
    return false;
  }
  try {
    if (!publication<true>()) return false;
  } catch (const FastBail&) {
    return false;
  }
  // Bytes read in place from a page found cut short meanwhile are zeros, not
  // the file's: the statements read them again through the file.
  if (mappedReadBreaks() != fast_.breaks) return false;
  if (fast_.steps >= rt_.procs.stepsToPoll()) return false;
  rt_.procs.skipSteps(static_cast<uint32_t>(fast_.steps));
  export_->endRecord();
  rt_.areas.skip(*fast_.areas[1].wa, 1);
  return true;
}

// Lines 15 to 76, one publication: false at the end of core (line 15). F
// chooses the fast pass (see Fast): the same statements, counted.
template <bool F>
bool Vorlix::publication() {
  at<F>(15);
  if (EOF_<F>()) return false;
  at<F>(16), assignKey<F>();
  rt_.areas.expectKeyedSearches(nr_, {2, 3, 4});
  at<F>(17), QOUT<F>();
  at<F>(18), QOUT<F>(ptj_);
  if (export_) export_->beginRecord(key_, rt_.areas.current()->table->recordNumber());

  at<F>(19), DBSELECTAREA<F>(2);
  at<F>(20), DBLOCATE<F>(0);
  at<F>(21);
  if (FOUND<F>()) {
    at<F>(22), fieldLine<F>(Line::Author, "AU ", names_.AU);
    at<F>(23), DBSKIP<F>();
    for (;;) {
      at<F>(24);
      if (!sameKey<F>()) break;
      at<F>(25), fieldLine<F>(Line::Author, "   ", names_.AU);
      at<F>(26), DBSKIP<F>();
    }
  }

  at<F>(29), DBSELECTAREA<F>(1);
  at<F>(30), fieldLine<F>(Line::TI, "TI ", names_.TI);
  at<F>(31), fieldLine<F>(Line::SO, "SO ", names_.SO);
  at<F>(32), fieldLine<F>(Line::LA, "LA ", names_.LA);
  at<F>(33), fieldLine<F>(Line::DT, "DT ", names_.DT);

  at<F>(34), DBSELECTAREA<F>(3);
  at<F>(35), DBLOCATE<F>(1);
  at<F>(36);
  if (FOUND<F>()) {
    at<F>(37);
    if (belowReprint<F>()) {
      at<F>(38), addressLine<F>(Line::Address, "C1 ");
    } else {
      at<F>(40), addressLine<F>(Line::Reprint, "RP ,, ");
    }
    at<F>(42), DBSKIP<F>();
    for (;;) {
      at<F>(43);
      if (!sameKey<F>()) break;
      at<F>(44);
      if (belowReprint<F>()) {
        at<F>(45), addressLine<F>(Line::Address, "   ");
      } else {
        at<F>(47), addressLine<F>(Line::Reprint, "RP ,, ");
      }
      at<F>(49), DBSKIP<F>();
    }
  }

  at<F>(52), DBSELECTAREA<F>(4);
  at<F>(53), DBLOCATE<F>(2);
  at<F>(54);
  if (FOUND<F>()) {
    at<F>(55), fieldLine<F>(Line::Reference, "CR ", names_.CR);
    at<F>(56), DBSKIP<F>();
    for (;;) {
      at<F>(57);
      if (!sameKey<F>()) break;
      at<F>(58), fieldLine<F>(Line::Reference, "   ", names_.CR);
      at<F>(59), DBSKIP<F>();
    }
  }

  at<F>(62), DBSELECTAREA<F>(1);
  at<F>(63), citationLine<F>();
  at<F>(64), fieldLine<F>(Line::PU, "PU ", names_.PU);
  at<F>(65), fieldLine<F>(Line::SN, "SN ", names_.SN);
  at<F>(66), fieldLine<F>(Line::J9, "J9 ", names_.J9);
  at<F>(67), fieldLine<F>(Line::PD, "PD ", names_.PD);
  at<F>(68), fieldLine<F>(Line::PY, "PY ", names_.PY);
  at<F>(69), fieldLine<F>(Line::VL, "VL ", names_.VL);
  at<F>(70), fieldLine<F>(Line::IS, "IS ", names_.IS);
  at<F>(71), fieldLine<F>(Line::BP, "BP ", names_.BP);
  at<F>(72), fieldLine<F>(Line::EP, "EP ", names_.EP);
  at<F>(73), fieldLine<F>(Line::PG, "PG ", names_.PG);
  at<F>(74), QOUT<F>(er_);
  // The fast pass ends the record once it knows the publication is made.
  if (!F && export_) export_->endRecord();
  at<F>(75), QOUT<F>();
  at<F>(76), DBSKIP<F>();
  return true;
}

void Vorlix::run() {
  at(1), DBSELECTAREA(constant(areas_[1]));
  at(2), DBUSEAREA("core");
  at(3), DBSELECTAREA(constant(areas_[2]));
  at(4), DBUSEAREA("au");
  at(5), DBSELECTAREA(constant(areas_[3]));
  at(6), DBUSEAREA("cs");
  at(7), DBSELECTAREA(constant(areas_[4]));
  at(8), DBUSEAREA("cr");

  at(10), FERASE(outputName_);
  at(11), SETALTFILE({text(outputName_), logical(false)});
  at(12), SET(18, {text("on")});

  at(14), DBSELECTAREA(constant(areas_[1]));
  for (;;) {
    if (fast_.ready && fastPublication()) continue;
    if (!publication<false>()) break;
    if (export_) prepareFast();
  }

  // The closing sequence.
  at(78);
  DBCLOSEALL();
  step(), step();                    // __SETFORMAT(): no form is active
  step(), step();                    // __MVCLEAR()
  rt_.memvars.clearAllButGetlist();
  step(), step(), step();            // READKILL(.T.): no form input to end
  assign("GETLIST", Value::list({}));
  SET(18, {text("OFF")});
  SETALTFILE({text("")});
  at(79);
}

}  // namespace

void VORLIX(Runtime& rt, const std::vector<std::string>& /*args*/) {
  FrameGuard frame(rt.procs, "VORLIX", kModule, 0);
  size_t depth = rt.procs.frames().size() - 1;
  struct Privates {
    Runtime& rt;
    size_t depth;
    ~Privates() { rt.memvars.releasePrivates(depth); }
  } privates{rt, depth};
  Vorlix(rt).run();
}

void registerVorlix(Runtime& rt) {
  rt.procedures["VORLIX"] = VORLIX;
  rt.mainProcedure = "VORLIX";
}

}  // namespace vorlix

// VORLIX: the conversion, statement by statement. The numbers given to at()
// are the line numbers that error traces and the cancel message report.
//
// Every elementary operation costs one step (the line number, naming an
// operation, a constant, a field or variable, a call, an operator, a jump), so
// the keyboard is polled at a steady rate of the procedure's own work, every
// 65,536 steps, whatever the tables hold.
#include "conversion/vorlix.h"

#include <memory>

#include "runtime/export_output.h"
#include "runtime/file_names.h"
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
    at(15);
    if (EOF_()) break;
    at(16);
    {
      Value key = TRIM(name(nr_));
      if (export_) key_.assign(key.isText() ? std::string_view(key.text) : std::string_view());
      assign("VNR", std::move(key));
    }
    rt_.areas.expectKeyedSearches(nr_, {2, 3, 4});
    at(17), QOUT();
    at(18), QOUT(constant(ptj_));
    if (export_) export_->beginRecord(key_, rt_.areas.current()->table->recordNumber());

    at(19), DBSELECTAREA(constant(areas_[2]));
    at(20), DBLOCATE(0);
    at(21);
    if (FOUND()) {
      at(22), fieldLine(Line::Author, "AU ", names_.AU);
      at(23), DBSKIP();
      for (;;) {
        at(24);
        if (!sameKey()) break;
        at(25), fieldLine(Line::Author, "   ", names_.AU);
        at(26), DBSKIP();
      }
    }

    at(29), DBSELECTAREA(constant(areas_[1]));
    at(30), fieldLine(Line::TI, "TI ", names_.TI);
    at(31), fieldLine(Line::SO, "SO ", names_.SO);
    at(32), fieldLine(Line::LA, "LA ", names_.LA);
    at(33), fieldLine(Line::DT, "DT ", names_.DT);

    at(34), DBSELECTAREA(constant(areas_[3]));
    at(35), DBLOCATE(1);
    at(36);
    if (FOUND()) {
      at(37);
      if (test(less(name(names_.CSNR), number(999)))) {
        at(38), addressLine(Line::Address, "C1 ");
      } else {
        at(40), addressLine(Line::Reprint, "RP ,, ");
      }
      at(42), DBSKIP();
      for (;;) {
        at(43);
        if (!sameKey()) break;
        at(44);
        if (test(less(name(names_.CSNR), number(999)))) {
          at(45), addressLine(Line::Address, "   ");
        } else {
          at(47), addressLine(Line::Reprint, "RP ,, ");
        }
        at(49), DBSKIP();
      }
    }

    at(52), DBSELECTAREA(constant(areas_[4]));
    at(53), DBLOCATE(2);
    at(54);
    if (FOUND()) {
      at(55), fieldLine(Line::Reference, "CR ", names_.CR);
      at(56), DBSKIP();
      for (;;) {
        at(57);
        if (!sameKey()) break;
        at(58), fieldLine(Line::Reference, "   ", names_.CR);
        at(59), DBSKIP();
      }
    }

    at(62), DBSELECTAREA(constant(areas_[1]));
    at(63);
  {
    Value tag = text("TC ");
    Value count = TRIM(STR(name(names_.TC)));
    QOUTLine(Line::TC, plus(std::move(tag), std::move(count)), 3, 0);
  }
    at(64), fieldLine(Line::PU, "PU ", names_.PU);
    at(65), fieldLine(Line::SN, "SN ", names_.SN);
    at(66), fieldLine(Line::J9, "J9 ", names_.J9);
    at(67), fieldLine(Line::PD, "PD ", names_.PD);
    at(68), fieldLine(Line::PY, "PY ", names_.PY);
    at(69), fieldLine(Line::VL, "VL ", names_.VL);
    at(70), fieldLine(Line::IS, "IS ", names_.IS);
    at(71), fieldLine(Line::BP, "BP ", names_.BP);
    at(72), fieldLine(Line::EP, "EP ", names_.EP);
    at(73), fieldLine(Line::PG, "PG ", names_.PG);
    at(74), QOUT(constant(er_));
    if (export_) export_->endRecord();
    at(75), QOUT();
    at(76), DBSKIP();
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

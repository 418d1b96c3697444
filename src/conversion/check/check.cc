// VORLIX_CHECK: the check, statement by statement. The numbers given to at()
// are the line numbers that error traces and the cancel message report; where
// the check reads what the conversion reads, they are the conversion's.
#include "conversion/check/check.h"

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "conversion/check/check_findings.h"
#include "conversion/check/check_report.h"
#include "conversion/command_line.h"
#include "conversion/lines/publication_lines.h"
#include "dbf/field_kinds.h"
#include "platform/write_fully.h"
#include "runtime/core/text_ops.h"
#include "runtime/data/work_areas.h"

namespace vorlix {

namespace {

constexpr const char* kModule = "vorlix";
constexpr const char* kName = "VORLIX_CHECK";

// The characters a text field of fixed width holds; 0 for a field that has
// no fixed width (a memo) or holds no text.
uint32_t textWidth(const FieldInfo& f) {
  if (!f.kind || f.kind->memo || !f.kind->textNeverFails) return 0;
  // Wide fields hold two bytes a character; declaredLength counts characters.
  if (f.type == 0x1A || f.type == 0x1B) return f.declaredLength;
  return f.length;
}

// A text field of fixed width that the conversion reads, and how many of its
// values fill that width.
struct WidthCount {
  int field;
  const char* name;
  uint32_t width;
  bool character;         // a C field: its value is its bytes in the record
  uint64_t values = 0;    // that fill the width
  uint64_t nonBlank = 0;  // that are not blank
};

class Check {
 public:
  Check(Runtime& rt, const CheckOptions& options) : rt_(rt), options_(options) {
    auto never = std::make_shared<Condition>();
    never->definedIn = kName;
    never->module = kModule;
    never->evaluate = [] { return Value::boolean(false); };
    searchArgs_ =
        ValueList{Value::condition(never), Value(), Value(), Value(), Value::boolean(false)};
  }

  void run();

 private:
  void at(int line) {
    rt_.procs.setLine(line);
    step();
  }
  void step() { rt_.procs.step(); }

  void DBUSEAREA(const char* table) {
    ValueList args{Value::boolean(false), Value(), Value::string(table), Value(), Value(),
                   Value::boolean(false)};
    rt_.areas.DBUSEAREA(args);
  }
  Value TRIM(Value v) {
    FrameGuard frame(rt_.procs, "TRIM");
    return vorlix::TRIM(std::move(v), rt_);
  }
  Value STR(const Value& v) {
    FrameGuard frame(rt_.procs, "STR");
    return vorlix::STR(v, rt_);
  }
  // TRIM(name) on the current record of the current area, as a line of the
  // conversion reads a field; the value itself is not needed.
  void readText(std::string_view name) { TRIM(rt_.areas.lookupName(name)); }

  // TRIM(NR) of the current record of the current area, as the conversion's
  // search condition reads it; false when it gives no text (the run is
  // ending).
  bool readKey(std::string_view& key);

  bool scanCore(WorkArea& wa, PublicationKeys& keys, TableFindings& out);
  bool scanDetail(uint16_t area, PublicationKeys& keys, TableFindings& out);
  // The fields of core that the lines of the conversion read (rows [first,
  // end) of kPublicationLines), on core's first record, each at its line.
  void readCoreFields(WorkArea& core, RowRange rows);

  // NR and the text fields of the lines that read table `area`, those of
  // them of fixed width.
  std::vector<WidthCount> widthFields(DbfTable& t, uint16_t area);
  // The deleted flag, the full-width values and the code pages of the
  // record just read.
  void countRecord(DbfTable& t, std::vector<WidthCount>& widths, TableFindings& out);
  void keepWidths(const std::vector<WidthCount>& widths, TableFindings& out);
  // A text value of the table being read, for the Code pages section.
  void countCodePage(std::string_view value, TableFindings& out);
  KeyDecoding decoding(DbfTable& t) const { return {t.codePageMark(), options_.codePage}; }

  Runtime& rt_;
  const CheckOptions& options_;
  NameRef nr_{kKeyField}, vnr_{kKeyVariable};
  const Value areas_[5]{Value(), Value::string("1"), Value::string("2"), Value::string("3"),
                        Value::string("4")};
  ValueList searchArgs_;
  Value keyValue_;  // the key when it is not a character field's bytes
  // How the texts of the table being read are read.
  TextEncoding encoding_ = textEncoding(0, kDefaultCodePage);
  std::string scratch_;  // a value decoded, for its count of U+FFFD
  int errorsRaised_ = 0;
};

bool Check::readKey(std::string_view& key) {
  std::string_view bytes;
  const WorkAreas::FieldText got = rt_.areas.characterField(nr_, bytes);
  if (got == WorkAreas::FieldText::Bytes) {
    key = withoutTrailingBlanks(bytes);
    return true;
  }
  keyValue_ = TRIM(got == WorkAreas::FieldText::Unreadable ? rt_.areas.lookupNameAfterField(nr_)
                                                           : rt_.areas.lookupName(nr_));
  if (!keyValue_.isText()) return false;
  key = keyValue_.text;
  return true;
}

std::vector<WidthCount> Check::widthFields(DbfTable& t, uint16_t area) {
  std::vector<const char*> names{kKeyField};
  for (const PublicationLine& l : kPublicationLines)
    if (l.area == area && l.kind != LineKind::Number &&
        std::find_if(names.begin(), names.end(),
                     [&](const char* n) { return std::string_view(n) == l.field; }) == names.end())
      names.push_back(l.field);
  std::vector<WidthCount> out;
  for (const char* name : names) {
    const int n = t.fieldIndex(name);
    if (n == 0) continue;
    const FieldInfo& f = t.fieldInfo(n);
    if (uint32_t width = textWidth(f)) out.push_back({n, name, width, f.type == 'C'});
  }
  return out;
}

void Check::countRecord(DbfTable& t, std::vector<WidthCount>& widths, TableFindings& out) {
  bool deleted = false;
  if (t.isDeleted(deleted) && deleted) ++out.deleted;
  const uint8_t* record = t.recordBuffer();
  Value v;
  for (WidthCount& w : widths) {
    if (w.character) {
      const FieldInfo& f = t.fieldInfo(w.field);
      const std::string_view bytes(reinterpret_cast<const char*>(record) + f.offset, f.length);
      const size_t used = withoutTrailingBlanks(bytes).size();
      if (used > 0) ++w.nonBlank;
      if (used == f.length) ++w.values;
      countCodePage(bytes.substr(0, used), out);
    } else if (t.getValue(w.field, v) && v.isText()) {
      const size_t used = withoutTrailingBlanks(v.text).size();
      if (used > 0) ++w.nonBlank;
      if (used == w.width) ++w.values;
    }
  }
}

void Check::countCodePage(std::string_view value, TableFindings& out) {
  if (std::all_of(value.begin(), value.end(), [](char c) { return (c & 0x80) == 0; })) return;
  TableFindings::CodePageCounts& c = out.codePages;
  ++c.values;
  const TextEncoding& e = encoding_;
  ++(e.utf8For(value) ? c.utf8 : c.page);
  scratch_.clear();
  c.notDecoded += e.appendUtf8(scratch_, value);
}

void Check::keepWidths(const std::vector<WidthCount>& widths, TableFindings& out) {
  // A field whose values all fill it is a code of fixed width, not cut text.
  for (const WidthCount& w : widths)
    if (w.values > 0 && 2 * w.values <= w.nonBlank)
      out.fullWidth.push_back({w.name, w.width, w.values});
}

bool Check::scanCore(WorkArea& wa, PublicationKeys& keys, TableFindings& out) {
  DbfTable& t = *wa.table;
  encoding_ = decoding(t).encoding();
  keys.setEncoding(encoding_);
  std::vector<WidthCount> widths = widthFields(t, kCore);
  const uint32_t count = t.recordCount();
  keys.reserve(count);
  for (uint32_t r = 1; r <= count; ++r) {
    at(16);
    rt_.areas.goTo(wa, r);
    std::string_view key;
    if (!readKey(key)) return false;
    keys.add(key, r);
    countRecord(t, widths, out);
  }
  keys.finish();
  out.records = count;
  keepWidths(widths, out);
  return true;
}

void Check::readCoreFields(WorkArea& core, RowRange rows) {
  rt_.areas.selectArea(kCore);
  rt_.areas.goTo(core, 1);
  for (size_t i = rows.first; i < rows.end; ++i) {
    const PublicationLine& l = kPublicationLines[i];
    at(l.line);
    if (l.kind == LineKind::Number)
      TRIM(STR(rt_.areas.lookupName(l.field)));
    else
      readText(l.field);
  }
}

bool Check::scanDetail(uint16_t area, PublicationKeys& keys, TableFindings& out) {
  const bool publications = keys.publications() > 0;
  const ProcedureTable& lines = tableIn(area);
  at(lines.passLine);
  rt_.areas.DBSELECTAREA(areas_[area]);
  WorkArea* wa = rt_.areas.current();
  at(lines.searchLine);
  if (!wa) {
    // The conversion's first search in a free area: "Workarea not in use".
    if (publications) rt_.areas.DBLOCATE(searchArgs_);
    return true;
  }
  DbfTable& t = *wa->table;
  encoding_ = decoding(t).encoding();
  const uint32_t count = t.recordCount();
  std::vector<WidthCount> widths = widthFields(t, area);
  // With a field VNR in the table the search compares NR with that field,
  // not with the memory variable that holds the publication's key.
  const bool comparesWithField = publications && t.fieldIndex(vnr_) != 0;
  std::unique_ptr<DetailScan> scan;
  if (publications && !comparesWithField) scan = std::make_unique<DetailScan>(keys, encoding_);
  uint32_t runFirst = 0, runLast = 0;
  bool runOver = false;

  for (uint32_t r = 1; r <= count; ++r) {
    step();
    rt_.areas.goTo(*wa, r);
    if (!t.readRecord()) return false;
    countRecord(t, widths, out);
    if (scan) {
      std::string_view key;
      if (!readKey(key)) return false;
      scan->add(key, r);
    } else if (comparesWithField && !runOver) {
      // TRIM(NR) == VNR, record by record as the search and the walk after
      // it evaluate it; the same records for every publication.
      std::string_view key;
      if (!readKey(key)) return false;
      const Value nr = Value::string(std::string(key));
      const bool equal = truthOf(exactEqual(nr, rt_.areas.lookupName(vnr_), rt_));
      if (equal) {
        if (runFirst == 0) runFirst = r;
        runLast = r;
      } else if (runFirst != 0) {
        runOver = true;
      }
    }
  }
  out.records = count;
  keepWidths(widths, out);

  uint32_t firstWritten = 0;
  if (scan) {
    scan->finish();
    out.written = scan->written();
    out.leftOut = scan->leftOut();
    out.orphans = scan->orphans();
    out.nearMatches = scan->nearMatches();
    for (const auto& e : scan->leftOutExamples())
      out.leftOutShown.push_back({e.record, e.key, e.runFirst, e.runLast});
    for (const auto& e : scan->orphanExamples()) out.orphansShown.push_back({e.record, e.key});
    for (const auto& e : scan->nearExamples())
      out.nearShown.push_back(
          {e.record, e.key, std::string(keys.key(e.publication)), keys.firstRecord(e.publication)});
    firstWritten = scan->firstWritten();
  } else if (comparesWithField) {
    out.comparesWithField = true;
    out.fieldRunFirst = runFirst;
    out.fieldRunLast = runLast;
    out.written = runFirst == 0 ? 0 : runLast - runFirst + 1;
    out.leftOut = count - out.written;
    firstWritten = runFirst;
  } else {
    // No publication: the conversion never searches, so writes no record.
    out.orphans = count;
  }
  scan.reset();

  // The fields of the lines, read on the first record that gives a line.
  if (firstWritten != 0) {
    rt_.areas.goTo(*wa, firstWritten);
    size_t line = area == kAu ? kAuthorLine : kReferenceLine;
    if (area == kCs) {
      at(kAddressChoice.line);
      const bool address = truthOf(lessThan(rt_.areas.lookupName(kAddressChoice.field),
                                            Value::number(kAddressChoice.below, 3), rt_));
      line = address ? kAddressLine : kReprintLine;
    }
    at(kPublicationLines[line].line), readText(kPublicationLines[line].field);
  }
  return true;
}

void Check::run() {
  // Until the report is out the check has not come to its end: Quit, the
  // cancel key and internal errors all leave this exit code behind.
  rt_.ERRORLEVEL(Value::number(int64_t{1}));
  // The check reads every table once from front to back, which its read-ahead
  // buffers serve as fast as a mapping would. Unmapped, its memory is what
  // the keys take and nothing that depends on the limits of the process: a
  // mapping that fits under a limit would take the room the keys need later,
  // so that a larger limit could fail where a smaller one passes.
  rt_.areas.setMappedReads(false);
  // An error answered with Default leaves the text form of its dialog on
  // the line where the report would begin: the handler's calls are counted.
  struct CountedHandler {
    Runtime& rt;
    Handler installed;
    ~CountedHandler() {
      if (rt.handler) rt.handler = installed;
    }
  } counted{rt_, rt_.handler};
  if (rt_.handler)
    rt_.handler = [this, installed = rt_.handler](ErrorRecord& r) {
      ++errorsRaised_;
      return installed(r);
    };

  for (const ProcedureTable& t : kTables) {
    at(t.selectLine), rt_.areas.DBSELECTAREA(areas_[t.area]);
    at(t.openLine), DBUSEAREA(t.name);
  }

  CheckFindings findings;
  // The findings of each table, by work area.
  TableFindings* tables[kCr + 1] = {nullptr, &findings.core, &findings.details[0],
                                    &findings.details[1], &findings.details[2]};
  for (const ProcedureTable& t : kTables) {
    tables[t.area]->name = t.name;
    WorkArea* wa = rt_.areas.area(t.area);
    tables[t.area]->open = wa != nullptr;
    tables[t.area]->decoding = wa ? decoding(*wa->table) : KeyDecoding{0, options_.codePage};
  }

  PublicationKeys keys;
  WorkArea* core = rt_.areas.area(kCore);
  at(14), rt_.areas.DBSELECTAREA(areas_[kCore]);
  if (core && !scanCore(*core, keys, findings.core)) return;
  const bool publications = keys.publications() > 0;

  // The detail tables in the order of the conversion's passes, each followed
  // by the fields of core whose lines come after it.
  for (uint16_t area : {kAu, kCs, kCr}) {
    if (!scanDetail(area, keys, *tables[area])) return;
    const RowRange rows = coreRowsAfter(area);
    if (publications && rows.first < rows.end) readCoreFields(*core, rows);
  }

  findings.repeatedKeys = keys.repeatedKeys();
  for (const auto& r : keys.repeatedExamples())
    // No more times than core has records, which a 32-bit count numbers.
    findings.repeatedShown.push_back(
        {std::string(keys.key(r.id)), static_cast<uint32_t>(keys.times(r.id)), r.records});

  at(78), rt_.areas.DBCLOSEALL();
  at(79);
  // The text form of a dialog ends on the answer typed; the box form
  // leaves the screen as it was.
  const bool textDialogs = rt_.console->driver().screen() == nullptr;
  std::string report = errorsRaised_ > 0 && textDialogs ? "\n" : "";
  report += formatReport(findings);
  TerminalDriver& driver = rt_.console->driver();
  if (textDialogs) {
    // Standard output is a file or a pipe: a report that does not get there
    // is said on standard error, and the exit code stays 1.
    driver.flush();
    if (int os = writeFullyReporting(rt_.env.outFd, report.data(), report.size())) {
      const std::string message = standardOutputError(os);
      (void)writeFully(rt_.env.errFd, message.data(), message.size());
      return;
    }
  } else {
    driver.errorWrite(rt_.env.outFd, report.data(), report.size());
  }
  rt_.ERRORLEVEL(Value::number(int64_t{findings.notWritten() == 0 ? 0 : kCheckFindsLosses}));
}

}  // namespace

void VORLIX_CHECK(Runtime& rt, const CheckOptions& options) {
  FrameGuard frame(rt.procs, kName, kModule, 0);
  Check(rt, options).run();
}

void registerCheck(Runtime& rt, CheckOptions options) {
  rt.procedures[kName] = [options](Runtime& r, const std::vector<std::string>&) {
    VORLIX_CHECK(r, options);
  };
  rt.mainProcedure = kName;
}

}  // namespace vorlix

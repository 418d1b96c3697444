#include "harness.h"

#include <cstdio>
#include <cstdlib>

namespace vorlix::fuzzing {

namespace {

// The errors opening and reading a table may raise: the table and memo
// driver's own, and the name lookup's when a field cannot be read.
bool knownError(const ErrorRecord& r) {
  if (r.subSystem == "DBFNTX") {
    switch (r.subCode) {
      case 1001:
      case 1002:
      case 1056:
        return r.genCode == gen::kOpen;
      case 1010:
        return r.genCode == gen::kRead;
      case 1012:
        return r.genCode == gen::kCorruption;
      case 1020:
        return r.genCode == gen::kDataType;
      default:
        return false;
    }
  }
  return r.subSystem == "BASE" && r.genCode == gen::kNoVariable && r.subCode == 1003;
}

}  // namespace

void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "fuzz check failed: %s %s\n", what, detail.c_str());
  std::abort();
}

Answer CheckingLauncher::launch(ErrorRecord& record) {
  ++launched;
  if (!knownError(record))
    fail("unexpected error record",
         record.subSystem + "/" + std::to_string(record.subCode) + " " + record.description);
  if (!record.filename.empty() && fileNames_.count(record.filename) == 0)
    fail("error names an unknown file", record.filename);
  // A retry loop may build a fresh record on every round, so the budget is
  // the launcher's, not the record's.
  if (record.canRetry && retries_ < kRetries) {
    ++retries_;
    return Answer::Retry;
  }
  return Answer::Default;
}

Value CheckingLauncher::launchSubstitute(ErrorRecord& record) {
  fail("a table read asked for a substitute", record.operation);
}

namespace {

// Every field of the current record, and its deleted flag.
void readRecord(WorkArea& wa) {
  DbfTable& t = *wa.table;
  bool deleted = false;
  t.isDeleted(deleted);
  for (int i = 1; i <= t.fieldCount(); ++i) {
    Value v;
    if (t.getValue(i, v) && v.isText() && t.fieldInfo(i).type == 'C' &&
        v.text.size() != t.fieldInfo(i).length)
      fail("a character field lost its width", t.fieldInfo(i).name);
  }
  // Out of range: fails without an error.
  Value v;
  if (t.getValue(0, v) || t.getValue(t.fieldCount() + 1, v)) fail("field number out of range read");
}

void walkForwards(WorkAreas& areas, WorkArea& wa) {
  // The record count bounds the walk; one more step shows the end is sticky.
  uint64_t limit = uint64_t{wa.table->recordCount()} + 2;
  for (uint64_t n = 0; !wa.eof && n < limit; ++n) {
    readRecord(wa);
    areas.DBSKIP(Value::number(int64_t{1}));
  }
  if (!wa.eof) fail("the walk did not reach the end");
  readRecord(wa);  // the blank record past the end
}

}  // namespace

void walkTable(FileSystem& fs, ErrorLauncher& errors, const std::string& name, bool shared) {
  Settings settings;
  MemoryVariables memvars;
  ProcStack procs;
  WorkAreas areas(settings, fs, errors, memvars, procs);
  areas.DBSELECTAREA(Value::number(int64_t{1}));
  ValueList args{Value::boolean(false),  Value(),
                 Value::string(name),    Value(),
                 Value::boolean(shared), Value::boolean(shared)};
  if (!areas.DBUSEAREA(args)) return;
  WorkArea* wa = areas.current();
  if (!wa || !wa->table) fail("an open succeeded without a table");

  walkForwards(areas, *wa);
  for (int i = 0; i < 3; ++i) {
    areas.DBSKIP(Value::number(int64_t{-1}));
    readRecord(*wa);
  }

  // A search whose condition reads the first field by name, as the
  // conversion's does.
  if (wa->table->fieldCount() > 0) {
    std::string first = wa->table->fieldInfo(1).name;
    auto cond = std::make_shared<Condition>();
    cond->definedIn = "FUZZ";
    cond->evaluate = [&areas, first] {
      Value v = areas.lookupName(first);
      return Value::boolean(v.isText() && !v.text.empty() && v.text[0] == 'Z');
    };
    areas.DBLOCATE({Value::condition(cond)});
    readRecord(*wa);

    // The conversion's own search, TRIM(field) == variable, which an
    // exclusive table answers from a key index built from its records.
    memvars.assign("FUZZKEY", Value::string("Z"), 0);
    auto keyed = std::make_shared<Condition>();
    keyed->definedIn = "FUZZ";
    keyed->keyField = wa->table->fieldInfo(1).name.c_str();
    keyed->keyVariable = "FUZZKEY";
    keyed->evaluate = [&areas, first] {
      Value v = areas.lookupName(first);
      Value key = areas.lookupName("FUZZKEY");
      if (!v.isText() || !key.isText()) return Value::boolean(false);
      return Value::boolean(withoutTrailingBlanks(v.text) == key.text);
    };
    areas.DBLOCATE({Value::condition(keyed)});
    readRecord(*wa);
    // The conversion's read-ahead hint from each record, for this area's own
    // key index, then the search again.
    NameRef keyName(wa->table->fieldInfo(1).name);
    areas.goTop(*wa);
    for (int i = 0; i < 20 && !wa->eof; ++i) {
      areas.expectKeyedSearches(keyName, {1, 2});
      areas.DBSKIP(Value::number(int64_t{1}));
    }
    areas.DBLOCATE({Value::condition(keyed)});
    readRecord(*wa);
  }

  settings.setLogical(kDeleted, true);
  areas.goTop(*wa);
  walkForwards(areas, *wa);
  areas.DBCLOSEALL();
}

void expectUnchanged(const testing::FakeFileSystem& fs, const testing::FakeFileSystem& before) {
  if (fs.openFiles() != 0) fail("a file was left open");
  for (const char* name : {"t.dbf", "t.dbt", "t.fpt", "t.smt"})
    if (fs.bytes(name) != before.bytes(name)) fail("a file that was only read changed", name);
}

}  // namespace vorlix::fuzzing

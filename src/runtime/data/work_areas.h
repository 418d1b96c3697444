// WorkAreas: numbered work areas 1 to 65,534, each holding at most one open
// table, with the current area, the alias registry and the NETERR flag.
//
// Tables are opened by DBUSEAREA (name resolution, sharing, alias), walked by
// goTop/skip in record-number order, searched by __DBLOCATE and closed by
// DBCLOSEALL. Bare names resolve to a field of the current area first, then
// to a memory variable (lookupName); assignment always targets a memory
// variable (assignName).
//
// Errors go through the ErrorLauncher; the user-level operations push a frame
// of their own name so that call traces show them.
//
// A search whose condition is marked as TRIM(field) == variable (see
// Condition) is answered from a key index of the area where that provably
// gives what reading the table from its first record would give: the same
// record, the same flags, the same phantom record when nothing matches and the
// same stored scope. Everywhere else the search reads the table record by
// record. Tables opened exclusively are read through a read-ahead buffer.
//
// The class is defined in three parts: work_areas.cc (areas, opening and
// closing, moving, the record-by-record search), keyed_search.cc (the keyed
// search, its key indexes and the memory they share with mapped table pages;
// keyed_search.h) and name_lookup.cc (bare names).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error_record.h"
#include "base/value.h"
#include "dbf/dbf_table.h"
#include "dbf/key_index.h"
#include "dbf/read_ahead.h"
#include "platform/file_layer.h"
#include "runtime/core/memvars.h"
#include "runtime/core/procedure_stack.h"
#include "runtime/core/settings.h"

namespace vorlix {

struct LocateScope {
  std::shared_ptr<const Condition> forCondition;
  std::shared_ptr<const Condition> whileCondition;
  std::optional<int64_t> nextCount;
  std::optional<int64_t> record;
  std::optional<bool> rest;
};

struct WorkArea {
  uint16_t number = 0;
  std::string alias;
  std::string driver;
  std::unique_ptr<DbfTable> table;
  bool bof = false;
  bool eof = false;
  bool found = false;
  std::optional<LocateScope> locate;
  std::shared_ptr<const Condition> filter;  // never set by the conversion
  Value conditionResult;
  // Key indexes by field number, built by the first search that may use one
  // and kept while the table is open; nullptr when the build failed (a record
  // that could not be read), so that searches of that field read the table.
  std::map<int, std::unique_ptr<KeyIndex>> keyIndexes;
  // Indexes a search found wrong and no longer uses, kept while the table
  // is open: the export form's fast pass may be looking keys up in them on
  // threads of its own until it sees that they are gone from keyIndexes.
  std::vector<std::unique_ptr<KeyIndex>> retiredIndexes;
  // Indexes built ahead by prebuildKeyIndexes, taken by the first search
  // that builds an index of that field.
  std::map<int, std::unique_ptr<KeyIndex>> prebuiltIndexes;
};

// The launcher the tables and memo files of the work areas raise their
// errors through: the run time's, except while quiet, when the run time reads
// as ending to them, so that a read fails instead of raising its error.
class TableErrors : public ErrorLauncher {
 public:
  explicit TableErrors(ErrorLauncher& inner) : inner_(inner) {}
  Answer launch(ErrorRecord& record) override {
    return quiet ? Answer::Break : inner_.launch(record);
  }
  Value launchSubstitute(ErrorRecord& record) override {
    return quiet ? Value() : inner_.launchSubstitute(record);
  }
  bool ending() const override { return quiet || inner_.ending(); }
  bool quiet = false;

 private:
  ErrorLauncher& inner_;
};

// The settings as the tables see them (see TableOptions).
class SettingsForTables : public TableOptions {
 public:
  explicit SettingsForTables(const Settings& settings) : settings_(settings) {}
  int64_t memoDecimals() const override { return settings_.number(kDecimals); }
  std::string fptExtension() const override { return settings_.text(kMFileExt); }

 private:
  const Settings& settings_;
};

class WorkAreas {
 public:
  static constexpr uint16_t kMemvarArea = 65535;

  WorkAreas(Settings& settings, FileSystem& fs, ErrorLauncher& errors, MemoryVariables& memvars,
            ProcStack& procs);
  ~WorkAreas();

  // User-level operations.
  void DBSELECTAREA(const Value& area);
  bool DBUSEAREA(const ValueList& args);
  bool EOF_() const;
  bool BOF() const;
  bool FOUND() const;
  void DBSKIP(const Value& count);
  void DBLOCATE(const ValueList& args);  // __DBLOCATE
  void DBCLOSEALL();
  bool NETERR(const Value& newValue = Value());

  // Internal operations.
  uint16_t currentNumber() const { return current_; }
  WorkArea* current() { return currentArea_; }
  WorkArea* area(uint16_t n);
  void selectArea(uint16_t n);
  void selectFirstFree();
  bool openArea(const ValueList& args);
  bool closeArea();
  void closeAll();
  bool goTo(WorkArea& wa, int64_t n);
  bool goTop(WorkArea& wa);
  bool skipRaw(WorkArea& wa, int64_t n);
  bool skip(WorkArea& wa, int64_t n);
  bool skipFilter(WorkArea& wa, int direction);
  void setLocate(WorkArea& wa, LocateScope scope);
  bool locate(WorkArea& wa);
  bool evalCondition(WorkArea& wa, const Condition& c, Value& result);
  // The value of a bare name: a field of the current area, else a memory
  // variable, else "Variable does not exist" (with Retry).
  Value lookupName(std::string_view name);
  // The same for a name used again and again: see NameRef.
  Value lookupName(NameRef& name);
  // The first part of lookupName for a name that is a character field of the
  // current area, without building a value: its bytes in the current record
  // (valid until the area moves or is closed). NotCharacter when the name is
  // not such a field (nothing has been done then); Unreadable when the record
  // could not be read (the read error has been raised, and
  // lookupNameAfterField goes on from there as lookupName would).
  enum class FieldText { Bytes, NotCharacter, Unreadable };
  FieldText characterField(NameRef& name, std::string_view& bytes);
  Value lookupNameAfterField(NameRef& name);
  // What lookupName finds for a name that is no field of the current area:
  // the memory variable, without copying it; nullptr when the name is a
  // field there or no variable bears it (lookupName then decides).
  const Value* variableOnly(NameRef& name) const;
  // Assignment to a bare name: always a memory variable, owned by the
  // procedure at `depth`.
  void assignName(const std::string& name, Value v, size_t depth);

  // A hint, for a pass over the current area in which every record leads to
  // searches of areas `areas` for its trimmed `keyField`: warms the key
  // indexes and the records the searches of the next records will read. It
  // reads no file and changes nothing a search or read gives.
  void expectKeyedSearches(NameRef& keyField, std::initializer_list<uint16_t> areas);

  // For a pass that will search all these areas by TRIM(keyField): their key
  // indexes of that field are built now, together, on as many threads as
  // there are processors for (see key_index_build.h), from the records as
  // they stand in the tables' mappings (a character field of a mapped table
  // held exclusively; others are left to their searches). The first search
  // that would build one takes it instead, and counts the steps the build
  // would have counted, its polls among them; it finds the same records the
  // index it would have built finds. The areas whose bit is set in
  // `releaseAreas` (1 << n for area n) give the pages of their tables back
  // as the build goes (DbfTable::releaseRecords): for a pass that will read
  // them in order, so they are never all resident.
  void prebuildKeyIndexes(NameRef& keyField, std::initializer_list<uint16_t> areas,
                          uint32_t releaseAreas = 0);

  // Key indexes are on from the start; turned off, every search reads the
  // table record by record (for comparing the two, and for diagnosis).
  void useKeyIndexes(bool on) { keyIndexesOn_ = on; }
  bool keyIndexesUsed() const { return keyIndexesOn_; }
  // Likewise for characterField: turned off, it answers NotCharacter, so that
  // every name is read as a value.
  void useRecordBytes(bool on) { recordBytesOn_ = on; }
  // Table and memo files opened exclusively from now on may be mapped into
  // memory (off at the start): only while the fault handler that recovers a
  // read past the end of a file cut short under its mapping is installed
  // (see read_ahead.h).
  void setMappedReads(bool on) { readAhead_.setMappedReads(on); }
  // Every table and memo file opened exclusively from now on may be mapped,
  // whatever they take together: their pages are the system's cache of the
  // files, and a pass that jumps through all of them (the export form) reads
  // them fastest so. The key indexes no longer take room from the mappings.
  void mapEveryTable();
  // Reads of tables and memo files made while quiet fail without raising
  // their errors (see TableErrors), for a caller that then makes the same
  // read again, not quietly, where one fails.
  void setQuietReads(bool on) { tableErrors_.quiet = on; }

  bool netErr() const { return netErr_; }
  void setNetErr(bool v) { netErr_ = v; }
  size_t openCount() const { return areas_.size(); }

  // The table name resolution: the name the open error reports (after the
  // default extension) and the name found by the directory search.
  std::string reportName(const std::string& given) const;
  std::string searchName(const std::string& reported);

 private:
  bool registerAlias(WorkArea& wa, const std::string& alias);
  // The search of a marked key condition answered from the key index:
  // true or false as locate reports, or nullopt when the index does not apply
  // and the table must be read record by record.
  std::optional<bool> locateByKey(WorkArea& wa, const LocateScope& scope);
  // The area's key index of field n, built on first use; nullptr when the
  // table cannot be indexed.
  KeyIndex* keyIndex(WorkArea& wa, int n);
  uint16_t aliasArea(const std::string& alias) const;
  Value resolveName(NameRef& name, bool tryField);

  Settings& settings_;
  SettingsForTables tableOptions_;
  FileSystem& fs_;
  ReadAheadFileSystem readAhead_;  // table and memo files are opened through it
  ErrorLauncher& errors_;
  TableErrors tableErrors_;
  MemoryVariables& memvars_;
  ProcStack& procs_;

  uint16_t current_ = 1;
  WorkArea* currentArea_ = nullptr;
  std::map<uint16_t, std::unique_ptr<WorkArea>> areas_;  // ascending area number
  // Areas found by number lately (nullptr: no table there), forgotten
  // whenever an area is opened or closed.
  struct AreaHit {
    bool valid = false;
    uint16_t number = 0;
    WorkArea* area = nullptr;
  };
  static constexpr size_t kAreaHits = 8;
  AreaHit areaHits_[kAreaHits];
  void forgetAreaHits();
  std::map<std::string, uint16_t> aliases_;
  bool netErr_ = false;
  // The serial number of the last table opened (see NameRef); the first is 1.
  uint64_t lastSerial_ = 0;
  std::string defaultDriver_;
  bool keyIndexesOn_ = true;
  bool mapEveryTable_ = false;
  bool recordBytesOn_ = true;
  // The records of the last expectKeyedSearches batch: [from, to) of a table.
  static constexpr size_t kAhead = 8;
  struct Expected {
    uint64_t table = 0;
    uint32_t from = 0;
    uint32_t to = 0;
  } expected_;
};

// The truth rule of conditions: a logical is its value, a number is true when
// not zero (NaN included), everything else is false.
bool truthOf(const Value& v);

}  // namespace vorlix

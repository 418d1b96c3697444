/*
 * Keeps the open tables by area number and moves a record pointer through each. Opening resolves
 * the file name, loads the table, registers its alias, puts the area into areas_ and goes to the
 * first visible record. All moves end in goTo, which sets bof and eof and clears found; skip and
 * skipFilter then adjust the flags, and locate sets found last. Conditions run through
 * evalCondition, which selects their area for the time being. Whoever adds or removes an area must
 * call forgetAreaHits and bring currentArea_ up to date, since both hold plain pointers into
 * areas_.
 */
#include "runtime/data/work_areas.h"

#include <cmath>

#include "base/ascii.h"
#include "runtime/core/file_names.h"

namespace vorlix {

namespace {

// The table drivers registered at start-up. DBFNTX adds index handling to
// DBFFPT, which adds memo files to DBF; without an active index order all of
// them read tables the same way.
const char* const kDrivers[] = {"DBF", "DBFFPT", "DBFBLOB", "DBFNTX"};

// The comparison is exact, so the caller passes the name in upper case, as openArea does.
bool driverRegistered(const std::string& name) {
  for (const char* d : kDrivers)
    if (name == d) return true;
  return false;
}

// A single letter A to K, or M, stands for an area by itself.
bool isAreaLetter(const std::string& alias) {
  // Only capitals are tested, because openArea has already upper-cased the alias.
  if (alias.size() != 1) return false;
  char c = alias[0];
  return (c >= 'A' && c <= 'K') || c == 'M';
}

}  // namespace

bool truthOf(const Value& v) {
  if (v.kind == Value::Kind::Logical) return v.logical;
  if (v.kind == Value::Kind::Integer) return v.integer != 0;
  if (v.kind == Value::Kind::Double) return v.dbl != 0 || std::isnan(v.dbl);
  return false;
}

// Two launchers are kept: errors_ takes the errors raised by the operations here, while tables get
// tableErrors_, which wraps the same launcher and can be silenced without silencing the
// operations.
WorkAreas::WorkAreas(Settings& settings, FileSystem& fs, ErrorLauncher& errors,
                     MemoryVariables& memvars, ProcStack& procs)
    : settings_(settings),
      tableOptions_(settings),
      fs_(fs),
      readAhead_(fs),
      errors_(errors),
      tableErrors_(errors),
      memvars_(memvars),
      procs_(procs) {}

WorkAreas::~WorkAreas() { closeAll(); }

// A small direct-mapped cache in front of the map: area n uses slot n % 8, so areas 1 and 9
// displace each other. A miss is cached too, as a null pointer, which is why opening a table must
// clear the slots just as closing one does.
WorkArea* WorkAreas::area(uint16_t n) {
  AreaHit& hit = areaHits_[n % kAreaHits];
  if (hit.valid && hit.number == n) return hit.area;
  auto it = areas_.find(n);
  hit = AreaHit{true, n, it == areas_.end() ? nullptr : it->second.get()};
  return hit.area;
}

void WorkAreas::forgetAreaHits() {
  for (AreaHit& hit : areaHits_) hit.valid = false;
}

// Selecting a number without a table is allowed: currentArea_ is then null, and the next open
// without a new-area request fills that number.
void WorkAreas::selectArea(uint16_t n) {
  current_ = n;
  currentArea_ = area(n);
}

// The map runs in ascending order, so the first number that differs from the counter is a gap:
// with areas 1, 2 and 4 open, the loop stops at 4 with n at 3. Without a gap n ends one above the
// highest area.
void WorkAreas::selectFirstFree() {
  uint16_t n = 1;
  for (const auto& [number, wa] : areas_) {
    if (number != n) break;
    ++n;
  }
  selectArea(n);
}

// 0 means no such alias; it is never a valid area number, so callers can test for it.
uint16_t WorkAreas::aliasArea(const std::string& alias) const {
  auto it = aliases_.find(alias);
  return it == aliases_.end() ? 0 : it->second;
}

// Selecting an area ---------------------------------------------------------

void WorkAreas::DBSELECTAREA(const Value& arg) {
  // A number selects that area, or the first free one when out of range. Text is read, after
  // leading blanks, as digits, then as a lone area letter, and only then as an alias, so "12"
  // never reaches the alias registry.
  FrameGuard frame(procs_, "DBSELECTAREA");
  if (!arg.isText()) {
    int64_t n = integerPart(arg);
    if (n >= 1 && n <= 65534)
      selectArea(static_cast<uint16_t>(n));
    else
      selectFirstFree();
    return;
  }
  const std::string& t = arg.text;
  size_t i = t.find_first_not_of(' ');
  if (i == std::string::npos) i = t.size();
  uint64_t number = 0;
  auto letterAlone = [&](size_t at) { return at + 1 >= t.size() || t[at + 1] == ' '; };
  if (i < t.size() && isAsciiDigit(t[i])) {
    while (i < t.size() && isAsciiDigit(t[i])) {
      number = number * 10 + static_cast<uint64_t>(t[i] - '0');
      // Holding the value at 65536 on every digit keeps a long digit string from overflowing and
      // wrapping round to a valid area number.
      if (number > 65536) number = 65536;  // anything above 65,535 selects a free area
      ++i;
    }
  } else if (i < t.size() && ((t[i] >= 'A' && t[i] <= 'K') || (t[i] >= 'a' && t[i] <= 'k')) &&
             letterAlone(i)) {
    // Setting bit 0x20 makes the letter lower case, so "A" and "a" both give 1 and "K" gives 11.
    number = static_cast<uint64_t>((t[i] | 0x20) - 'a') + 1;
  } else if (i < t.size() && (t[i] == 'M' || t[i] == 'm') && letterAlone(i)) {
    number = kMemvarArea;
  } else {
    size_t end = t.find_first_of(" \t", i);
    std::string alias = asciiUpper(t.substr(i, (end == std::string::npos ? t.size() : end) - i));
    if (alias.size() > 63) alias.resize(63);
    // The lookup is repeated after each Retry, since the error handler may have opened a table
    // under that alias meanwhile. Any other answer leaves the selection as it was.
    for (;;) {
      number = aliasArea(alias);
      if (number != 0) break;
      ErrorRecord r = runtimeError("BASE", gen::kNoAlias, 1002, t);
      r.canRetry = true;
      if (errors_.launch(r) != Answer::Retry) return;
    }
  }
  if (number >= 1 && number <= 65535)
    selectArea(static_cast<uint16_t>(number));
  else
    selectFirstFree();
  // The number 65535, whether from the letter M or from digits, cannot hold a table, so the
  // selection moves on to a free area.
  if (current_ == kMemvarArea) selectFirstFree();
}

// Opening -------------------------------------------------------------------

std::string WorkAreas::reportName(const std::string& given) const {
  // The cut to 263 characters comes before the extension is looked for, so a longer name can lose
  // its own extension and get ".dbf" after the cut.
  std::string name = given.size() > 263 ? given.substr(0, 263) : given;
  SplitName parts = splitFileName(name, settings_.dirSeparator());
  if (parts.extension.empty() && settings_.logical(kDefExtensions)) name += ".dbf";
  return name;
}

// A name with a directory is taken as it stands. Otherwise the default directory is tried before
// those of the path list, and the first existing file wins. When none exists the name in the
// default directory is returned, so that the open which follows fails there and yields the
// system's error code.
std::string WorkAreas::searchName(const std::string& reported) {
  char sep = settings_.dirSeparator();
  if (!splitFileName(reported, sep).directory.empty()) return reported;
  std::string inDefault = joinFileName(settings_.text(kDefault), reported, sep);
  if (fs_.exists(fileSystemName(inDefault, settings_))) return inDefault;
  for (const std::string& dir : settings_.pathList()) {
    std::string candidate = joinFileName(dir, reported, sep);
    if (fs_.exists(fileSystemName(candidate, settings_))) return candidate;
  }
  return inDefault;
}

bool WorkAreas::DBUSEAREA(const ValueList& args) {
  FrameGuard frame(procs_, "DBUSEAREA");
  return openArea(args);
}

bool WorkAreas::openArea(const ValueList& args) {
  auto arg = [&](size_t i) -> const Value& {
    static const Value kNone;
    return i < args.size() ? args[i] : kNone;
  };
  // The target area, emptied first.
  if (arg(0).isLogical() && arg(0).logical) selectFirstFree();
  // The area is emptied before the other arguments are checked, so a call that fails on its
  // driver, name or alias still closes the table that was open there.
  uint16_t target = current_;
  bool occupied = false;
  if (area(target)) occupied = !closeArea();
  netErr_ = false;
  // The driver.
  std::string driver;
  if (arg(1).isText()) {
    driver = asciiUpper(arg(1).text);
    if (driver.size() > 31) driver.resize(31);
  } else {
    // The default is chosen once, the first registered name in this order, and kept for later
    // calls.
    if (defaultDriver_.empty()) {
      for (const char* d : {"DBFNTX", "DBFCDX", "DBFFPT", "DBF"}) {
        if (driverRegistered(d)) {
          defaultDriver_ = d;
          break;
        }
      }
    }
    driver = defaultDriver_;
  }
  // An area that would not empty, an unknown driver, a name that is no text.
  if (occupied || !driverRegistered(driver)) {
    ErrorRecord r = runtimeError("DBCMD", gen::kArgument, 1015, "DBUSEAREA");
    errors_.launch(r);
    return false;
  }
  if (!arg(2).isText()) {
    ErrorRecord r = runtimeError("DBCMD", gen::kArgument, 1005, "DBUSEAREA");
    errors_.launch(r);
    return false;
  }
  // The open request.
  bool readOnly = arg(5).isLogical() && arg(5).logical;
  // An explicit argument decides, otherwise the EXCLUSIVE setting does; an AUTOSHARE value of 2
  // overrides both and opens exclusively.
  bool shared = arg(4).isLogical() ? arg(4).logical : !settings_.logical(kExclusive);
  if (settings_.number(kAutoShare) == 2) shared = false;
  // Name and alias.
  std::string reported = reportName(arg(2).text);
  std::string alias;
  if (arg(3).isText()) {
    alias = asciiUpper(arg(3).text);
  } else {
    alias = asciiUpper(splitFileName(reported, settings_.dirSeparator()).name);
  }
  while (!alias.empty() && alias.back() == ' ') alias.pop_back();
  // DBSELECTAREA cuts names to the same 63 characters, so a longer alias is still found when it is
  // given in full.
  if (alias.size() > 63) alias.resize(63);

  // The file; Retry searches the directories again, and launches the same
  // record, so its tries count up.
  std::unique_ptr<File> file;
  // Both lambdas below share found and os: each attempt overwrites them, and the failure report
  // reads what the latest attempt left.
  std::string found;
  int os = 0;
  ErrorRecord openError = fileError(driver, gen::kOpen, 1001, reported, 0, true, true);
  auto attempt = [&] {
    found = searchName(reported);
    os = 0;
    file = readAhead_.open(fileSystemName(found, settings_),
                           readOnly ? Access::ReadOnly : Access::ReadWrite,
                           shared ? Sharing::Shared : Sharing::Exclusive,
                           /*allowReadOnlyFallback=*/true, os);
    return file != nullptr;
  };
  // A refusal for lack of access reads as a file in use; a name that only
  // files in other letter case have is named with them.
  auto failed = [&](ErrorRecord& r) {
    r.osCode = os == kOsAccessDenied ? kOsInUse : os;
    r.filename = nameWithCaseVariants(
        reported, os == kOsFileNotFound ? readAhead_.caseVariants(fileSystemName(found, settings_))
                                        : std::vector<std::string>{});
  };
  if (!retryWhileFailing(errors_, openError, attempt, failed)) return false;

  // Header, fields and memo file.
  TableContext ctx{readAhead_, tableErrors_, tableOptions_, ++lastSerial_};
  // The serial passed in ctx is new for each load, so anything remembered about a table by serial
  // cannot be mistaken for a later table in the same area.
  std::unique_ptr<DbfTable> table =
      DbfTable::load(std::move(file), fileSystemName(found, settings_), shared, readOnly, ctx);
  if (!table) return false;

  auto wa = std::make_unique<WorkArea>();
  wa->number = target;
  wa->driver = driver;
  wa->table = std::move(table);
  // The alias.
  if (!registerAlias(*wa, alias)) return false;
  // Until this point the area belongs to the local pointer alone, so a refused alias drops it and
  // closes the file with nothing left in areas_. The plain pointer is taken because the next line
  // moves ownership into the map.
  WorkArea* placed = wa.get();
  areas_[target] = std::move(wa);
  // The check for an occupied area cached a null for this number; without this call selectArea
  // would find no table.
  forgetAreaHits();
  selectArea(target);
  // Record buffer, record count, first record.
  placed->table->finishOpen();
  // Going to the top can fail because, with DELETED on, it reads records to pass over the deleted
  // ones. The area was selected just above, so closeArea removes the new one.
  if (!goTop(*placed)) {
    closeArea();
    return false;
  }
  return true;
}

bool WorkAreas::registerAlias(WorkArea& wa, const std::string& alias) {
  // Letters, digits and underscores after a letter or underscore; blanks may follow.
  bool legal = !alias.empty() && (isAsciiLetter(alias[0]) || alias[0] == '_');
  size_t i = 0;
  while (legal && i < alias.size() &&
         (isAsciiLetter(alias[i]) || isAsciiDigit(alias[i]) || alias[i] == '_'))
    ++i;
  while (legal && i < alias.size() && alias[i] == ' ') ++i;
  if (!legal || i != alias.size()) {
    ErrorRecord r = runtimeError("DBCMD", gen::kIllegalAlias, 1010, alias);
    r.canDefault = true;
    errors_.launch(r);
    return false;
  }
  // A lone area letter counts as taken even when no table uses it, because DBSELECTAREA would read
  // it as an area and never look it up as an alias.
  if (isAreaLetter(alias) || aliasArea(alias) != 0) {
    ErrorRecord r = runtimeError("DBCMD", gen::kAliasInUse, 1011, alias);
    r.canDefault = true;
    errors_.launch(r);
    return false;
  }
  wa.alias = alias;
  aliases_[alias] = wa.number;
  return true;
}

// Closing -------------------------------------------------------------------

bool WorkAreas::closeArea() {
  // Closing an area that holds no table succeeds. The area number stays selected, so an open that
  // follows can reuse it.
  auto it = areas_.find(current_);
  if (it == areas_.end()) return true;
  WorkArea& wa = *it->second;
  wa.filter.reset();
  wa.locate.reset();
  if (!wa.alias.empty()) aliases_.erase(wa.alias);
  areas_.erase(it);  // closes the table file and its memo file
  forgetAreaHits();
  currentArea_ = nullptr;
  return true;
}

void WorkAreas::closeAll() {
  for (auto& [number, wa] : areas_) {
    wa->filter.reset();
    wa->locate.reset();
    wa->table.reset();
  }
  areas_.clear();
  forgetAreaHits();
  aliases_.clear();
  current_ = 1;
  currentArea_ = nullptr;
}

void WorkAreas::DBCLOSEALL() {
  FrameGuard frame(procs_, "DBCLOSEALL");
  closeAll();
}

// Moving --------------------------------------------------------------------

bool WorkAreas::goTo(WorkArea& wa, int64_t n) {
  // Any number outside 1 to count lands on the phantom record with both flags set: with 10
  // records, 0 and 11 both give record 11. On an empty table every move ends on record 1 as the
  // phantom. Callers that want only one of the flags clear the other afterwards.
  DbfTable& t = *wa.table;
  uint32_t count = t.recordCount();  // recomputed in shared mode
  if (n >= 1 && n <= static_cast<int64_t>(count)) {
    t.position(static_cast<uint32_t>(n));
    wa.bof = wa.eof = false;
  } else {
    t.setBlankRecord(count + 1);
    wa.bof = wa.eof = true;
  }
  wa.found = false;
  return true;
}

bool WorkAreas::goTop(WorkArea& wa) {
  if (!goTo(wa, 1)) return false;
  return skipFilter(wa, 1);
}

bool WorkAreas::skipRaw(WorkArea& wa, int64_t n) {
  // From record 3, a move of -2 reaches record 1 normally, while -3 or less stays on record 1 and
  // sets bof. From the phantom record, -1 reaches the last record.
  int64_t cur = wa.table->recordNumber();
  // A count beyond every record lands past the end (or on the top): summed
  // with the position it must not overflow.
  if (n > 0) return goTo(wa, n > INT64_MAX - cur ? INT64_MAX : cur + n);
  if (n < 0) {
    if (n > -cur) return goTo(wa, cur + n);
    bool ok = goTo(wa, 1);
    wa.bof = true;
    return ok;
  }
  // A move by 0 positions the table on the same record again; the flags are put back because goTo
  // would reset them.
  bool bof = wa.bof, eof = wa.eof;
  bool ok = goTo(wa, cur);
  wa.bof = bof;
  wa.eof = eof;
  return ok;
}

bool WorkAreas::skip(WorkArea& wa, int64_t n) {
  bool ok = true;
  // With a filter or DELETED on, the count refers to visible records, so the move is made one
  // record at a time, with hidden ones passed over after each step. Otherwise the target is
  // computed in one jump.
  if (n == 0 || wa.filter || settings_.logical(kDeleted)) {
    if (n == 0) {
      ok = skipRaw(wa, 0);
    } else {
      int dir = n > 0 ? 1 : -1;
      // Negating after the conversion to unsigned gives the right magnitude even for the smallest
      // int64_t, whose negation would overflow as a signed value.
      uint64_t steps = n > 0 ? static_cast<uint64_t>(n) : 0 - static_cast<uint64_t>(n);
      for (uint64_t i = 0; i < steps && ok; ++i) {
        ok = skipRaw(wa, dir) && skipFilter(wa, dir);
        if (wa.bof || wa.eof) break;
      }
    }
  } else {
    ok = skipRaw(wa, n);
    if (ok && n < 0 && wa.bof) {
      ok = goTop(wa);
      // goTop clears bof through goTo, so it is set again to tell the caller that the move ran
      // into the top.
      wa.bof = true;
    }
  }
  // goTo sets both flags on the phantom record; only the one for the direction of the move is
  // kept.
  if (n < 0) wa.eof = false;
  if (n > 0) wa.bof = false;
  return ok;
}

// Moves on from the current record until one is visible or an end is reached; the current record
// itself is tested first. False means a record or a condition could not be evaluated, not that
// nothing was visible.
bool WorkAreas::skipFilter(WorkArea& wa, int direction) {
  bool deleted = settings_.logical(kDeleted);
  if (!wa.filter && !deleted) return true;
  while (!wa.bof && !wa.eof) {
    bool skipIt = false;
    if (deleted) {
      bool isDel = false;
      if (!wa.table->isDeleted(isDel)) return false;
      skipIt = isDel;
    }
    if (!skipIt && wa.filter) {
      Value v;
      if (!evalCondition(wa, *wa.filter, v)) return false;
      // Only a logical false hides a record. A filter that gives any other kind of value leaves it
      // visible, unlike truthOf, which counts such values as false unless they are nonzero
      // numbers.
      skipIt = v.isLogical() && !v.logical;
    }
    if (!skipIt) break;
    if (!skipRaw(wa, direction)) return false;
  }
  // Running into the top while going backward may leave the table on a hidden record 1, so the
  // first visible record is sought forward and bof is set again.
  if (direction < 0 && wa.bof) {
    bool ok = goTop(wa);
    wa.bof = true;
    return ok;
  }
  return true;
}

void WorkAreas::DBSKIP(const Value& count) {
  FrameGuard frame(procs_, "DBSKIP");
  if (!currentArea_) {
    ErrorRecord r = runtimeError("DBCMD", gen::kNoWorkarea, 2001, "DBSKIP");
    errors_.launch(r);
    return;
  }
  int64_t n = count.isNumber() ? integerPart(count) : 1;
  skip(*currentArea_, n);
}

bool WorkAreas::EOF_() const { return currentArea_ ? currentArea_->eof : true; }
bool WorkAreas::BOF() const { return currentArea_ ? currentArea_->bof : true; }
bool WorkAreas::FOUND() const { return currentArea_ ? currentArea_->found : false; }

bool WorkAreas::NETERR(const Value& newValue) {
  // The old value is returned even when a new one is set.
  bool old = netErr_;
  if (newValue.isLogical()) netErr_ = newValue.logical;
  return old;
}

// Searching -----------------------------------------------------------------

void WorkAreas::setLocate(WorkArea& wa, LocateScope scope) { wa.locate = std::move(scope); }

void WorkAreas::DBLOCATE(const ValueList& args) {
  FrameGuard frame(procs_, "__DBLOCATE");
  if (!currentArea_) {
    ErrorRecord r = runtimeError("DBCMD", gen::kNoWorkarea, 35, "__DBLOCATE");
    errors_.launch(r);
    return;
  }
  auto arg = [&](size_t i) -> const Value& {
    static const Value kNone;
    return i < args.size() ? args[i] : kNone;
  };
  LocateScope scope;
  if (arg(0).isCondition()) scope.forCondition = arg(0).block;
  if (arg(1).isCondition()) scope.whileCondition = arg(1).block;
  if (arg(2).isNumber()) scope.nextCount = integerPart(arg(2));
  if (arg(3).isNumber()) scope.record = integerPart(arg(3));
  if (arg(4).isLogical()) scope.rest = arg(4).logical;
  WorkArea& wa = *currentArea_;
  setLocate(wa, std::move(scope));
  locate(wa);
}

bool WorkAreas::locate(WorkArea& wa) {
  // The scope is copied: a condition may replace the area's stored scope.
  LocateScope scope = *wa.locate;
  // An empty result may come after the key search has moved the table. The scan is still right,
  // because that search takes only scopes that start with goTop, which begins again from the first
  // record.
  if (std::optional<bool> indexed = locateByKey(wa, scope)) return *indexed;
  bool ok = true;
  if (scope.record)
    ok = goTo(wa, *scope.record);
  else if (!scope.nextCount && !scope.whileCondition && !(scope.rest && *scope.rest))
    ok = goTop(wa);
  // A search with a next count, a while condition or rest starts on the current record without a
  // move, so found could still hold the result of an earlier search.
  wa.found = false;
  if (!ok) return false;
  int64_t remaining = scope.nextCount ? *scope.nextCount : 0;
  uint16_t number = wa.number;
  for (;;) {
    // True means the search ran to its end, with found telling whether it matched. A next count of
    // 0 or less tests no record.
    if (scope.nextCount && remaining <= 0) return true;
    if (wa.eof) return true;
    if (scope.whileCondition) {
      Value v;
      if (!evalCondition(wa, *scope.whileCondition, v)) return false;
      if (!truthOf(v)) return true;
    }
    if (!scope.forCondition) {
      wa.found = true;
      return true;
    }
    Value v;
    if (!evalCondition(wa, *scope.forCondition, v)) return false;
    if (truthOf(v)) {
      wa.found = true;
      return true;
    }
    if (scope.record) return true;
    // The count drops before the skip, so a search of the next 3 records that fails stops on the
    // third, not on the one after it.
    if (scope.nextCount && --remaining <= 0) return true;
    if (!skip(wa, 1)) return false;
    if (area(number) != &wa) return false;
  }
}

bool WorkAreas::evalCondition(WorkArea& wa, const Condition& c, Value& result) {
  // The area is selected while the condition runs so that bare names in it resolve to that area's
  // fields.
  uint16_t remembered = current_;
  uint16_t number = wa.number;
  if (remembered != number) selectArea(number);
  Value v = c.evaluate();
  // The condition may have closed the area or opened another table there. Looking the number up
  // again and comparing addresses shows that before wa is used; the result is then dropped and the
  // caller stops.
  WorkArea* still = area(number);
  if (still != &wa || !still->table) return false;
  wa.conditionResult = v;
  // Selecting by number looks the remembered area up afresh, so currentArea_ is right even if the
  // condition closed that area.
  selectArea(remembered);
  result = std::move(v);
  return true;
}

}  // namespace vorlix

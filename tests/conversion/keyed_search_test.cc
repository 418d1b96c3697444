// The key index of the search TRIM(NR) == VNR, measured against reading the
// table from its first record: on random tables both give the same positions,
// flags, values and errors, the index is used exactly where it may be, and a
// whole conversion writes the same bytes either way, and the same again with
// every name read as a value instead of straight from the record.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "conversion/vorlix.h"
#include "dbf/key_index.h"
#include "runtime/core/text_ops.h"
#include "runtime/data/work_areas.h"
#include "runtime/runtime.h"
#include "support/dbf_writer.h"
#include "support/fake_file_system.h"
#include "support/fake_launcher.h"
#include "support/memo_writer.h"
#include "support/program_run.h"

namespace vorlix {
namespace {

using testing::DbfWriter;
using testing::FakeLauncher;

class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }
  bool percent(uint32_t p) { return below(100) < p; }

 private:
  uint64_t state_;
};

// How a table stores its NR field.
enum class KeyKind {
  Char,       // C
  VarLength,  // Q in the extended layout, with a _NullFlags area
  VarText,    // V in the extended layout
  StandardQ,  // Q in the standard layout: the length bit is in the deletion byte
  Wide,       // 0x1A
  WideVar,    // 0x1B
  Numeric,    // N: not text, never indexed
  Memo,       // M in a DBT file: a memo read may fail, never indexed
};
constexpr int kKeyKinds = 8;

bool indexable(KeyKind k) { return k != KeyKind::Numeric && k != KeyKind::Memo; }

std::string le16(uint16_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }

TEST(KeyIndex, KeepsTheFirstRecordOfEveryKey) {
  // Keys of every length around the 7 bytes a slot holds, NUL bytes and
  // blanks included, many of them added again later; the table grows many
  // times over. std::map is the reference.
  Rng rng(5);
  KeyIndex index;
  std::map<std::string, uint32_t> first;
  const char alphabet[] = {'A', 'a', '1', ' ', '\0', '\xFF'};
  auto randomKey = [&] {
    std::string k;
    for (size_t n = rng.below(12); n > 0; --n) k += alphabet[rng.below(sizeof alphabet)];
    return k;
  };
  for (uint32_t record = 1; record <= 60000; ++record) {
    std::string key = randomKey();
    ASSERT_TRUE(index.addFirst(key, record));
    first.emplace(key, record);
  }
  EXPECT_EQ(index.size(), first.size());
  for (const auto& [key, record] : first) ASSERT_EQ(index.find(key), record) << key;
  for (int i = 0; i < 20000; ++i) {
    std::string key = randomKey() + "#";
    EXPECT_EQ(index.find(key), first.count(key) ? first[key] : 0u);
  }
  EXPECT_EQ(KeyIndex().find(""), 0u);
}

TEST(KeyIndex, PartsFilledByThreadsAtOnceKeepTheFirstRecordOfEveryKey) {
  // The index filled as the conversion fills it: made at the size of its
  // keys, each part by a thread of its own, the keys left by the parts added
  // after, in order. Keys of up to 11 bytes (the longer ones are always
  // left), many of them added again later, so that parts fill up and keys
  // spill over their part's end.
  Rng rng(11);
  const char alphabet[] = {'A', '1', ' ', '\0'};
  std::vector<std::string> keys;
  for (int i = 0; i < 40000; ++i) {
    std::string k;
    for (size_t n = rng.below(rng.percent(90) ? 8 : 12); n > 0; --n)
      k += alphabet[rng.below(sizeof alphabet)];
    keys.push_back(k);
  }
  std::map<std::string, uint32_t> first;
  for (uint32_t r = 1; r <= keys.size(); ++r) first.emplace(keys[r - 1], r);
  size_t spilled = 0;  // keys of up to 7 bytes left by a full part
  for (size_t parts : {1, 2, 3, 8}) {
    SCOPED_TRACE(std::to_string(parts) + " parts");
    KeyIndex index;
    index.reserve(first.size());  // three quarters full at the end
    std::vector<std::vector<uint32_t>> left(parts);
    std::vector<size_t> added(parts);
    std::vector<std::thread> threads;
    for (size_t k = 0; k < parts; ++k)
      threads.emplace_back([&, k] {
        for (uint32_t r = 1; r <= keys.size(); ++r) {
          const uint32_t hash = KeyIndex::hashOf(keys[r - 1]);
          if (KeyIndex::partOf(hash, parts) != k) continue;
          switch (index.addFirstInPart(k, parts, keys[r - 1], hash, r)) {
            case KeyIndex::PartAdd::kAdded:
              ++added[k];
              break;
            case KeyIndex::PartAdd::kPresent:
              break;
            case KeyIndex::PartAdd::kLeft:
              left[k].push_back(r);
              break;
          }
        }
      });
    for (std::thread& t : threads) t.join();
    size_t leftKeys = 0, shortLeft = 0;
    for (size_t k = 0; k < parts; ++k) {
      index.addedInParts(added[k]);
      leftKeys += left[k].size();
      for (uint32_t r : left[k]) {
        shortLeft += keys[r - 1].size() <= 7;
        ASSERT_TRUE(index.addFirst(keys[r - 1], r));
      }
    }
    spilled += shortLeft;
    EXPECT_GT(leftKeys, shortLeft);
    EXPECT_EQ(index.size(), first.size());
    for (const auto& [key, record] : first) ASSERT_EQ(index.find(key), record) << key;
    for (int i = 0; i < 2000; ++i) EXPECT_EQ(index.find(keys[rng.below(40000)] + "#"), 0u);
  }
  EXPECT_GT(spilled, 0u);
}

// A random detail table: NR of the given kind and AU, the records of a key
// mostly together, some keys in runs of their own further on.
struct RandomDetail {
  KeyKind kind = KeyKind::Char;
  bool vnrField = false;  // a field VNR, which the condition then reads instead
  DbfWriter writer;
  testing::MemoWriter memo = testing::MemoWriter::dbt();

  void write(const std::string& dir) const {
    writer.write(dir + "/au.dbf");
    if (kind == KeyKind::Memo) memo.write(dir + "/au.dbt");
  }
};

RandomDetail randomTable(Rng& rng) {
  RandomDetail detail;
  detail.kind = static_cast<KeyKind>(rng.below(kKeyKinds));
  detail.vnrField = rng.percent(10);
  const bool wide = detail.kind == KeyKind::Wide || detail.kind == KeyKind::WideVar;
  const bool extended = detail.kind == KeyKind::VarLength || detail.kind == KeyKind::VarText;
  // Bytes, or characters when wide; keys of more than 7 bytes are kept apart
  // from the index's slots.
  const uint8_t width = static_cast<uint8_t>(1 + rng.below(rng.percent(60) ? 5 : 12));

  DbfWriter& w = detail.writer;
  w.version = extended ? 0x30 : detail.kind == KeyKind::Memo ? 0x83 : 0x03;
  if (extended) w.field("_NullFlags", '0', 1, 0, 0x01);
  switch (detail.kind) {
    case KeyKind::Char:
      w.field("NR", 'C', width);
      break;
    case KeyKind::VarLength:
    case KeyKind::StandardQ:
      w.field("NR", 'Q', width);
      break;
    case KeyKind::VarText:
      w.field("NR", 'V', width);
      break;
    case KeyKind::Wide:
      w.field("NR", 0x1A, static_cast<uint8_t>(2 * width));
      break;
    case KeyKind::WideVar:
      w.field("NR", 0x1B, static_cast<uint8_t>(2 * width + 2));
      break;
    case KeyKind::Numeric:
      w.field("NR", 'N', width);
      break;
    case KeyKind::Memo:
      w.field("NR", 'M', 10);
      break;
  }
  w.field("AU", 'C', 6);
  if (detail.vnrField) w.field("VNR", 'C', 3);

  // Keys from a small alphabet, so that keys that differ only by trailing
  // blanks, leading blanks or letter case meet; wide fields hold ASCII.
  const char* alphabet = detail.kind == KeyKind::Numeric ? "12 -" : wide ? "Aa1 " : "Aa1 \xE9";
  std::vector<std::string> keys(1 + rng.below(6));
  for (std::string& k : keys) {
    size_t n = rng.below(width + 1);
    for (size_t i = 0; i < n; ++i)
      k += alphabet[rng.below(static_cast<uint32_t>(strlen(alphabet)))];
  }
  size_t records = rng.percent(10) ? 0 : rng.below(30);
  for (size_t r = 0; r < records;) {
    const std::string& key = keys[rng.below(static_cast<uint32_t>(keys.size()))];
    for (size_t run = 1 + rng.below(4); run > 0 && r < records; --run, ++r) {
      const char deletion = " *DE"[rng.below(4)];
      std::string raw(1, deletion);
      if (extended) raw += static_cast<char>(rng.below(2));  // the NR length bit
      switch (detail.kind) {
        case KeyKind::Char:
        case KeyKind::Numeric: {
          std::string v = key;
          v.resize(width, ' ');
          raw += v;
          break;
        }
        case KeyKind::VarLength:
        case KeyKind::VarText:
        case KeyKind::StandardQ: {
          // Whether the length bit is set, the last byte is a used count.
          std::string v = key;
          v.resize(width, rng.percent(50) ? ' ' : 'x');
          v.back() = static_cast<char>(rng.percent(70) ? key.size() : rng.below(width + 3));
          raw += v;
          break;
        }
        case KeyKind::Memo:
          raw += testing::asciiReference(detail.memo.addDbtText(key));
          break;
        case KeyKind::Wide:
        case KeyKind::WideVar: {
          std::string v;
          for (size_t i = 0; i < width; ++i)
            v += le16(i < key.size() ? static_cast<uint8_t>(key[i]) : ' ');
          if (detail.kind == KeyKind::WideVar) {
            const uint16_t counts[] = {static_cast<uint16_t>(key.size()), 0xFFFF,
                                       static_cast<uint16_t>(width + 2)};
            v += le16(counts[rng.below(3)]);
          }
          raw += v;
          break;
        }
      }
      std::string au = "v" + std::to_string(r + 1);
      au.resize(6, ' ');
      raw += au;
      if (detail.vnrField) raw += std::string(rng.percent(50) ? "A  " : "   ");
      w.record(raw);
    }
  }
  return detail;
}

// One side of the comparison: work areas of their own over their own copy of
// the tables, searching with or without the key index.
struct Side {
  Side(const std::string& dir, bool indexed, FileSystem& fs)
      : dir(dir), areas(settings, fs, errors, memvars, procs) {
    settings.setText(kDefault, dir);
    areas.useKeyIndexes(indexed);
    // The procedure's search condition, marked as it marks it.
    auto c = std::make_shared<Condition>();
    c->definedIn = "TEST";
    c->keyField = "NR";
    c->keyVariable = "VNR";
    c->evaluate = [this] {
      return exactEqual(TRIM(areas.lookupName("NR"), errors), areas.lookupName("VNR"), errors);
    };
    condition = c;
  }

  bool use(const std::string& table, bool shared) {
    areas.DBSELECTAREA(Value::number(int64_t{2}));
    ValueList args{Value::boolean(false), Value(), Value::string(table), Value(),
                   Value::boolean(shared)};
    return areas.DBUSEAREA(args);
  }
  void search(const Value& key) {
    memvars.assign("VNR", key, 0);
    areas.DBLOCATE({Value::condition(condition), Value(), Value(), Value(), Value::boolean(false)});
  }
  // The run test of the procedure: the key still matches and the table has
  // not ended.
  bool sameKey() {
    Value same = exactEqual(TRIM(areas.lookupName("NR"), errors), areas.lookupName("VNR"), errors);
    return truthOf(same) && !areas.EOF_();
  }
  // Everything a caller can observe of the area, as text.
  std::string state() {
    std::string s = "area " + std::to_string(areas.currentNumber());
    WorkArea* wa = areas.current();
    if (!wa) return s + " free";
    s += " rec " + std::to_string(wa->table->recordNumber());
    s += wa->bof ? " bof" : "";
    s += wa->eof ? " eof" : "";
    s += wa->found ? " found" : "";
    s += wa->table->positioned() ? " positioned" : "";
    if (wa->locate) {
      const LocateScope& l = *wa->locate;
      s += " scope(" + std::string(l.forCondition == condition ? "for" : "?") +
           (l.whileCondition || l.nextCount || l.record ? " more" : "") +
           (l.rest ? (*l.rest ? " rest" : " norest") : "") + ")";
    }
    s += " result " + describe(wa->conditionResult);
    s += " NR " + describe(areas.lookupName("NR"));
    s += " AU " + describe(areas.lookupName("AU"));
    s += " errors";
    for (const ErrorRecord& r : errors.launched)
      s += " " + std::to_string(r.genCode) + "/" + std::to_string(r.subCode);
    return s;
  }
  // True when the area holds a key index it was able to build.
  bool hasIndex() {
    WorkArea* wa = areas.area(2);
    if (!wa) return false;
    for (const auto& [field, index] : wa->keyIndexes)
      if (index) return true;
    return false;
  }

  std::string dir;
  Settings settings;
  FakeLauncher errors;
  MemoryVariables memvars;
  ProcStack procs;
  WorkAreas areas;
  std::shared_ptr<const Condition> condition;
};

// The values searched for: every key the table holds, trimmed as the
// procedure trims it, and keys it does not hold.
std::vector<Value> searchKeys(Side& side, Rng& rng) {
  std::vector<Value> keys{Value::string(""), Value::string("A"), Value::string("A "),
                          Value::string("zz"), Value::string(" a")};
  WorkArea* wa = side.areas.current();
  if (wa) {
    for (uint32_t r = 1; r <= wa->table->recordCount(); ++r) {
      side.areas.goTo(*wa, r);
      Value nr = side.areas.lookupName("NR");
      if (nr.isText()) keys.push_back(TRIM(nr, side.errors));
    }
    side.areas.goTop(*wa);
  }
  side.errors.launched.clear();
  std::vector<Value> order;
  for (size_t i = 0; i < 3 * keys.size(); ++i)
    order.push_back(keys[rng.below(static_cast<uint32_t>(keys.size()))]);
  if (rng.percent(20))
    order.insert(order.begin() + rng.below(static_cast<uint32_t>(order.size())),
                 Value::number(int64_t{1}));
  return order;
}

TEST(SearchIndex, RandomTablesSearchAlikeWithAndWithoutTheIndex) {
  std::string dirIndexed = testing::makeScratchDir("index-on");
  std::string dirScan = testing::makeScratchDir("index-off");
  testing::FakeFileSystem fs("/");  // the real disk; reads never fail here
  int indexedTables = 0, scannedTables = 0;
  for (uint64_t seed = 1; seed <= 400; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Rng rng(seed);
    RandomDetail detail = randomTable(rng);
    detail.write(dirIndexed);
    detail.write(dirScan);
    const bool shared = rng.percent(10);
    const bool deletedOn = rng.percent(10);
    const bool filter = rng.percent(10);

    Side indexed(dirIndexed, true, fs), scan(dirScan, false, fs);
    for (Side* s : {&indexed, &scan}) {
      s->settings.setLogical(kDeleted, deletedOn);
      ASSERT_TRUE(s->use("au", shared)) << s->errors.launched.size();
      if (filter) {
        // A filter that lets every record through still changes how moves go.
        auto keep = std::make_shared<Condition>();
        keep->evaluate = [] { return Value::boolean(true); };
        s->areas.current()->filter = keep;
      }
    }
    Rng keysRng(seed * 7 + 3);
    std::vector<Value> keys = searchKeys(scan, keysRng);
    bool textSearch = false;
    NameRef nr("NR");
    for (const Value& key : keys) {
      SCOPED_TRACE("VNR " + describe(key));
      textSearch = textSearch || key.isText();
      // The read-ahead hint of the conversion, here from wherever the area
      // stands and for the area itself (and one not in use): it must change
      // nothing.
      indexed.areas.expectKeyedSearches(nr, {2, 3});
      indexed.search(key);
      scan.search(key);
      ASSERT_EQ(indexed.state(), scan.state());
      for (int steps = 0; steps < 20; ++steps) {
        bool more = indexed.sameKey();
        ASSERT_EQ(more, scan.sameKey());
        if (!more) break;
        indexed.areas.DBSKIP(Value::number(int64_t{1}));
        scan.areas.DBSKIP(Value::number(int64_t{1}));
        ASSERT_EQ(indexed.state(), scan.state());
      }
    }
    const bool mayIndex = indexable(detail.kind) && !detail.vnrField && !shared && !deletedOn &&
                          !filter && textSearch;
    EXPECT_EQ(indexed.hasIndex(), mayIndex);
    EXPECT_FALSE(scan.hasIndex());
    (mayIndex ? indexedTables : scannedTables)++;
    indexed.areas.DBCLOSEALL();
    scan.areas.DBCLOSEALL();
  }
  // The random tables took both roads.
  EXPECT_GT(indexedTables, 0);
  EXPECT_GT(scannedTables, 0);
}

TEST(SearchIndex, ARecordThatCannotBeReadLeavesTheSearchToTheScan) {
  std::string dirIndexed = testing::makeScratchDir("index-fail-on");
  std::string dirScan = testing::makeScratchDir("index-fail-off");
  DbfWriter w;
  w.field("NR", 'C', 4).field("AU", 'C', 6);
  for (int r = 1; r <= 10; ++r)
    w.row({r == 8 ? "K8" : "K" + std::to_string(r % 3), "v" + std::to_string(r)});
  w.write(dirIndexed + "/au.dbf");
  w.write(dirScan + "/au.dbf");
  const uint64_t header = 32 + 32 * 2 + 1, recordLength = 1 + 4 + 6;

  // Reads fail from record 5 on; the record with the key is record 8.
  for (uint64_t failAt : {uint64_t{5}, uint64_t{9}}) {
    SCOPED_TRACE("failing from record " + std::to_string(failAt));
    // The real disk, with a bad stretch from that record on.
    testing::FakeFileSystem fs("/");
    for (const std::string& dir : {dirIndexed, dirScan})
      fs.addFault(
          {testing::Fault::ReadError, dir + "/au.dbf", header + (failAt - 1) * recordLength});
    Side indexed(dirIndexed, true, fs), scan(dirScan, false, fs);
    ASSERT_TRUE(indexed.use("au", false));
    ASSERT_TRUE(scan.use("au", false));
    for (const char* key : {"K8", "K1", "none"}) {
      SCOPED_TRACE(key);
      indexed.search(Value::string(key));
      scan.search(Value::string(key));
      ASSERT_EQ(indexed.state(), scan.state());
    }
    EXPECT_FALSE(indexed.hasIndex());
    // The scan met the bad record and reported it: a read error (23/1010).
    bool readError = false;
    for (const ErrorRecord& r : scan.errors.launched) readError = readError || r.subCode == 1010;
    EXPECT_TRUE(readError);
  }
}

// Random databases for the conversion: keys shared between the tables, blank
// and leading-blank keys, details without a publication, separated runs,
// deleted records, and sometimes a detail table the index cannot serve.
// Text fields have widths around the eight bytes TRIM skips at a time and
// texts that fill them, are blank, or hold inner blanks, NUL and bytes
// above 127.
std::string randomText(Rng& rng, const std::string& base, uint8_t width) {
  switch (rng.below(6)) {
    case 0:
      return "";
    case 1:
      return std::string(width, 'w');  // the whole width, no padding
    case 2:
      return std::string(rng.below(width + 1u), ' ');
    case 3:
      return base + std::string(1 + rng.below(9), ' ') + "\xE9" + std::string(1, '\0');
    default:
      return base;
  }
}

void writeDatabase(const std::string& dir, Rng& rng) {
  std::vector<std::string> keys{"", " A1", "A1", "a1"};
  for (int i = 0; i < 40; ++i) keys.push_back("P" + std::to_string(rng.below(60)));
  auto key = [&] { return keys[rng.below(static_cast<uint32_t>(keys.size()))]; };
  const uint8_t widths[] = {1, 7, 8, 9, 10, 16, 17, 40};
  auto width = [&] { return widths[rng.below(sizeof widths)]; };
  const uint8_t keyWidths[] = {4, 6, 8, 9};
  const uint8_t keyWidth = keyWidths[rng.below(sizeof keyWidths)];
  const char* coreText[] = {"TI", "SO", "LA", "DT", "PU", "SN", "J9",
                            "PD", "PY", "VL", "IS", "BP", "EP", "PG"};
  DbfWriter core;
  core.field("NR", 'C', keyWidth);
  for (const char* f : coreText) core.field(f, 'C', width());
  core.field("TC", 'N', 4);
  for (size_t r = rng.below(50); r > 0; --r) {
    std::vector<std::string> row{key()};
    for (size_t i = 0; i < std::size(coreText); ++i)
      row.push_back(
          randomText(rng, std::string(coreText[i]) + std::to_string(r), core.fields[i + 1].length));
    row.push_back(std::to_string(rng.below(200)));
    core.row(row, rng.percent(5) ? '*' : ' ');
  }
  core.write(dir + "/core.dbf");

  auto detail = [&](const char* file, const char* name, bool cs) {
    DbfWriter w;
    w.field("NR", 'C', keyWidth);
    if (cs) w.field("CSNR", 'N', 4);
    const uint8_t textWidth = width();
    w.field(name, 'C', textWidth);
    if (rng.percent(15)) w.field("VNR", 'C', 3);
    const char* csnr[] = {"1", "2", "998", "999", "1000", ""};
    for (size_t r = rng.below(120); r > 0;) {
      std::string k = key();
      for (size_t run = 1 + rng.below(5); run > 0 && r > 0; --run, --r) {
        std::vector<std::string> row{k};
        if (cs) row.push_back(csnr[rng.below(6)]);
        std::string base =
            std::string(name) + " " + std::to_string(r) + (rng.percent(10) ? "." : "");
        row.push_back(randomText(rng, base, textWidth));
        row.push_back(rng.percent(50) ? "P1" : "");
        w.row(row, rng.percent(5) ? '*' : ' ');
      }
    }
    w.write(dir + "/" + file);
  };
  detail("au.dbf", "AU", false);
  detail("cs.dbf", "CS", true);
  detail("cr.dbf", "CR", false);
}

// The conversion run in this process, with every search reading its table
// from the first record and every name read as a value; returns the console
// bytes.
std::string convertScanning(const std::string& dir) {
  char here[4096];
  EXPECT_NE(getcwd(here, sizeof here), nullptr);
  EXPECT_EQ(chdir(dir.c_str()), 0);
  std::string consolePath = dir + "/console.out";
  int out = ::open(consolePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int in = ::open("/dev/null", O_RDONLY);
  RuntimeEnvironment env;
  env.args = {"vorlix"};
  env.getenv = [](const char*) -> const char* { return nullptr; };
  env.inFd = in;
  env.outFd = out;
  env.errFd = out;
  int code = vorlix::runProgram(std::move(env), [](Runtime& rt) {
    registerVorlix(rt);
    rt.areas.useKeyIndexes(false);
    rt.areas.useRecordBytes(false);
  });
  EXPECT_EQ(code, 0);
  ::close(out);
  ::close(in);
  EXPECT_EQ(chdir(here), 0);
  return testing::readFile(consolePath);
}

TEST(SearchIndex, ConversionWritesTheSameBytesWithAndWithoutTheShortCuts) {
  for (uint64_t seed = 1; seed <= 24; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::string indexedDir = testing::makeScratchDir("convert-index-on");
    std::string scanDir = testing::makeScratchDir("convert-index-off");
    Rng a(seed), b(seed);
    writeDatabase(indexedDir, a);
    writeDatabase(scanDir, b);

    // The program as built: key indexes, read-ahead, console gathered into
    // the pipe of the test.
    testing::RunResult r = testing::runProgram(indexedDir);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::string console = convertScanning(scanDir);

    std::string isi = testing::readFile(scanDir + "/isi.txt");
    ASSERT_FALSE(isi.empty());
    EXPECT_EQ(testing::readFile(indexedDir + "/isi.txt"), isi);
    EXPECT_EQ(r.out, console);
    EXPECT_EQ(r.out, isi.substr(0, isi.size() - 1));
  }
}

}  // namespace
}  // namespace vorlix

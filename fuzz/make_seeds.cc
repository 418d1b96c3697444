// Writes the seed corpora of the fuzz targets with the tests' table and memo
// writers: make_seeds DIR writes DIR/table, DIR/memo, DIR/switches, DIR/set,
// DIR/run, DIR/codepage and DIR/command_line.
// Most of the committed corpus under fuzz/corpus/ was made by this program
// (the rest are sample tables and python3-dbf's, see fuzz/README.md); rerun
// it after a change of the input formats the targets take.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/dbf_writer.h"
#include "support/memo_writer.h"

using namespace vorlix::testing;
using namespace std::string_literals;

namespace {

std::string gDir;

void seed(const std::string& target, const std::string& name, const std::string& bytes) {
  std::filesystem::create_directories(gDir + "/" + target);
  std::ofstream out(gDir + "/" + target + "/" + name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

const std::string kMemoSeparator = "\n--memo--\n";

// One table per field type, with a few records that decode to ordinary and
// to edge values.
void tableSeeds() {
  struct Typed {
    const char* name;
    uint8_t version;
    std::vector<DbfField> fields;
    std::vector<std::string> records;
  };
  const std::vector<Typed> typed = {
      {"char",
       0x03,
       {{"NR", 'C', 4}, {"LONG", 'C', 44, 1}},
       {" A1  " + std::string(300, 'x'), "*B2  " + std::string(300, ' ')}},
      {"logical_date",
       0x03,
       {{"L", 'L', 1}, {"D8", 'D', 8}, {"D3", 'D', 3}, {"D4", 'D', 4}},
       {" T20240229\x01\x02\x03\x04\x05\x06\x07"s, " ?        \0\0\0\0\0\0\0"s}},
      {"numeric",
       0x03,
       {{"N", 'N', 6, 2}, {"N0", 'N', 5}, {"F", 'F', 10}},
       {"  12.50  -3   1.5E+02", " ******1 .5 1.5E+02   "}},
      {"binary",
       0x30,
       {{"I1", 'I', 1},
        {"I3", 'I', 3},
        {"I8", 'I', 8, 2},
        {"S2", '2', 2},
        {"S4", '4', 4},
        {"Y", 'Y', 8, 4},
        {"B", 'B', 8},
        {"E", '8', 8},
        {"P", '+', 4},
        {"R", '^', 8}},
       {" " + std::string(1 + 3 + 8 + 2 + 4 + 8 + 8 + 8 + 4 + 8, '\x7f'),
        " " + std::string(1 + 3 + 8 + 2 + 4 + 8 + 8 + 8 + 4 + 8, '\x80')}},
      {"times",
       0x31,
       {{"T4", 'T', 4}, {"T8", 'T', 8}, {"AT", '@', 8}, {"EQ", '=', 8}},
       {" " + std::string(28, '\x01')}},
      {"varchar",
       0x30,
       {{"Q", 'Q', 8},
        {"V", 'V', 8, 0, 2},
        {"W", 0x1A, 8},
        {"X", 0x1B, 10},
        {"_NullFlags", '0', 1, 0, 1}},
       {" abc\0\0\0\0\x03xyz\0\0\0\0\x02"
        "a\0b\0c\0d\0"
        "a\0b\0c\0d\0\x02\0\x03"s,
        " 12345678abcdefgh"
        "\xff\xfe\xe9\0\0\0\0\0"
        "\0\0\0\0\0\0\0\0\xff\xff\x00"s}},
      {"cipher", 0x06, {{"NR", 'C', 3}}, {"Dabc", "Eabc", " abc"}},
      {"nofields", 0x03, {}, {" ", " "}},
  };
  for (const Typed& t : typed) {
    DbfWriter w;
    w.version = t.version;
    w.fields = t.fields;
    for (const std::string& r : t.records) w.record(r);
    seed("table", t.name, w.bytes());
  }

  // The conversion's shape: a core-like table.
  DbfWriter core;
  core.field("NR", 'C', 6).field("TI", 'C', 20).field("TC", 'N', 4);
  core.row({"A1", "Soil carbon", "  12"}).row({"A2", "Root growth", ""});
  seed("table", "core_like", core.bytes());

  // Memo tables: the table, the separator, the memo file.
  DbfWriter dbt;
  dbt.version = 0x83;
  dbt.field("NR", 'C', 2).field("AB", 'M', 10);
  MemoWriter dm = MemoWriter::dbt();
  uint32_t b1 = dm.addDbtText("hello memo");
  uint32_t b2 = dm.addDbtText(std::string(600, 'x'));
  dbt.row({"1", asciiReference(b1)}).row({"2", asciiReference(b2)}).row({"3", ""});
  seed("table", "dbt_memo", dbt.bytes() + kMemoSeparator + dm.bytes());

  DbfWriter fpt;
  fpt.version = 0x30;
  fpt.tableFlags = 2;
  fpt.field("NR", 'C', 2).field("AB", 'M', 4);
  MemoWriter fm = MemoWriter::fpt(64);
  uint32_t f1 = fm.addFptBlock(1, "fox text");
  uint32_t f2 = fm.addFptBlock(1002, le16(2) + "\x07" + le16(2) + "hi" + "\x19");
  fpt.row({"1", le32(f1)}).row({"2", le32(f2)});
  seed("table", "fpt_memo", fpt.bytes() + kMemoSeparator + fm.bytes());

  DbfWriter smt;
  smt.version = 0xE5;
  smt.field("NR", 'C', 2).field("AB", 'M', 10);
  MemoWriter sm = MemoWriter::smt(32);
  uint32_t s1 = sm.addRaw("smt text");
  smt.row({"1", smtReference(1, 8, s1)}).row({"2", "          "});
  seed("table", "smt_memo", smt.bytes() + kMemoSeparator + sm.bytes());

  // Damaged headers: a short file, an odd header length, a header length below 32.
  seed("table", "short_header", core.bytes().substr(0, 20));
  DbfWriter odd = core;
  odd.headerLength = 50;
  seed("table", "header_length_50", odd.bytes());
  DbfWriter tiny = core;
  tiny.headerLength = 16;
  seed("table", "header_length_16", tiny.bytes());
}

// Records of the memo target: byte 0 the flavour, byte 1 the record count,
// then the records and the memo file (see memo_fuzzer.cc for the fields).
std::string memoInput(uint8_t flavour, const std::vector<std::string>& records,
                      const std::string& memo) {
  std::string s{static_cast<char>(flavour), static_cast<char>(records.size())};
  for (const std::string& r : records) s += r;
  return s + memo;
}

// A standard-layout record of the memo target: A M10, B M4, C W10, D 0x1C
// 10, E V6, F V10, G V13, H P4, I V3, J G10 (SMT: H is 10 bytes).
std::string standardRecord(const std::string& a, const std::string& b, const std::string& c,
                           const std::string& d, const std::string& e, const std::string& f,
                           const std::string& g, const std::string& h, bool smt) {
  auto pad = [](std::string s, size_t n) {
    s.resize(n, '\0');
    return s;
  };
  return " " + pad(a, 10) + pad(b, 4) + pad(c, 10) + pad(d, 10) + pad(e, 6) + pad(f, 10) +
         pad(g, 13) + pad(h, smt ? 10 : 4) + pad("\x00\x21\x5f"s, 3) + pad(a, 10);
}

// A variant field of `len` bytes: the data, then the block number at len - 6
// and the marker in the last two bytes.
std::string variant(size_t len, const std::string& data, uint32_t block, uint16_t marker) {
  std::string s = data;
  s.resize(len - 6, '\0');
  return s + le32(block) + le16(marker);
}

void memoSeeds() {
  // DBT: texts, a text crossing a piece, a reference past the end.
  {
    MemoWriter m = MemoWriter::dbt();
    uint32_t t1 = m.addDbtText("short text");
    uint32_t t2 = m.addDbtText(std::string(700, 'y'));
    uint32_t v = m.addRaw("the rest of a long variant text");
    std::vector<std::string> recs = {
        standardRecord(asciiReference(t1), le32(t2), asciiReference(t1), asciiReference(t2),
                       variant(6, "", 0, 3), variant(10, "abcd", v, 30), variant(13, "", 0, 64002),
                       le32(t1), false),
        standardRecord(asciiReference(999), le32(0), "          ", std::string(1, '\0'),
                       variant(6, "\x12\x34\x56", 0, 64001), variant(10, "", v, 64006),
                       variant(13, "\x0a\x02" + f64le(3.25), 0, 64004), le32(77), false)};
    seed("memo", "dbt", memoInput(0, recs, m.bytes()));
  }
  // FPT: every block type.
  {
    MemoWriter m = MemoWriter::fpt(64);
    std::vector<uint32_t> blocks;
    blocks.push_back(m.addFptBlock(0, "picture"));
    blocks.push_back(m.addFptBlock(1, "text"));
    blocks.push_back(m.addFptBlock(2, item14::integer(-5)));
    blocks.push_back(m.addFptBlock(8, item14::floating(8, 2, 1.5)));
    blocks.push_back(m.addFptBlock(32, item14::date(2451545)));
    blocks.push_back(m.addFptBlock(128, item14::logical(true)));
    blocks.push_back(m.addFptBlock(1024, item14::text("item")));
    blocks.push_back(m.addFptBlock(32768, item14::array({item14::integer(1), item14::text("a"),
                                                         item14::array({item14::none()})})));
    blocks.push_back(m.addFptBlock(1002, le16(5) + "\x01\x07" + "\x07" + le16(3) + "abc" + "\x0c" +
                                             le16(1) + "\x19" + "\x1c\x05\x04\x01" + "\x21" +
                                             le32(7) + "\x08\x02"));
    for (uint32_t type = 1007; type <= 1017; ++type)
      blocks.push_back(m.addFptBlock(type, le32(0x81828384) + le32(0x3ff00000)));
    blocks.push_back(m.addFptBlock(5, "other"));
    blocks.push_back(m.addFptBlock(1, 1000000, "claims more than it has"));
    uint32_t v = m.addRaw(le32(5) + "hello");
    uint32_t tag = m.addRaw("\x06" + le16(2) + "\x01" + le16(2) + "hi" + "\x05\x01");
    std::vector<std::string> recs;
    for (size_t i = 0; i < blocks.size(); i += 2) {
      uint32_t b1 = blocks[i], b2 = i + 1 < blocks.size() ? blocks[i + 1] : 0;
      recs.push_back(standardRecord(asciiReference(b1), le32(b2), asciiReference(b2),
                                    asciiReference(b1), variant(6, "\x01", 0, 64003),
                                    variant(10, "", tag, 64005), variant(13, "", v, 64007),
                                    le32(b1), false));
    }
    seed("memo", "fpt", memoInput(1, recs, m.bytes()));
    // The same with a sub-variant signature and a block size from the
    // alternative field.
    std::string sig = m.bytes();
    sig.replace(8, 7, "SIxMemo");
    seed("memo", "fpt_sixmemo", memoInput(1, recs, sig));
    std::string flex = m.bytes();
    flex.replace(4, 4, std::string(4, '\0'));
    if (flex.size() < 542) flex.resize(542, '\0');
    flex.replace(512, 10, "FlexFile3\x03"s);
    flex.replace(540, 2, le16(64));
    seed("memo", "fpt_flexfile", memoInput(1, recs, flex));
  }
  // SMT: texts and tagged items.
  {
    MemoWriter m = MemoWriter::smt(32);
    uint32_t t = m.addRaw("smt text");
    std::string arr =
        "\x06" + le16(3) + "\x02" + le32(42) + "\x03\x08\x02" + f64le(2.5) + "\x04" + le32(2451545);
    uint32_t a = m.addRaw(arr);
    uint32_t l = m.addRaw("\x05\x01");
    std::vector<std::string> recs = {
        standardRecord(smtReference(1, 8, t), le32(t), smtReference(6, uint32_t(arr.size()), a),
                       smtReference(1, 8, t), variant(6, "", 0, 64008), variant(10, "", l, 64005),
                       variant(13, "", a, 64004), smtReference(5, 2, l), true),
        standardRecord("  ", le32(0), smtReference(9, 0, 0), smtReference(1, 9999, t),
                       variant(6, "", 0, 64009), variant(10, "", 0, 64005),
                       variant(13, "", 0, 64006), smtReference(2, 3, l), true)};
    seed("memo", "smt", memoInput(2, recs, m.bytes()));
  }
  // Extended layout with FPT: A M10, B M4, C W4, D 0x1C 4, E G10, F V10, _NullFlags.
  {
    MemoWriter m = MemoWriter::fpt(512);
    uint32_t t = m.addFptBlock(1, "wide\0t\0"s);
    uint32_t u = m.addFptBlock(1, "w\0i\0d\0e\0"s);
    std::string r = " " + asciiReference(t) + le32(u) + le32(t) + le32(u) + asciiReference(u) +
                    "varchar\0\0\x07"s + "\x01";
    seed("memo", "extended", memoInput(3, {r}, m.bytes()));
  }
  // Damaged memo headers: block size 0, a short header.
  seed("memo", "fpt_block_size_0", memoInput(1, {}, std::string(512, '\0')));
  seed("memo", "fpt_short", memoInput(1, {}, std::string(100, '\0')));
}

void switchSeeds() {
  auto words = [](const std::vector<std::string>& w) {
    std::string s;
    for (size_t i = 0; i < w.size(); ++i) s += (i ? std::string(1, '\0') : "") + w[i];
    return s;
  };
  seed("switches", "plain", words({"", "word"}));
  seed("switches", "stderr", words({"", "//STDERR", "word", "//INFO"}));
  seed("switches", "prefixes", words({"", "--QX:noalert", "//qx:GT:NUL", "//F:120", "//FLAGS"}));
  seed("switches", "environment", words({"noalert;//GT:nul,--qx:stderr:1", ""}));
  seed("switches", "numbers", words({"", "//F:99999999999999999999999", "//CANCEL:-12x"}));
}

void setSeeds() {
  auto num = [](uint8_t n) { return std::string{'\x06', static_cast<char>(n)}; };
  auto text = [](const std::string& t) {
    return std::string{'\x05', static_cast<char>(t.size())} + t;
  };
  auto call = [](const std::vector<std::string>& args) {
    return std::string(1, static_cast<char>(args.size())) + [&] {
      std::string s;
      for (const auto& a : args) s += a;
      return s;
    }();
  };
  seed("set", "logical",
       call({num(18), text("on")}) + call({num(18), text("OFF")}) + call({num(1), "\x01\x01"}));
  seed("set", "numbers",
       call({num(3), "\x02\xff"}) + call({num(14), "\x02\x05"}) +
           call({num(14), "\x03" + std::string(8, '\x7f')}) +
           call({num(25), "\x04\x7f\xf8\0\0\0\0\0\0"s}));
  seed("set", "files",
       call({num(19), text("isi"), "\x01\x01"}) + call({num(18), text("on")}) +
           call({num(22), text("extra")}) + call({num(24), text("")}) + call({num(19), text("")}));
  seed("set", "texts",
       call({num(6), text("a;b;c")}) + call({num(4), text("yyyy/mm/dd")}) +
           call({num(15), text("W+/R,N/W")}) + call({num(102), text("upper")}) +
           call({num(104), text("/")}) + call({num(114), text("UTF8")}) + call({num(112), ""}) +
           call({num(200)}));
}

}  // namespace

// Databases of the run target: keys, then core, au, cs and cr, then a memo
// file, joined by "--next--" lines (see run_fuzzer.cc). Enough publications
// for the export form's fast pass to start.
void runSeeds() {
  const std::string next = "\n--next--\n";
  auto core = [](bool textTc) {
    DbfWriter w;
    w.version = 0x03;
    w.field("NR", 'C', 6).field("TI", 'C', 16).field("SO", 'C', 8).field("LA", 'C', 7);
    w.field("DT", 'C', 7).field("TC", textTc ? 'C' : 'N', 4);
    for (const char* f : {"PU", "SN", "J9", "PD", "PY", "VL", "IS", "BP", "EP", "PG"})
      w.field(f, 'C', 4);
    for (int i = 1; i <= 90; ++i)
      w.row({"P" + std::to_string(i % 85), "Title \xe9 " + std::to_string(i), "J", "English",
             "Article", std::to_string(i % 7), "PUB", "1-2", "J", "JAN", "2015", "1", "2", "3", "4",
             "5"});
    return w.bytes();
  };
  DbfWriter au;
  au.version = 0x03;
  au.field("NR", 'C', 6).field("AU", 'C', 12);
  DbfWriter cs;
  cs.version = 0x03;
  cs.field("NR", 'C', 6).field("CSNR", 'N', 4).field("CS", 'C', 16);
  DbfWriter cr;
  cr.version = 0x03;
  cr.field("NR", 'C', 6).field("CR", 'C', 16);
  for (int i = 0; i < 90; ++i) {
    const std::string key = "P" + std::to_string(i);
    au.row({key, "Smith, J"}).row({key, "Doe, \x82R"});
    cs.row({key, "1", "Univ North."}).row({key, "999", "Smith, Univ"});
    cr.row({key, "Doe R, 2001"}).row({key, "Roe K, 2010"});
  }
  au.row({"X1", "Nobody"});
  cs.row({"p1", "1", "near match"});
  cr.row({"P1", "left out"});
  seed("run", "database",
       "d" + next + core(false) + next + au.bytes() + next + cs.bytes() + next + cr.bytes());
  // TC of the wrong kind: a dialog offering Quit alone, answered by the keys.
  seed("run", "dialog",
       "\x1bq" + next + core(true) + next + au.bytes() + next + cs.bytes() + next + cr.bytes());
  // A missing table (Retry, then Default), and a memo field in au.
  seed("run", "missing_cr", "rd" + next + core(false) + next + au.bytes() + next + cs.bytes());
  DbfWriter memoAu;
  memoAu.version = 0x83;
  memoAu.field("NR", 'C', 6).field("AU", 'M', 10);
  MemoWriter dbt = MemoWriter::dbt();
  const uint32_t b1 = dbt.addDbtText("Smith, J\r\nDoe, R");
  for (int i = 0; i < 90; ++i) memoAu.row({"P" + std::to_string(i), asciiReference(b1)});
  seed("run", "memo_au",
       "d" + next + core(false) + next + memoAu.bytes() + next + cs.bytes() + next + cr.bytes() +
           next + dbt.bytes());
}

// The code-page target: four choices of code page, then NUL-separated
// values (see codepage_fuzzer.cc).
void codePageSeeds() {
  seed("codepage", "western",
       "\x03\x05\x02\x00P1\0Smith, J\0M\xfcller, K\0Soil \x93"
       "carbon\x94"
       "\0J\0English\0Article\0Univ \x81, Dept.\0Smith\0Doe R\0\0PUB"s);
  seed("codepage", "controls", "\x65\x0b\xc8\x10 K \t\r\n\x7f\0\x01\x02\r\r\n\n\0\xff\xfe"s);
  seed("codepage", "digits", "1252");
}

// The command-line target: NUL-separated words after argument 0.
void commandLineSeeds() {
  seed("command_line", "export", "--format=wos\0--output=x.txt\0--codepage=1252"s);
  seed("command_line", "check",
       "--check\0--codepage\0"
       "850"s);
  seed("command_line", "switches", "//STDERR\0plain\0--qx:INFO\0//GT:NUL"s);
  seed("command_line", "help", "--format\0isi\0--help"s);
  seed("command_line", "errors", "--output\0--format=wos\0--bogus"s);
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  gDir = argv[1];
  tableSeeds();
  memoSeeds();
  switchSeeds();
  setSeeds();
  runSeeds();
  codePageSeeds();
  commandLineSeeds();
  return 0;
}

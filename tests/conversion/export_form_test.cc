#include "conversion/export/export_form.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace vorlix {
namespace {

// One publication with owned values; blank fields unless set.
struct Pub {
  std::string key = "P1";
  std::vector<std::string> authors;
  std::string ti, so, la, dt;
  std::vector<std::pair<std::string, double>> addresses;
  std::vector<std::string> references;
  std::string tc = "    0";
  std::string pu, sn, j9, pd, py, vl, is, bp, ep, pg;
};

// The views an ExportPublication points at, kept alive with it.
struct Views {
  std::vector<std::string_view> authors, references;
  std::vector<ExportAddress> addresses;
  ExportPublication p;
  Views(const Pub& v, uint64_t number) {
    for (const auto& a : v.authors) authors.push_back(a);
    for (const auto& r : v.references) references.push_back(r);
    for (const auto& [text, csnr] : v.addresses) addresses.push_back({text, csnr});
    p.key = v.key;
    p.authors = authors;
    p.ti = v.ti;
    p.so = v.so;
    p.la = v.la;
    p.dt = v.dt;
    p.addresses = addresses;
    p.references = references;
    p.tc = v.tc;
    p.pu = v.pu;
    p.sn = v.sn;
    p.j9 = v.j9;
    p.pd = v.pd;
    p.py = v.py;
    p.vl = v.vl;
    p.is = v.is;
    p.bp = v.bp;
    p.ep = v.ep;
    p.pg = v.pg;
    p.recordNumber = number;
  }
};

std::string exportOf(const std::vector<Pub>& pubs, const ExportCodePages& cp = {}) {
  ExportForm form(cp);
  ByteBuffer out;
  form.appendHeader(out);
  uint64_t n = 0;
  for (const Pub& p : pubs) {
    Views v(p, ++n);
    form.appendRecord(v.p, out);
  }
  form.appendEnd(out);
  return out.str();
}

std::string lines(const std::vector<std::string>& ls) {
  std::string s;
  for (size_t i = 0; i < ls.size(); ++i) {
    if (i) s += "\r\n";
    s += ls[i];
  }
  return s;
}

const std::string kFn = "FN Clarivate Analytics Web of Science";

// The lines of one record between "PT J" and "UT", each after its CR LF.
std::string recordOnly(const Pub& p, const ExportCodePages& cp = {}) {
  std::string all = exportOf({p}, cp);
  std::string head = kFn + "\r\nVR 1.0\r\nPT J";
  EXPECT_EQ(all.substr(0, head.size()), head);
  size_t ut = all.rfind("\r\nUT ");
  EXPECT_NE(ut, std::string::npos);
  if (ut == std::string::npos || ut < head.size()) return all;
  return all.substr(head.size(), ut - head.size());
}

std::string middle(const std::vector<std::string>& ls) {
  std::string s;
  for (const std::string& l : ls) s += "\r\n" + l;
  return s;
}

TEST(ExportForm, AnEmptyCoreGivesHeaderAndEf) { EXPECT_EQ(exportOf({}), kFn + "\r\nVR 1.0\r\nEF"); }

TEST(ExportForm, TheFormAtAGlance) {
  Pub a;
  a.key = "P1        ";
  a.authors = {"Smith, J  ", "Doe, R"};
  a.ti = "Soil carbon stocks   ";
  a.so = "JOURNAL OF EXAMPLES";
  a.la = "English";
  a.dt = "Article";
  a.addresses = {{"Smith, J, Univ North", 999}, {"Univ North, Dept Soil, Northtown", 1}};
  a.references = {"Doe R, 2001, J EXAMPLES, V166, P1", "Roe K, 2010, PLANT J, V61, P2"};
  a.tc = "  12";
  a.pu = "NORTH PRESS";
  a.sn = "1234-5678";
  a.j9 = "J EXAMPLES";
  a.pd = "JAN";
  a.py = "2015";
  a.vl = "180";
  a.is = "1";
  a.bp = "1";
  a.ep = "10";
  a.pg = "10";
  Pub b;
  b.key = "P2";
  b.authors = {"Roe, K"};
  b.tc = "   0";
  EXPECT_EQ(exportOf({a, b}), lines({kFn,
                                     "VR 1.0",
                                     "PT J",
                                     "AU Smith, J",
                                     "   Doe, R",
                                     "AF Smith, J",
                                     "   Doe, R",
                                     "TI Soil carbon stocks",
                                     "SO JOURNAL OF EXAMPLES",
                                     "LA English",
                                     "DT Article",
                                     "C1 Univ North, Dept Soil, Northtown.",
                                     "RP ,, Smith, J, Univ North.",
                                     "CR Doe R, 2001, J EXAMPLES, V166, P1",
                                     "   Roe K, 2010, PLANT J, V61, P2",
                                     "TC 12",
                                     "PU NORTH PRESS",
                                     "SN 1234-5678",
                                     "J9 J EXAMPLES",
                                     "PD JAN",
                                     "PY 2015",
                                     "VL 180",
                                     "IS 1",
                                     "BP 1",
                                     "EP 10",
                                     "PG 10",
                                     "UT P1",
                                     "ER",
                                     "",
                                     "PT J",
                                     "AU Roe, K",
                                     "AF Roe, K",
                                     "TC 0",
                                     "UT P2",
                                     "ER",
                                     "EF"}));
}

struct PiecesCase {
  const char* label;
  Pub pub;
  std::vector<std::string> lines;  // between PT J and UT
};

class ExportPieces : public ::testing::TestWithParam<PiecesCase> {};

TEST_P(ExportPieces, WritesTheLinesOfTheRecord) {
  const PiecesCase& c = GetParam();
  EXPECT_EQ(recordOnly(c.pub), middle(c.lines));
}

Pub with(auto set) {
  Pub p;
  p.tc = "";
  set(p);
  return p;
}

INSTANTIATE_TEST_SUITE_P(
    Decisions, ExportPieces,
    ::testing::Values(
        // No line for a blank field, no continuation for a blank value, no tag
        // at all when every value is blank.
        PiecesCase{"blank_fields", with([](Pub&) {}), {}},
        PiecesCase{"blank_values_skipped",
                   with([](Pub& p) {
                     p.authors = {"   ", "A", "", "B  "};
                     p.references = {"", "  "};
                   }),
                   {"AU A", "   B", "AF A", "   B"}},
        // Memo line breaks: CR LF, LF alone and CR alone each break; blank
        // pieces vanish; each piece is trimmed on the right only.
        PiecesCase{"memo_breaks",
                   with([](Pub& p) { p.ti = "first  \r\n\r\n  second\nthird\r\rfourth \r\n"; }),
                   {"TI first", "     second", "   third", "   fourth"}},
        PiecesCase{"breaks_across_values_of_a_field",
                   with([](Pub& p) {
                     p.references = {"\r\nR1\r\nR1b", "R2\n"};
                   }),
                   {"CR R1", "   R1b", "   R2"}},
        // Controls become blanks before trimming; 0x7F too; no-break space stays.
        PiecesCase{"controls",
                   with([](Pub& p) {
                     p.ti = std::string(
                         "\x01"
                         "A\tB\x7F\x1A\x00",
                         7);
                     p.so = "X\xFF";  // 437: U+00A0
                     p.la = "\x0B\x0C";
                   }),
                   {"TI  A B", "SO X\u00A0"}},
        // Addresses: one final ".", ",, " before a reprint address's first
        // piece; C1 before RP whatever the order in cs.
        PiecesCase{"address_dots",
                   with([](Pub& p) {
                     p.addresses = {{"A.", 1},      {"B.  ", 2},          {"C", 3},
                                    {"D.\r\nE", 4}, {"F\r\nG.\r\n  ", 5}, {"  ", 6},
                                    {"H..", 7}};
                   }),
                   {"C1 A.", "   B.", "   C.", "   D.", "   E.", "   F", "   G.", "   H.."}},
        PiecesCase{"reprint_multi_line",
                   with([](Pub& p) {
                     p.addresses = {{"\r\n A\r\nB", 999}, {"C.", 1000}};
                   }),
                   {"RP ,,  A", "   B.", "   ,, C."}},
        PiecesCase{"order_and_csnr_test",
                   with([](Pub& p) {
                     p.addresses = {{"r1", 999},
                                    {"c1", 1},
                                    {"r2", 1000},
                                    {"c2", 998},
                                    {"c3", 0},
                                    {"c4", -5},
                                    {"c5", 998.99},
                                    {"r3", std::numeric_limits<double>::quiet_NaN()},
                                    {"r4", std::numeric_limits<double>::infinity()},
                                    {"c6", -std::numeric_limits<double>::infinity()}};
                   }),
                   {"C1 c1.", "   c2.", "   c3.", "   c4.", "   c5.", "   c6.", "RP ,, r1.",
                    "   ,, r2.", "   ,, r3.", "   ,, r4."}},
        PiecesCase{"blank_reprint_gives_no_tag",
                   with([](Pub& p) {
                     p.addresses = {{" \r\n ", 999}, {"c", 1}};
                   }),
                   {"C1 c."}},
        // TC is the number alone, STR's leading blanks gone; no line only
        // when the text is empty (a blank TC field).
        PiecesCase{"tc_number_alone", with([](Pub& p) { p.tc = "    0"; }), {"TC 0"}},
        PiecesCase{"tc_decimals", with([](Pub& p) { p.tc = "  12.50"; }), {"TC 12.50"}},
        PiecesCase{"tc_stars", with([](Pub& p) { p.tc = "***"; }), {"TC ***"}},
        // Fields in their order, each tag once.
        PiecesCase{"every_core_field",
                   with([](Pub& p) {
                     p.ti = "ti";
                     p.so = "so";
                     p.la = "la";
                     p.dt = "dt";
                     p.tc = "1";
                     p.pu = "pu";
                     p.sn = "sn";
                     p.j9 = "j9";
                     p.pd = "pd";
                     p.py = "py";
                     p.vl = "vl";
                     p.is = "is";
                     p.bp = "bp";
                     p.ep = "ep";
                     p.pg = "pg";
                   }),
                   {"TI ti", "SO so", "LA la", "DT dt", "TC 1", "PU pu", "SN sn", "J9 j9", "PD pd",
                    "PY py", "VL vl", "IS is", "BP bp", "EP ep", "PG pg"}},
        PiecesCase{"af_repeats_continuations",
                   with([](Pub& p) {
                     p.authors = {"A\r\nA2", "B"};
                   }),
                   {"AU A", "   A2", "   B", "AF A", "   A2", "   B"}}),
    [](const auto& info) { return std::string(info.param.label); });

// The pieces case above compares the middle of a record; this one the whole
// joint of two records and the end, for records with and without details.
TEST(ExportForm, OneEmptyLineBetweenRecordsAndNothingAfterEf) {
  Pub p;
  p.tc = "";
  std::string out = exportOf({p, p, p});
  EXPECT_EQ(out, lines({kFn, "VR 1.0", "PT J", "UT P1", "ER", "", "PT J", "UT P1-2", "ER", "",
                        "PT J", "UT P1-3", "ER", "EF"}));
}

struct IdCase {
  const char* label;
  std::vector<std::string> keys;
  std::vector<std::string> ids;
};

class ExportIds : public ::testing::TestWithParam<IdCase> {};

TEST_P(ExportIds, EveryUtIsUniqueInTheFile) {
  const IdCase& c = GetParam();
  std::vector<Pub> pubs;
  for (const std::string& k : c.keys) {
    Pub p;
    p.key = k;
    p.tc = "";
    pubs.push_back(p);
  }
  std::string out = exportOf(pubs);
  std::vector<std::string> ids;
  for (size_t at = out.find("\r\nUT "); at != std::string::npos; at = out.find("\r\nUT ", at + 1))
    ids.push_back(out.substr(at + 5, out.find("\r\n", at + 5) - (at + 5)));
  EXPECT_EQ(ids, c.ids);
}

INSTANTIATE_TEST_SUITE_P(
    Decisions, ExportIds,
    ::testing::Values(
        IdCase{"repeats", {"P1", "P1", "P1"}, {"P1", "P1-2", "P1-3"}},
        IdCase{
            "literal_numbered_after", {"P1", "P1", "P1", "P1-2"}, {"P1", "P1-2", "P1-3", "P1-2-2"}},
        IdCase{"literal_numbered_before", {"A-2", "A", "A"}, {"A-2", "A", "A-3"}},
        // The number goes on from the last one the text got, past any taken.
        IdCase{"counter_continues",
               {"A", "A", "A-3", "A", "A", "A-4"},
               {"A", "A-2", "A-3", "A-4", "A-5", "A-4-2"}},
        // Blank keys are "#" and the record number; a literal "#2" is a key
        // like any other.
        IdCase{"blank_keys", {"", "   ", "#2", "#1"}, {"#1", "#2", "#2-2", "#1-2"}},
        IdCase{"literal_before_blank", {"#2", ""}, {"#2", "#2-2"}},
        // Trailing blanks go, leading blanks and letter case stay.
        IdCase{"trimming_and_case", {"P1  ", "P1", " P1", "p1"}, {"P1", "P1-2", " P1", "p1"}},
        // Controls and line breaks are blanks in a UT.
        IdCase{"breaks_in_key",
               {"A\r\nB", std::string("\x01\x02\r\n", 4), "C\t"},
               {"A  B", "#2", "C"}},
        // Decoded before comparing: 0x81 in 437 is the same text as "ü".
        IdCase{
            "decoded_text_compared", {"M\x81ller", "M\x81ller"}, {"M\u00FCller", "M\u00FCller-2"}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ExportForm, EachTableDecodesWithItsOwnCodePage) {
  ExportCodePages cp;
  cp.core = textEncoding(0, 850);
  cp.au = textEncoding(0, 437);
  cp.cs = textEncoding(0, 1252);
  cp.cr = textEncoding(0, 10000);
  Pub p;
  p.key = "K\xD5";  // 850: dotless i
  p.authors = {"M\x81ller"};
  p.ti = "\xD5";
  p.addresses = {{"\x80 \x81", 1}};
  p.references = {"\xDB"};
  p.tc = "";
  EXPECT_EQ(exportOf({p}, cp),
            lines({kFn, "VR 1.0", "PT J", "AU M\u00FCller", "AF M\u00FCller", "TI \u0131",
                   "C1 \u20AC \uFFFD.", "CR \u20AC", "UT K\u0131", "ER", "EF"}));
}

// UTF-8 that is cut short after three bytes of a four-byte character is one
// U+FFFD, as every other broken sequence; only U+FFFD itself is copied as
// it stands (the fuzz target of the code pages found the raw bytes written).
TEST(ExportForm, BrokenUtf8OfThreeBytesIsOneReplacementCharacter) {
  ExportCodePages cp;
  cp.core = textEncoding(kUtf8Mark);
  Pub p;
  p.key = "K";
  p.ti =
      "a\xF0\x9F\x98"
      "b \xF0\xB0\xB0"
      "7 \xEF\xBF\xBD \xE2\x80"
      "c";
  p.tc = "";
  EXPECT_EQ(exportOf({p}, cp), lines({kFn, "VR 1.0", "PT J", "TI a\uFFFDb \uFFFD7 \uFFFD \uFFFDc",
                                      "UT K", "ER", "EF"}));
}

// Values far larger than the room made for a record, and made of many tiny
// pieces, so the output grows inside a value; checked against the lines
// built here.
TEST(ExportForm, LongValuesWithManyPieces) {
  Pub p;
  p.tc = "";
  std::string memo;
  std::vector<std::string> want;
  for (int i = 0; i < 200000; ++i) {
    std::string piece = i % 7 == 0 ? " " : std::string(1 + i % 3, static_cast<char>('a' + i % 26));
    memo += piece + (i % 2 ? "\n" : "\r");
    if (piece != " ") want.push_back((want.empty() ? "CR " : "   ") + piece);
  }
  // Three bytes out for every byte in (437: U+2591).
  std::string high(300000, '\xB0');
  p.references = {memo, high};
  std::string shade;
  for (size_t i = 0; i < high.size(); ++i) shade += "\u2591";
  want.push_back("   " + shade);
  EXPECT_EQ(recordOnly(p), middle(want));
}

TEST(ExportForm, AppendsToWhatTheBufferHolds) {
  ExportForm form;
  ByteBuffer out;
  out.append(std::string(5000, 'x'));
  Pub pub;
  pub.authors = {"A"};
  Views v(pub, 1);
  form.appendRecord(v.p, out);
  EXPECT_EQ(out.view(), std::string(5000, 'x') + "\r\nPT J\r\nAU A\r\nAF A\r\nTC 0\r\nUT P1\r\nER");
}

TEST(ExportForm, ManyRepeatedAndNumberedKeysStayUnique) {
  // Keys that all share a few texts and their numbered forms: the ids must
  // stay distinct and the work linear (this finishes at once).
  ExportForm form;
  std::vector<std::string> seen;
  std::set<std::string> unique;
  for (int i = 0; i < 60000; ++i) {
    std::string key = i % 3 == 0 ? "K" : i % 3 == 1 ? "K-" + std::to_string(i / 3 + 2) : "";
    std::string id = form.uniqueId(key, static_cast<uint64_t>(i + 1));
    EXPECT_TRUE(unique.insert(id).second) << id;
  }
  EXPECT_EQ(unique.size(), 60000u);
}

// ---------------------------------------------------------------------------
// Differential test against the export form's expected-file script, which
// decides every rule independently of this code. Random tables full of the
// bytes the rules are about (blanks, controls, line breaks, dots, upper
// bytes, keys that repeat or look numbered); skipped where the script or
// Python is missing. VORLIX_EXPORT_ORACLE may name the script elsewhere.

namespace oracle {

const char* kPython = "/usr/bin/python3";

std::string hex(std::string_view s) {
  static const char* digits = "0123456789abcdef";
  std::string h;
  for (unsigned char c : s) {
    h += digits[c >> 4];
    h += digits[c & 15];
  }
  return h;
}

std::string unhex(const std::string& h) {
  std::string s;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    s += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  return s;
}

std::string number(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", d);
  return buf;
}

class Gen {
 public:
  explicit Gen(uint32_t seed) : rng_(seed) {}
  int below(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }

  std::string text(int maxPieces) {
    static const char* fragments[] = {"a",  "Zo",   " ",    "  ",   ".",  ",",  "\r", "\n", "\r\n",
                                      "\t", "\x01", "\x1A", "\x7F", "-2", "#1", "9",  ", "};
    // UTF-8, whole and broken: two, three and four bytes, U+FFFD itself, a
    // lead byte cut short, a surrogate, an overlong form, past U+10FFFF.
    static const char* utf8[] = {"\xC3\xBC",      "\xE2\x80\x9C", "\xF0\x9F\x98\x80",
                                 "\xEF\xBF\xBD",  "\xC3",         "\xE2\x80",
                                 "\xED\xA0\x80",  "\xC0\xAF",     "\xF4\x90\x80\x80",
                                 "\xC5\x81ukasz", "\xF0\x9F\x98"};
    std::string s;
    int n = below(maxPieces + 1);
    // Half the texts hold only whole UTF-8 beside ASCII, so that tables
    // without a mark read some values as UTF-8.
    const bool wholeUtf8 = below(2) == 0;
    for (int i = 0; i < n; ++i) {
      int k = below(25);
      if (wholeUtf8 && k >= 17 && k != 21) {
        s += utf8[below(4)];
        continue;
      }
      if (k < 17) {
        s += fragments[k];
      } else if (k < 20) {
        s += static_cast<char>(0x80 + below(128));
      } else if (k == 20) {
        s += '\0';
      } else if (k >= 22) {
        s += utf8[below(static_cast<int>(std::size(utf8)))];
      } else {
        s += std::string(1 + below(6), static_cast<char>('A' + below(26)));
      }
    }
    return s;
  }

  std::string key() {
    static const char* pool[] = {"P1", "P1",   "P1-2", "P1-3", "P1  ",  " P1",    "p1",
                                 "#3", "#3-2", "",     "   ",  "K\x81", "A\r\nB", "Q-2-2"};
    if (below(3) == 0) return text(4);
    return pool[below(static_cast<int>(std::size(pool)))];
  }

 private:
  std::mt19937 rng_;
};

std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

struct File {
  int marks[4];
  int codePage = 0;  // 0: none given
  std::vector<Pub> pubs;
  std::string json;
};

File makeFile(Gen& g, int records) {
  static const int marks[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x13, 0x26, 0x57, 0x64, 0x6A,
                              0x7B, 0x7D, 0x86, 0x99, 0xC8, 0xCB, 0xCC, 0xFF, 0xF0, 0x00};
  static const int pages[] = {437, 850, 852, 866, 1250, 1252, 1253, 1255, 1257, 10000, 737, 65001};
  File f;
  for (int& m : f.marks) m = marks[g.below(static_cast<int>(std::size(marks)))];
  if (g.below(4) == 0) f.codePage = pages[g.below(static_cast<int>(std::size(pages)))];

  // Details per key as the tables hold them: one run per distinct key.
  std::map<std::string, Pub> details;
  std::string au, cs, cr;
  auto add = [](std::string& rows, const std::string& row) {
    if (!rows.empty()) rows += ",";
    rows += row;
  };
  std::string core;
  for (int i = 0; i < records; ++i) {
    Pub p;
    p.key = g.key();
    std::string k = rtrim(p.key);
    if (!details.count(k)) {
      Pub d;
      for (int n = g.below(4); n > 0; --n) d.authors.push_back(g.text(5));
      for (int n = g.below(5); n > 0; --n) {
        static const double csnrs[] = {0, 1, 998, 998.5, 999, 1000, -3, 1e30};
        double c = g.below(12) == 0 ? std::numeric_limits<double>::quiet_NaN()
                                    : csnrs[g.below(static_cast<int>(std::size(csnrs)))];
        d.addresses.push_back({g.text(5), c});
      }
      for (int n = g.below(4); n > 0; --n) d.references.push_back(g.text(6));
      std::string nr = k + std::string(static_cast<size_t>(g.below(3)), ' ');
      for (const auto& a : d.authors) add(au, "[\"" + hex(nr) + "\",\"" + hex(a) + "\"]");
      for (const auto& [t, c] : d.addresses)
        add(cs, "[\"" + hex(nr) + "\",\"" + hex(t) + "\"," + number(c) + "]");
      for (const auto& r : d.references) add(cr, "[\"" + hex(nr) + "\",\"" + hex(r) + "\"]");
      details[k] = d;
    }
    const Pub& d = details[k];
    p.authors = d.authors;
    p.addresses = d.addresses;
    p.references = d.references;
    for (std::string* field : {&p.ti, &p.so, &p.la, &p.dt, &p.pu, &p.sn, &p.j9, &p.pd, &p.py, &p.vl,
                               &p.is, &p.bp, &p.ep, &p.pg})
      *field = g.below(3) == 0 ? std::string() : g.text(4);
    static const char* tcs[] = {"    0", "   12", "***", "", " 12.50", "-3"};
    p.tc = tcs[g.below(static_cast<int>(std::size(tcs)))];
    std::string row = "{\"NR\":\"" + hex(p.key) + "\"";
    const char* names[] = {"TI", "SO", "LA", "DT", "PU", "SN", "J9",
                           "PD", "PY", "VL", "IS", "BP", "EP", "PG"};
    const std::string* values[] = {&p.ti, &p.so, &p.la, &p.dt, &p.pu, &p.sn, &p.j9,
                                   &p.pd, &p.py, &p.vl, &p.is, &p.bp, &p.ep, &p.pg};
    for (size_t n = 0; n < std::size(names); ++n)
      row += std::string(",\"") + names[n] + "\":\"" + hex(*values[n]) + "\"";
    row += ",\"TC\":\"" + p.tc + "\"}";
    add(core, row);
    f.pubs.push_back(std::move(p));
  }
  f.json = "{\"marks\":[" + std::to_string(f.marks[0]) + "," + std::to_string(f.marks[1]) + "," +
           std::to_string(f.marks[2]) + "," + std::to_string(f.marks[3]) +
           "],\"codepage\":" + (f.codePage ? std::to_string(f.codePage) : "null") + ",\"core\":[" +
           core + "],\"au\":[" + au + "],\"cs\":[" + cs + "],\"cr\":[" + cr + "]}";
  return f;
}

}  // namespace oracle

TEST(ExportFormOracle, SameBytesAsTheExpectedExportScript) {
  std::string script = VORLIX_SOURCE_DIR "/tests/export/expected_export.py";
  if (const char* e = std::getenv("VORLIX_EXPORT_ORACLE")) script = e;
  if (access(oracle::kPython, X_OK) != 0) GTEST_SKIP() << "no " << oracle::kPython;
  if (access(script.c_str(), R_OK) != 0) GTEST_SKIP() << "no " << script;

  std::vector<oracle::File> files;
  std::string json = "{\"files\":[";
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    oracle::Gen g(seed);
    files.push_back(oracle::makeFile(g, seed == 1 ? 0 : 1 + g.below(60)));
    json += (seed > 1 ? "," : "") + files.back().json;
  }
  json += "]}";
  std::string input = (std::filesystem::temp_directory_path() /
                       ("export_form_oracle." + std::to_string(getpid()) + ".json"))
                          .string();
  {
    std::ofstream in(input, std::ios::binary);
    in << json;
  }
  std::string command = std::string(oracle::kPython) +
                        " " VORLIX_SOURCE_DIR "/tests/support/export_form_oracle.py '" + script +
                        "' < '" + input + "'";
  FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = pclose(p);
  std::remove(input.c_str());
  ASSERT_EQ(status, 0) << out;

  std::istringstream lines(out);
  std::string line;
  size_t k = 0;
  for (; std::getline(lines, line) && k < files.size(); ++k) {
    const oracle::File& f = files[k];
    ExportCodePages cp;
    if (f.codePage) {
      cp.core = cp.au = cp.cs = cp.cr = textEncoding(0, f.codePage);
    } else {
      cp.core = textEncoding(static_cast<uint8_t>(f.marks[0]));
      cp.au = textEncoding(static_cast<uint8_t>(f.marks[1]));
      cp.cs = textEncoding(static_cast<uint8_t>(f.marks[2]));
      cp.cr = textEncoding(static_cast<uint8_t>(f.marks[3]));
    }
    std::string want = oracle::unhex(line);
    std::string got = exportOf(f.pubs, cp);
    if (got != want) {
      size_t at = 0;
      while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
      size_t from = at < 60 ? 0 : at - 60;
      ADD_FAILURE() << "file " << k << " differs at byte " << at
                    << "\n got: " << ::testing::PrintToString(got.substr(from, 120))
                    << "\nwant: " << ::testing::PrintToString(want.substr(from, 120));
    }
  }
  EXPECT_EQ(k, files.size());
}

// The word-at-a-time paths against a byte-at-a-time model: every byte value
// at every position of texts of lengths around a word, alone and between
// letters or blanks, in a code page with three-byte characters.
std::string modelPieces(std::string_view bytes, const CodePage& cp, const char* tag) {
  std::vector<std::string> pieces(1);
  for (unsigned char b : bytes) {
    if (b == '\r' || b == '\n') {
      pieces.emplace_back();
    } else if (b < 0x20 || b == 0x7F) {
      pieces.back() += ' ';
    } else {
      pieces.back() += cp.toUtf8(std::string(1, static_cast<char>(b)));
    }
  }
  std::string out;
  bool first = true;
  for (std::string& p : pieces) {
    while (!p.empty() && p.back() == ' ') p.pop_back();
    if (p.empty()) continue;
    out += "\r\n" + std::string(first ? tag : "  ") + " " + p;
    first = false;
  }
  return out;
}

TEST(ExportForm, EveryByteAtEveryPositionAsAByteAtATimeModel) {
  const CodePage& cp = *findCodePage(437);
  ExportForm form;
  ByteBuffer out;
  for (char filler : {'a', ' '}) {
    for (size_t length : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 23u}) {
      for (size_t at = 0; at < length; ++at) {
        for (int b = 0; b < 256; ++b) {
          std::string v(length, filler);
          v[at] = static_cast<char>(b);
          if (filler == ' ') v[0] = 'x';  // not only blanks
          ExportPublication p;
          p.ti = v;
          out.clear();
          form.appendRecord(p, out);
          std::string_view got = out.view();
          size_t from = got.find("PT J") + 4;
          got = got.substr(from, got.rfind("\r\nUT ") - from);
          ASSERT_EQ(got, modelPieces(v, cp, "TI")) << "length " << length << " byte " << b << " at "
                                                   << at << " filler '" << filler << "'";
        }
      }
    }
  }
}

}  // namespace
}  // namespace vorlix

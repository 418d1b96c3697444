// gen_db: writes a synthetic bibliographic database for the benchmark.
//
//   gen_db --publications N --out DIR [--seed S] [--memo] [--details-in-order]
//
// DIR receives core.dbf, au.dbf, cs.dbf and cr.dbf (with --memo also cr.fpt),
// expected_isi.txt, the exact bytes vorlix must write for these tables, and
// expected_wos.txt, the bytes of the export form (vorlix --format=wos).
//
// The database looks like a real export: on average 4 authors, 2 addresses
// (numbered 1..n, often a reprint address numbered 999) and 10 cited
// references per publication; field widths as in the bundled sample; core in
// shuffled key order and every detail table in an order of its own, keeping
// the records of one key together (with --details-in-order every detail
// table keeps the order of core instead, the publications' keys in the order
// they first appear there and the keys without a publication where the
// shuffle put them, as tables exported together usually do). A few detail
// keys have no publication,
// some publications have no details at all, and about one record in a
// thousand is marked deleted (vorlix converts deleted records like any
// other, so they appear in the expected output). About one core record in a
// thousand is a second (or third) copy of a publication, with its key, and
// one in two thousand a copy whose key is blank.
//
// Every table carries a code-page mark and holds its text in that code page:
// core 0x03 (1252), au 0x01 (437), cs 0x02 (850), cr none (437) or, with
// --memo, 0x03 (1252). Texts are written here in UTF-8 and encoded for their
// table by the small table of the characters used (kCharacters); the export
// form's expected file is made from the stored bytes decoded by that same
// table, so it does not depend on the program's code-page tables. Some
// titles hold a tab (a control character, a blank in the export form).
//
// Without --memo all tables are dBase III (version 0x03) with C and N fields.
// With --memo, cr is a Visual FoxPro table (version 0x30, table flags bit 1)
// whose CR is a 4-byte M field pointing into cr.fpt; memo texts are not cut
// to 120 bytes, and one in fifty holds a second reference after a CR LF.
//
// Everything follows from the seed: every publication draws its fields from
// random streams of its own, so the six files are written by six threads
// that each regenerate only what they need, without holding the database in
// memory. The random numbers come from splitmix64 and the program's own
// bounded draw, never from <random> distributions, whose results differ
// between standard libraries.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// ---------------------------------------------------------------- random

class Rng {
 public:
  // The same seed, id and stream give the same sequence, so two threads can build the same record
  // without sharing anything. Adding 1 to id and stream keeps key 0 and stream 0 from dropping out
  // of the mix.
  Rng(uint64_t seed, uint64_t id, uint64_t stream)
      : state_(seed * 0x9E3779B97F4A7C15ull ^ (id + 1) * 0xD1B54A32D192ED03ull ^
               (stream + 1) * 0x8CB92BA72F3D8DD7ull) {
    // The first draw is thrown away, so every sequence starts one step after the mixed state.
    next();
  }
  // The state itself moves by a fixed step; the shifts and multiplications work on a copy.
  // Changing a constant here changes every generated file for a given seed.
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, n).
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(((next() >> 32) * n) >> 32); }
  // Both ends are included: between(1975, 2023) is 1975 + below(49), and below(49) gives 0 to 48.
  // lo must not exceed hi.
  uint32_t between(uint32_t lo, uint32_t hi) { return lo + below(hi - lo + 1); }
  // True for the draws 0 to p - 1 out of 0 to 999, so perMille(30) holds in 3 cases of 100. It
  // uses up one draw whatever the answer.
  bool perMille(uint32_t p) { return below(1000) < p; }
  // The bound is the array's own length, so entries can be added freely, and a value listed
  // several times comes up more often: English fills 8 of the 14 places in kLanguages.
  template <typename T, size_t K>
  const T& pick(const T (&items)[K]) {
    return items[below(K)];
  }

 private:
  uint64_t state_;
};

// Streams of one key.
enum Stream : uint64_t { kCoreStream, kAuthorStream, kAddressStream, kReferenceStream };

// ---------------------------------------------------------------- words

struct Journal {
  const char* name;
  // Used in two places: as the J9 field of a publication and as the source title inside cited
  // references.
  const char* abbrev;
  const char* issn;
  const char* publisher;
};

// The names go into SO, which holds 60 bytes. The longest one is cut there and ends in "OF THE
// UNITE", in the table and in the expected output alike, because both take the cut text from
// makeCore.
const Journal kJournals[] = {
    {"SOIL BIOLOGY & BIOCHEMISTRY", "SOIL BIOL BIOCHEM", "0038-0717",
     "PERGAMON-ELSEVIER SCIENCE LTD"},
    {"GLOBAL CHANGE BIOLOGY", "GLOBAL CHANGE BIOL", "1354-1013", "WILEY"},
    {"PLANT AND SOIL", "PLANT SOIL", "0032-079X", "SPRINGER"},
    {"GEODERMA", "GEODERMA", "0016-7061", "ELSEVIER SCIENCE BV"},
    {"BIOGEOSCIENCES", "BIOGEOSCIENCES", "1726-4170", "COPERNICUS GESELLSCHAFT MBH"},
    {"JOURNAL OF ECOLOGY", "J ECOL", "0022-0477", "WILEY-BLACKWELL"},
    {"NEW PHYTOLOGIST", "NEW PHYTOL", "0028-646X", "WILEY"},
    {"ECOLOGY", "ECOLOGY", "0012-9658", "ECOLOGICAL SOC AMER"},
    {"OECOLOGIA", "OECOLOGIA", "0029-8549", "SPRINGER"},
    {"FOREST ECOLOGY AND MANAGEMENT", "FOREST ECOL MANAG", "0378-1127", "ELSEVIER SCIENCE BV"},
    {"EUROPEAN JOURNAL OF SOIL SCIENCE", "EUR J SOIL SCI", "1351-0754", "WILEY"},
    {"SOIL SCIENCE SOCIETY OF AMERICA JOURNAL", "SOIL SCI SOC AM J", "0361-5995",
     "SOIL SCI SOC AMER"},
    {"APPLIED SOIL ECOLOGY", "APPL SOIL ECOL", "0929-1393", "ELSEVIER SCIENCE BV"},
    {"BIOLOGY AND FERTILITY OF SOILS", "BIOL FERT SOILS", "0178-2762", "SPRINGER"},
    {"AGRICULTURE ECOSYSTEMS & ENVIRONMENT", "AGR ECOSYST ENVIRON", "0167-8809",
     "ELSEVIER SCIENCE BV"},
    {"ZEITSCHRIFT FUR PFLANZENERNAHRUNG UND BODENKUNDE", "Z PFLANZ BODENKUNDE", "0044-3263",
     "WILEY-V C H VERLAG GMBH"},
    {"CANADIAN JOURNAL OF SOIL SCIENCE", "CAN J SOIL SCI", "0008-4271", "AGRICULTURAL INST CANADA"},
    {"PROCEEDINGS OF THE NATIONAL ACADEMY OF SCIENCES OF THE UNITED STATES OF AMERICA",
     "P NATL ACAD SCI USA", "0027-8424", "NATL ACAD SCIENCES"},
    {"NATURE", "NATURE", "0028-0836", "NATURE PUBLISHING GROUP"},
    {"SCIENCE", "SCIENCE", "0036-8075", "AMER ASSOC ADVANCEMENT SCIENCE"},
};

const char* const kTopics[] = {"Soil organic carbon",
                               "Nitrogen mineralisation",
                               "Root exudation",
                               "Microbial biomass",
                               "Fine root turnover",
                               "Mycorrhizal networks",
                               "Litter decomposition",
                               "Soil respiration",
                               "Phosphorus limitation",
                               "Earthworm activity",
                               "Dissolved organic matter",
                               "Priming effects",
                               "Enzyme kinetics",
                               "Aggregate stability",
                               "Methane oxidation",
                               "Nitrous oxide emissions",
                               "Bacterial community composition",
                               "Fungal:bacterial ratios",
                               "Carbon use efficiency",
                               "Rhizosphere processes"};
const char* const kSettings[] = {"in temperate beech forests",
                                 "under long-term tillage",
                                 "along an elevation gradient",
                                 "after drought and rewetting",
                                 "in boreal peatlands",
                                 "across a grassland chronosequence",
                                 "in tropical montane rainforest",
                                 "under elevated CO2",
                                 "in arable soils of central Europe",
                                 "following wildfire",
                                 "in Arctic tundra",
                                 "under nitrogen deposition",
                                 "in the R\u00edo Tinto basin"};
const char* const kSuffixes[] = {
    "",
    "",
    "",
    ": a meta-analysis",
    ": evidence from a 20-year field experiment",
    " - implications for carbon sequestration",
    ": the role of soil fauna and microbial interactions",
    " and its dependence on temperature, moisture and substrate quality at the landscape scale",
    (": results of a laboratory incubation study with 13C-labelled plant residues and isotope "
     "tracing"),
    ": \u201cno-till\u201d versus ploughing \u2013 a reappraisal",
    " -\tcorrigendum"};
const char* const kSurnames[] = {
    "Smith", "Muller", "Garcia", "Nowak", "Rossi", "Jensen", "Kowalski", "Dubois", "Tanaka",
    "Okafor", "Lindqvist", "Moreau", "Schmidt", "Fischer", "Novak", "Silva", "Kuzyakov", "Wang",
    "Li", "Zhang", "Chen", "Liu", "Yang", "Huang", "Kim", "Park", "Nguyen", "Johnson", "Brown",
    "Williams", "Jones", "Miller", "Davis", "Wilson", "Anderson", "Taylor", "Thomas", "Martin",
    "Lehmann", "Schulze", "Hagedorn", "Blagodatskaya", "Van der Heijden", "De Vries", "O'Brien",
    "Fernandez-Lopez", "Schwarzenbach", "Hoegberg", "Bardgett", "Wardle", "Fierer", "Schimel",
    "Cotrufo", "Six", "Kogel-Knabner",
    // Names with letters that code pages 437, 850 and 1252 all have: authors
    // (437), reprint addresses (850) and references (437, or 1252 in a memo
    // file) hold them.
    "M\u00fcller", "J\u00f6rgensen", "G\u00e4rtner", "Ib\u00e1\u00f1ez", "Fran\u00e7ois",
    "\u00c5ngstr\u00f6m", "Sch\u00e4fer"};
const char kInitials[] = "ABCDEFGHIJKLMNOPRSTUVWY";
const char* const kInstitutes[] = {
    "Univ G\u00f6ttingen, Dept Soil Sci Temperate Ecosyst, B\u00fcsgenweg 2, D-37077 "
    "G\u00f6ttingen, Germany",
    "Swedish Univ Agr Sci, Dept Ecol, S-75007 Uppsala, Sweden",
    "Univ Calif Davis, Dept Land Air & Water Resources, Davis, CA 95616 USA",
    "CSIC, Inst Recursos Nat & Agrobiol, Seville 41012, Spain",
    "Wageningen Univ, Soil Biol Grp, POB 47, NL-6700 AA Wageningen, Netherlands",
    "Univ Tokyo, Grad Sch Agr & Life Sci, Bunkyo Ku, Tokyo 1138657, Japan",
    "Chinese Acad Sci, Inst Soil Sci, State Key Lab Soil & Sustainable Agr, Nanjing 210008, "
    "Jiangsu, Peoples R China",
    "Colorado State Univ, Nat Resource Ecol Lab, Ft Collins, CO 80523 USA",
    "Max Planck Inst Biogeochem, Hans Knoll Str 10, D-07745 Jena, Germany",
    "Tech Univ Munich, Lehrstuhl Bodenkunde, Wissenschaftszentrum Weihenstephan Ernahrung "
    "Landnutzung "
    "& Umwelt, Emil Ramann Str 2, D-85354 Freising Weihenstephan, Germany",
    "Lancaster Univ, Lancaster Environm Ctr, Lancaster LA1 4YQ, England",
    "INRA, UMR Ecol Fonct & Ecotoxicol Agroecosyst, F-78850 Thiverval Grignon, France",
    "Univ Copenhagen, Dept Geosci & Nat Resource Management, DK-1350 Copenhagen, Denmark",
    "Agr & Agri Food Canada, Lethbridge Res Ctr, Lethbridge, AB T1J 4B1, Canada",
    "CSIRO Land & Water, Glen Osmond, SA 5064, Australia",
    "Univ S\u00e3o Paulo, Ctr Nucl Energy Agr, BR-13400970 Piracicaba, SP, Brazil",
    "Russian Acad Sci, Inst Physicochem & Biol Problems Soil Sci, Pushchino 142290, Russia",
    "Oak Ridge Natl Lab, Div Environm Sci, Oak Ridge, TN 37831 USA",
    "ETH, Inst Terr Ecosyst, Zurich, Switzerland.",  // a stored text that ends in "."
    "Univ Helsinki, Dept Forest Sci, POB 27, FI-00014 Helsinki, Finland",
    "\u00d8stfold Univ Coll, Fac Engn, N-1757 Halden, Norway",
    "Norwegian Univ Life Sci, Dept Plant Sci, N-1432 \u00c5s, Norway"};
const char* const kLanguages[] = {"English", "English", "English",    "English", "English",
                                  "English", "English", "English",    "German",  "French",
                                  "Spanish", "Russian", "Portuguese", "Chinese"};
// The last entry has 26 bytes and DT holds 20, so it is stored as "Article; Proceedings".
const char* const kDocTypes[] = {"Article",
                                 "Article",
                                 "Article",
                                 "Article",
                                 "Article",
                                 "Article",
                                 "Review",
                                 "Review",
                                 "Proceedings Paper",
                                 "Editorial Material",
                                 "Letter",
                                 "Article; Proceedings Paper"};
// Two of the 16 entries are empty. They leave PD blank, and the expected output then has the bare
// tag "PD " as a line.
const char* const kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY",     "JUN", "JUL", "AUG",
                               "SEP", "OCT", "NOV", "DEC", "JAN-FEB", "SPR", "",    ""};
const char* const kBooks[] = {
    "METHODS SOIL ANAL 2",  "SOIL BIOCH",          "ECOLOGICAL STOICHIOMET", "R LANG ENV STAT COMP",
    "SOIL MICROBIOLOGY EC", "PLANT PHYSL ECOLOGY", "WORLD REFERENCE BASE"};

// Authors, addresses and references per publication; each list's mean is
// what the benchmark promises (4, 2 with the reprint address, 10).
const uint32_t kAuthorCounts[] = {0, 1, 1, 2, 2, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 6, 6, 7, 8, 7};
// The mean is 13/8 = 1.625, and the reprint line adds 0.5. One key in twenty has no authors and so
// no addresses, which brings 2.125 down to about 2.02.
const uint32_t kAddressCounts[] = {1, 1, 1, 1, 2, 2, 2, 3};  // plus a reprint line in half
// The 16 entries add up to 160, hence the mean of 10. Two of them are 0, so one key in eight has
// no references.
const uint32_t kReferenceCounts[] = {0, 0, 2, 4, 6, 8, 9, 10, 10, 11, 12, 14, 16, 18, 20, 20};

// ---------------------------------------------------------------- code pages

enum CodePage { kCp437, kCp850, kCp1252 };

// The code page of each table, and the mark (header byte 29) that names it.
constexpr CodePage kCoreCodePage = kCp1252;
constexpr CodePage kAuthorCodePage = kCp437;
constexpr CodePage kAddressCodePage = kCp850;
constexpr uint8_t kMarks[] = {0x01, 0x02, 0x03};
CodePage referenceCodePage(bool memo) { return memo ? kCp1252 : kCp437; }
// Plain cr carries no mark, which the export form reads as 437.
uint8_t referenceMark(bool memo) { return memo ? kMarks[kCp1252] : 0x00; }

// Every character above ASCII that the texts use, in UTF-8 and as the byte
// of each code page (0 where the code page lacks it).
struct Character {
  const char* utf8;
  unsigned char byte[3];  // 437, 850, 1252
};
const Character kCharacters[] = {
    {"\u00fc", {0x81, 0x81, 0xFC}}, {"\u00f6", {0x94, 0x94, 0xF6}}, {"\u00e4", {0x84, 0x84, 0xE4}},
    {"\u00e1", {0xA0, 0xA0, 0xE1}}, {"\u00f1", {0xA4, 0xA4, 0xF1}}, {"\u00e7", {0x87, 0x87, 0xE7}},
    {"\u00ed", {0xA1, 0xA1, 0xED}}, {"\u00e3", {0x00, 0xC6, 0xE3}}, {"\u00d8", {0x00, 0x9D, 0xD8}},
    {"\u00c5", {0x8F, 0x8F, 0xC5}}, {"\u201c", {0x00, 0x00, 0x93}}, {"\u201d", {0x00, 0x00, 0x94}},
    {"\u2013", {0x00, 0x00, 0x96}},
};

// UTF-8 text as the bytes of a code page.
std::string encode(std::string_view utf8, CodePage cp) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t k = 0; k < utf8.size();) {
    if (static_cast<unsigned char>(utf8[k]) < 0x80) {
      out += utf8[k++];
      continue;
    }
    const Character* found = nullptr;
    for (const Character& c : kCharacters) {
      size_t n = std::strlen(c.utf8);
      if (utf8.substr(k, n) == c.utf8) {
        found = &c;
        k += n;
        break;
      }
    }
    if (!found || found->byte[cp] == 0)
      throw std::runtime_error("a character without a byte in its table's code page");
    out += static_cast<char>(found->byte[cp]);
  }
  return out;
}

// The bytes of a code page as UTF-8, for the characters above.
std::string decode(std::string_view bytes, CodePage cp) {
  std::string out;
  out.reserve(bytes.size() + 8);
  for (char ch : bytes) {
    unsigned char b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      out += ch;
      continue;
    }
    const Character* found = nullptr;
    for (const Character& c : kCharacters)
      if (c.byte[cp] == b) found = &c;
    if (!found) throw std::runtime_error("a byte that no character of the texts gives");
    out += found->utf8;
  }
  return out;
}

// ---------------------------------------------------------------- records

struct Options {
  uint32_t publications = 0;
  uint64_t seed = 1977;
  bool memo = false;
  bool detailsInOrder = false;
  // The directory must already exist: the writers add a file name to it and open the file, and
  // nothing here creates directories.
  std::string out;
};

// Keys 0 .. publications-1 are publications ("P1", "P2", ...); the keys
// after them exist only in detail tables ("X1", ...).
uint32_t orphanCount(uint32_t publications) { return publications / 500 + 1; }

// With 1000 publications orphanCount gives 3, so ids 0 to 999 become P1 to P1000 and ids 1000 to
// 1002 become X1 to X3. The differing first letters keep the two groups apart.
std::string keyOf(uint32_t id, uint32_t publications) {
  char buf[16];
  if (id < publications)
    snprintf(buf, sizeof buf, "P%u", id + 1);
  else
    snprintf(buf, sizeof buf, "X%u", id - publications + 1);
  return buf;
}

// A field value as stored: cut or padded to the field's width.
std::string fit(std::string_view text, size_t width) {
  // substr stops at the end of a short text, so the result has exactly width bytes for shorter,
  // longer and empty input.
  std::string out(text.substr(0, width));
  out.resize(width, ' ');
  return out;
}

// Only blanks at the end go; a text of nothing but blanks becomes empty. The result points into
// the argument, which has to outlive it.
std::string_view trimmed(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  return s.substr(0, n);
}

struct CoreRecord {
  // Stored texts at full width, in the order NR TI SO LA DT PU SN J9 PD PY
  // VL IS BP EP PG; TC is a number or blank.
  std::string text[15];
  // A blank TC is stored as blanks, while the expected output shows it as 0.
  bool tcBlank = false;
  uint32_t tc = 0;
};

// The order is relied on: it indexes kCoreWidths and the column list in writeCore, and
// writeExpected walks four entries from TI and ten from PU. A new entry has to be matched in all
// of them.
enum CoreText { NR, TI, SO, LA, DT, PU, SN, J9, PD, PY, VL, IS, BP, EP, PG };
// These must equal the field lengths writeCore declares. If a width here were larger, the table
// would cut the text again while the expected output kept the longer one.
const size_t kCoreWidths[] = {8, 120, 60, 12, 20, 40, 9, 29, 8, 4, 6, 6, 6, 6, 4};

CoreRecord makeCore(const Options& o, uint32_t id) {
  Rng r(o.seed, id, kCoreStream);
  CoreRecord c;
  const Journal& j = r.pick(kJournals);
  std::string title = std::string(r.pick(kTopics)) + " " + r.pick(kSettings) + r.pick(kSuffixes);
  uint32_t year = r.between(1975, 2023);
  uint32_t pages = r.between(1, 30);
  uint32_t first = r.between(1, 3000);
  std::string v[15];
  v[NR] = keyOf(id, o.publications);
  v[TI] = title;
  v[SO] = j.name;
  v[LA] = r.pick(kLanguages);
  v[DT] = r.pick(kDocTypes);
  v[PU] = r.perMille(50) ? "" : j.publisher;
  v[SN] = j.issn;
  v[J9] = j.abbrev;
  v[PD] = r.pick(kMonths);
  v[PY] = std::to_string(year);
  v[VL] = std::to_string(r.between(1, 350));
  v[IS] = r.perMille(300) ? "" : std::to_string(r.between(1, 24));
  v[BP] = std::to_string(first);
  v[EP] = std::to_string(first + pages - 1);
  v[PG] = std::to_string(pages);
  for (int k = 0; k < 15; ++k) c.text[k] = fit(encode(v[k], kCoreCodePage), kCoreWidths[k]);
  c.tcBlank = r.perMille(30);
  c.tc = r.perMille(120) ? r.between(0, 4000) : r.between(0, 60);
  return c;
}

std::string authorName(Rng& r) {
  std::string name = r.pick(kSurnames);
  name += ", ";
  name += kInitials[r.below(sizeof kInitials - 1)];
  if (r.perMille(600)) name += kInitials[r.below(sizeof kInitials - 1)];
  return name;
}

// Author names in UTF-8.
std::vector<std::string> makeAuthors(const Options& o, uint32_t id) {
  Rng r(o.seed, id, kAuthorStream);
  uint32_t n = r.pick(kAuthorCounts);
  std::vector<std::string> authors;
  authors.reserve(n);
  for (uint32_t k = 0; k < n; ++k) authors.push_back(authorName(r));
  return authors;
}

struct Address {
  bool numberBlank = false;
  uint32_t number = 0;  // CSNR
  std::string text;     // CS as stored: in the table's code page, at its width
};

std::vector<Address> makeAddresses(const Options& o, uint32_t id) {
  std::vector<std::string> authors = makeAuthors(o, id);
  std::vector<Address> out;
  if (authors.empty()) return out;  // as in real exports: no authors, no addresses
  Rng r(o.seed, id, kAddressStream);
  uint32_t n = r.pick(kAddressCounts);
  std::vector<std::string> places;
  for (uint32_t k = 1; k <= n; ++k) {
    Address a;
    a.number = k;
    a.numberBlank = r.perMille(30);
    places.push_back(r.pick(kInstitutes));
    a.text = fit(encode(places.back(), kAddressCodePage), 160);
    out.push_back(std::move(a));
  }
  if (r.perMille(500)) {
    Address rp;
    rp.number = 999;
    rp.text = fit(encode(authors[0] + ", " + places[0], kAddressCodePage), 160);
    // Mostly last; sometimes between the numbered addresses.
    size_t at = r.perMille(100) ? r.below(static_cast<uint32_t>(out.size()) + 1) : out.size();
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), std::move(rp));
  }
  return out;
}

// Cited references as full texts in UTF-8 (not cut to a width).
std::vector<std::string> makeReferences(const Options& o, uint32_t id) {
  Rng r(o.seed, id, kReferenceStream);
  uint32_t n = r.pick(kReferenceCounts);
  std::vector<std::string> refs;
  refs.reserve(n);
  char buf[160];
  for (uint32_t k = 0; k < n; ++k) {
    std::string who = r.pick(kSurnames);
    who += ' ';
    who += kInitials[r.below(sizeof kInitials - 1)];
    uint32_t year = r.between(1950, 2023);
    if (r.perMille(120)) {
      snprintf(buf, sizeof buf, "%s, %u, %s", who.c_str(), year, r.pick(kBooks));
    } else {
      const Journal& j = r.pick(kJournals);
      snprintf(buf, sizeof buf, "%s, %u, %s, V%u, P%u", who.c_str(), year, j.abbrev,
               r.between(1, 350), r.between(1, 3000));
    }
    std::string ref = buf;
    if (year >= 2000 && r.perMille(600)) {
      snprintf(buf, sizeof buf, ", DOI 10.%u/j.%s.%u.%02u.%03u", r.between(1000, 1099),
               r.perMille(500) ? "soilbio" : "geoderma", year, r.between(1, 12), r.between(1, 999));
      ref += buf;
      if (r.perMille(100)) ref += ", [10.1111/gcb.12345, 10.1111/gcb.12345]";
    }
    // A memo text that holds two references, one per line. Drawn in both
    // kinds of database, so that they differ only where --memo says.
    if (r.perMille(20) && o.memo) ref += "\r\n" + who + ", " + std::to_string(year) + ", ERRATUM";
    refs.push_back(std::move(ref));
  }
  return refs;
}

// ---------------------------------------------------------------- files

class Output {
 public:
  explicit Output(const std::string& path) : path_(path), file_(std::fopen(path.c_str(), "wb")) {
    if (!file_) throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
    // setvbuf has to come before any other operation on the stream.
    std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
  }
  // Closes the file when an exception skips close(). An error found here goes unreported, so a
  // writer that succeeds must call close() itself.
  ~Output() {
    if (file_) std::fclose(file_);
  }
  // The object owns the FILE; a copy would close it a second time.
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  void put(std::string_view bytes) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) fail();
  }
  // Overwrites bytes already written and returns to the old position, so that later puts go on at
  // the end. It serves header values known only once all the data is out.
  void putAt(long offset, std::string_view bytes) {
    long here = std::ftell(file_);
    if (std::fseek(file_, offset, SEEK_SET) != 0) fail();
    put(bytes);
    if (std::fseek(file_, here, SEEK_SET) != 0) fail();
  }
  // fclose writes out what is still in the buffer, so a full disk may show up only here. file_ is
  // cleared first, which keeps the destructor from closing the stream again when this throws.
  // Nothing may be put afterwards.
  void close() {
    std::FILE* f = file_;
    file_ = nullptr;
    if (std::fclose(f) != 0) throw std::runtime_error("cannot write " + path_);
  }

 private:
  [[noreturn]] void fail() { throw std::runtime_error("cannot write " + path_); }
  std::string path_;
  std::FILE* file_;
};

// Lowest byte first: 0x1234 in two bytes is stored as 34 12. The string must already reach to at +
// bytes, since nothing is appended.
void putLE(std::string& s, size_t at, uint32_t v, int bytes) {
  for (int k = 0; k < bytes; ++k) s[at + k] = static_cast<char>((v >> (8 * k)) & 0xFF);
}
// Highest byte first, four bytes: 64 is stored as 00 00 00 40.
void putBE(std::string& s, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) s[at + k] = static_cast<char>((v >> (8 * (3 - k))) & 0xFF);
}

struct FieldDef {
  const char* name;
  char type;
  // One byte, as in the file's field descriptor, so a field has at most 255 bytes.
  uint8_t length;
};

// A table written front to back; the record count goes into the header at
// the end.
class DbfWriter {
 public:
  DbfWriter(const std::string& path, std::vector<FieldDef> fields, bool foxPro, uint8_t mark)
      : out_(path), fields_(std::move(fields)), foxPro_(foxPro) {
    recordLength_ = 1;
    for (const FieldDef& f : fields_) {
      offsets_.push_back(recordLength_);
      recordLength_ += f.length;
    }
    // A Visual FoxPro header ends with the 263-byte back link after the
    // terminator.
    headerLength_ = 32 + 32 * fields_.size() + 1 + (foxPro_ ? 263 : 0);
    std::string h(headerLength_, '\0');
    h[0] = foxPro_ ? 0x30 : 0x03;
    h[1] = 124;  // last update 2024-01-15
    h[2] = 1;
    h[3] = 15;
    putLE(h, 8, static_cast<uint32_t>(headerLength_), 2);
    putLE(h, 10, static_cast<uint32_t>(recordLength_), 2);
    if (foxPro_) h[28] = 0x02;  // has a memo file
    h[29] = static_cast<char>(mark);
    for (size_t k = 0; k < fields_.size(); ++k) {
      size_t d = 32 + 32 * k;
      std::memcpy(&h[d], fields_[k].name, std::strlen(fields_[k].name));
      h[d + 11] = fields_[k].type;
      if (foxPro_) putLE(h, d + 12, static_cast<uint32_t>(offsets_[k]), 4);
      h[d + 16] = static_cast<char>(fields_[k].length);
    }
    h[32 + 32 * fields_.size()] = 0x0D;
    out_.put(h);
    record_.assign(recordLength_, ' ');
  }

  // Starts a record; the field setters follow and end() writes it. Blanking the whole buffer keeps
  // values of the previous record out of fields that are not set this time.
  void begin(bool deleted) {
    std::fill(record_.begin(), record_.end(), ' ');
    record_[0] = deleted ? '*' : ' ';
  }
  void text(size_t field, std::string_view value) {
    std::string v = fit(value, fields_[field].length);
    std::memcpy(&record_[offsets_[field]], v.data(), v.size());
  }
  // Numbers are right-aligned text: 999 in the four bytes of CSNR becomes " 999".
  void number(size_t field, bool blank, uint32_t value) {
    if (blank) return;  // already blanks
    char buf[32];
    int n = snprintf(buf, sizeof buf, "%*u", fields_[field].length, value);
    // The width in the format is a minimum, so a number that is too long comes out longer than its
    // field. Copying it would run into the next field, or past the record.
    if (n != fields_[field].length) throw std::runtime_error("number too wide");
    std::memcpy(&record_[offsets_[field]], buf, static_cast<size_t>(n));
  }
  // The block number is stored in binary, not as digits, and takes exactly four bytes, so the
  // field must be declared with length 4.
  void memoBlock(size_t field, uint32_t block) {
    std::string b(4, '\0');
    putLE(b, 0, block, 4);
    std::memcpy(&record_[offsets_[field]], b.data(), 4);
  }
  void end() {
    out_.put(record_);
    ++count_;
  }
  // To be called once, after the last end(). It appends the end mark, then goes back to write the
  // count at byte 4; a table left without it claims to have no records.
  uint64_t finish() {
    out_.put(std::string_view("\x1a", 1));
    std::string c(4, '\0');
    putLE(c, 0, count_, 4);
    out_.putAt(4, c);
    out_.close();
    return count_;
  }

 private:
  Output out_;
  std::vector<FieldDef> fields_;
  bool foxPro_;
  std::vector<size_t> offsets_;
  size_t recordLength_ = 0;
  size_t headerLength_ = 0;
  std::string record_;
  uint32_t count_ = 0;
};

// FPT memo file: a 512-byte header (next free block and block size, both
// big-endian), then text blocks of 8-byte header (type 1, length) and data.
class FptWriter {
 public:
  static constexpr uint32_t kBlockSize = 64;
  explicit FptWriter(const std::string& path) : out_(path) {
    // Holds the place of the header, whose next free block is not known yet. The texts begin at
    // byte 512, which is block 512 / 64 = 8.
    out_.put(std::string(512, '\0'));
    next_ = 512 / kBlockSize;
  }
  // Returns the number of the text's first block, which the table stores as its pointer. Blocks
  // are counted from the start of the file, header included.
  uint32_t add(std::string_view text) {
    std::string b(8, '\0');
    putBE(b, 0, 1);
    putBE(b, 4, static_cast<uint32_t>(text.size()));
    b += text;
    // Rounds up to whole blocks, the 8 bytes of block header included: 56 bytes of text fill one
    // block, 57 need two. The padding that follows keeps the next text on a block boundary.
    size_t blocks = (b.size() + kBlockSize - 1) / kBlockSize;
    b.resize(blocks * kBlockSize, '\0');
    out_.put(b);
    uint32_t at = next_;
    next_ += static_cast<uint32_t>(blocks);
    return at;
  }
  // next_ has moved past the last text by now, so it is the next free block the header asks for.
  void finish() {
    std::string h(8, '\0');
    putBE(h, 0, next_);
    putBE(h, 4, kBlockSize);
    out_.putAt(0, h);
    out_.close();
  }

 private:
  Output out_;
  uint32_t next_;
};

// ---------------------------------------------------------------- passes

std::vector<uint32_t> shuffledKeys(uint32_t count, uint64_t seed, uint64_t which) {
  std::vector<uint32_t> keys(count);
  for (uint32_t k = 0; k < count; ++k) keys[k] = k;
  // This id lies far above every key, so the shuffles share no stream with the records; which
  // gives each table an order of its own.
  Rng r(seed, 0xFFFFFFFFull, which);
  // Each place from the last down to the second swaps with a random one at or before it, itself
  // included. With no key or one key the loop does nothing.
  for (uint32_t k = count; k > 1; --k) std::swap(keys[k - 1], keys[r.below(k)]);
  return keys;
}

// The records of core: every publication once in shuffled order, with a few
// copies put in between. An entry is a publication's id, with kLostKey set
// for a copy whose key is blank.
constexpr uint32_t kLostKey = 0x80000000u;

std::vector<uint32_t> coreEntries(uint32_t publications, uint64_t seed) {
  std::vector<uint32_t> order = shuffledKeys(publications, seed, 0);
  if (publications == 0) return order;
  Rng r(seed, 0xFFFFFFFDull, 0);
  std::vector<std::pair<uint32_t, uint32_t>> extra;  // (place, entry)
  for (uint32_t k = 0; k < publications / 1000 + 1; ++k)
    extra.emplace_back(r.below(publications + 1), r.below(publications));
  for (uint32_t k = 0; k < publications / 2000 + 1; ++k)
    extra.emplace_back(r.below(publications + 1), r.below(publications) | kLostKey);
  std::sort(extra.begin(), extra.end());
  std::vector<uint32_t> out;
  out.reserve(order.size() + extra.size());
  size_t e = 0;
  for (uint32_t place = 0; place <= publications; ++place) {
    while (e < extra.size() && extra[e].first == place) out.push_back(extra[e++].second);
    if (place < publications) out.push_back(order[place]);
  }
  return out;
}

// One core record and its detail records, as stored in the tables.
struct Publication {
  std::string key;  // trimmed
  CoreRecord core;
  std::vector<std::string> authors;  // AU as stored (437, width 40)
  std::vector<Address> addresses;
  std::vector<std::string> references;  // CR as stored
};

std::string storedReference(const Options& o, const std::string& ref) {
  std::string bytes = encode(ref, referenceCodePage(o.memo));
  return o.memo ? bytes : fit(bytes, 120);
}

Publication gather(const Options& o, uint32_t entry) {
  uint32_t id = entry & ~kLostKey;
  Publication p;
  p.core = makeCore(o, id);
  if (entry & kLostKey) {
    // No detail record has a blank key: a copy without its key has none.
    p.core.text[NR] = fit("", kCoreWidths[NR]);
    return p;
  }
  p.key = keyOf(id, o.publications);
  for (const std::string& a : makeAuthors(o, id))
    p.authors.push_back(fit(encode(a, kAuthorCodePage), 40));
  p.addresses = makeAddresses(o, id);
  for (const std::string& ref : makeReferences(o, id))
    p.references.push_back(storedReference(o, ref));
  return p;
}

uint64_t writeCore(const Options& o, const std::vector<uint32_t>& entries) {
  DbfWriter w(o.out + "/core.dbf",
              {{"NR", 'C', 8},
               {"TI", 'C', 120},
               {"SO", 'C', 60},
               {"LA", 'C', 12},
               {"DT", 'C', 20},
               {"TC", 'N', 5},
               {"PU", 'C', 40},
               {"SN", 'C', 9},
               {"J9", 'C', 29},
               {"PD", 'C', 8},
               {"PY", 'C', 4},
               {"VL", 'C', 6},
               {"IS", 'C', 6},
               {"BP", 'C', 6},
               {"EP", 'C', 6},
               {"PG", 'C', 4}},
              false, kMarks[kCoreCodePage]);
  Rng del(o.seed, 0xFFFFFFFEull, 10);
  // Field numbers of the stored texts in the table.
  const size_t column[15] = {0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  for (uint32_t entry : entries) {
    CoreRecord c = makeCore(o, entry & ~kLostKey);
    if (entry & kLostKey) c.text[NR] = fit("", kCoreWidths[NR]);
    w.begin(del.perMille(1));
    for (int k = 0; k < 15; ++k) w.text(column[k], c.text[k]);
    w.number(5, c.tcBlank, c.tc);
    w.end();
  }
  return w.finish();
}

uint64_t writeAuthors(const Options& o, const std::vector<uint32_t>& order) {
  DbfWriter w(o.out + "/au.dbf", {{"NR", 'C', 8}, {"AU", 'C', 40}}, false, kMarks[kAuthorCodePage]);
  Rng del(o.seed, 0xFFFFFFFEull, 11);
  for (uint32_t id : order) {
    std::string key = keyOf(id, o.publications);
    for (const std::string& a : makeAuthors(o, id)) {
      w.begin(del.perMille(1));
      w.text(0, key);
      w.text(1, encode(a, kAuthorCodePage));
      w.end();
    }
  }
  return w.finish();
}

uint64_t writeAddresses(const Options& o, const std::vector<uint32_t>& order) {
  DbfWriter w(o.out + "/cs.dbf", {{"NR", 'C', 8}, {"CSNR", 'N', 4}, {"CS", 'C', 160}}, false,
              kMarks[kAddressCodePage]);
  Rng del(o.seed, 0xFFFFFFFEull, 12);
  for (uint32_t id : order) {
    std::string key = keyOf(id, o.publications);
    for (const Address& a : makeAddresses(o, id)) {
      w.begin(del.perMille(1));
      w.text(0, key);
      w.number(1, a.numberBlank, a.number);
      w.text(2, a.text);
      w.end();
    }
  }
  return w.finish();
}

uint64_t writeReferences(const Options& o, const std::vector<uint32_t>& order) {
  std::vector<FieldDef> fields = {
      {"NR", 'C', 8}, {"CR", o.memo ? 'M' : 'C', static_cast<uint8_t>(o.memo ? 4 : 120)}};
  DbfWriter w(o.out + "/cr.dbf", fields, o.memo, referenceMark(o.memo));
  std::unique_ptr<FptWriter> memo;
  if (o.memo) memo = std::make_unique<FptWriter>(o.out + "/cr.fpt");
  Rng del(o.seed, 0xFFFFFFFEull, 13);
  for (uint32_t id : order) {
    std::string key = keyOf(id, o.publications);
    for (const std::string& ref : makeReferences(o, id)) {
      w.begin(del.perMille(1));
      w.text(0, key);
      if (memo)
        w.memoBlock(1, memo->add(storedReference(o, ref)));
      else
        w.text(1, storedReference(o, ref));
      w.end();
    }
  }
  if (memo) memo->finish();
  return w.finish();
}

const char* const kTagsBefore[] = {"TI ", "SO ", "LA ", "DT "};
const char* const kTagsAfter[] = {"PU ", "SN ", "J9 ", "PD ", "PY ",
                                  "VL ", "IS ", "BP ", "EP ", "PG "};
const char* const kExportTagsBefore[] = {"TI", "SO", "LA", "DT"};
const char* const kExportTagsAfter[] = {"PU", "SN", "J9", "PD", "PY", "VL", "IS", "BP", "EP", "PG"};

// The bytes vorlix writes: every line is CR LF followed by its text; the
// detail lines of a publication are the records of its key (kept together
// in every detail table); the file ends with 0x1A.
uint64_t writeExpected(const Options& o, const std::vector<uint32_t>& entries) {
  Output out(o.out + "/expected_isi.txt");
  std::string buf;
  uint64_t bytes = 0;
  auto line = [&buf](std::string_view a, std::string_view b = {}, std::string_view c = {}) {
    buf += "\r\n";
    buf += a;
    buf += b;
    buf += c;
  };
  for (uint32_t entry : entries) {
    Publication p = gather(o, entry);
    const CoreRecord& c = p.core;
    buf.clear();
    line("");
    line("PT J");
    bool first = true;
    for (const std::string& a : p.authors) {
      line(first ? "AU " : "   ", trimmed(a));
      first = false;
    }
    for (int k = 0; k < 4; ++k) line(kTagsBefore[k], trimmed(c.text[TI + k]));
    first = true;
    for (const Address& a : p.addresses) {
      uint32_t number = a.numberBlank ? 0 : a.number;
      if (number < 999)
        line(first ? "C1 " : "   ", trimmed(a.text), ".");
      else
        line("RP ,, ", trimmed(a.text), ".");
      first = false;
    }
    first = true;
    for (const std::string& ref : p.references) {
      line(first ? "CR " : "   ", trimmed(ref));
      first = false;
    }
    char tc[16];
    snprintf(tc, sizeof tc, "%5u", c.tcBlank ? 0u : c.tc);
    line("TC ", tc);
    for (int k = 0; k < 10; ++k) line(kTagsAfter[k], trimmed(c.text[PU + k]));
    line("ER ");
    line("");
    out.put(buf);
    bytes += buf.size();
  }
  out.put(std::string_view("\x1a", 1));
  out.close();
  return bytes + 1;
}

// The lines of a value in the export form: decoded to UTF-8, control
// characters as blanks, cut at every CR and LF, each piece without its
// trailing blanks, empty pieces left out.
std::vector<std::string> exportPieces(std::string_view stored, CodePage cp) {
  std::string text = decode(stored, cp);
  std::vector<std::string> out;
  std::string piece;
  auto flush = [&] {
    std::string_view t = trimmed(piece);
    if (!t.empty()) out.emplace_back(t);
    piece.clear();
  };
  for (char ch : text) {
    unsigned char b = static_cast<unsigned char>(ch);
    if (b == '\r' || b == '\n')
      flush();
    else
      piece += (b < 0x20 || b == 0x7F) ? ' ' : ch;
  }
  flush();
  return out;
}

// The export form (--format=wos): "FN" and "VR" first, one empty line
// between records, "EF" last, lines separated by CR LF; a tag once per
// record, its further lines beginning with three blanks; no line for an
// empty value; UTF-8.
uint64_t writeExpectedExport(const Options& o, const std::vector<uint32_t>& entries) {
  Output out(o.out + "/expected_wos.txt");
  std::string buf = "FN Clarivate Analytics Web of Science\r\nVR 1.0";
  uint64_t bytes = 0;
  bool tagged = false;  // whether the field being written has its tag line
  const char* tag = nullptr;
  auto start = [&](const char* t) {
    tag = t;
    tagged = false;
  };
  auto piece = [&](std::string_view text) {
    buf += "\r\n";
    buf += tagged ? "   " : tag;
    if (!tagged) buf += ' ';
    buf += text;
    tagged = true;
  };
  auto value = [&](const char* t, std::string_view stored, CodePage cp) {
    start(t);
    for (const std::string& p : exportPieces(stored, cp)) piece(p);
  };
  // Times each key has been given as a UT so far (by publication id).
  std::vector<uint16_t> given(o.publications, 0);
  for (size_t r = 0; r < entries.size(); ++r) {
    uint32_t entry = entries[r];
    Publication p = gather(o, entry);
    const CoreRecord& c = p.core;
    if (r > 0) buf += "\r\n";
    start("PT");
    piece("J");
    for (const char* t : {"AU", "AF"}) {
      start(t);
      for (const std::string& a : p.authors)
        for (const std::string& q : exportPieces(a, kAuthorCodePage)) piece(q);
    }
    for (int k = 0; k < 4; ++k) value(kExportTagsBefore[k], c.text[TI + k], kCoreCodePage);
    for (bool reprint : {false, true}) {
      start(reprint ? "RP" : "C1");
      for (const Address& a : p.addresses) {
        uint32_t number = a.numberBlank ? 0 : a.number;
        if ((number >= 999) != reprint) continue;
        std::vector<std::string> lines = exportPieces(a.text, kAddressCodePage);
        if (lines.empty()) continue;
        if (reprint) lines.front().insert(0, ",, ");
        if (lines.back().back() != '.') lines.back() += '.';
        for (const std::string& q : lines) piece(q);
      }
    }
    start("CR");
    for (const std::string& ref : p.references)
      for (const std::string& q : exportPieces(ref, referenceCodePage(o.memo))) piece(q);
    // The count alone; a blank TC gives no line.
    start("TC");
    if (!c.tcBlank) piece(std::to_string(c.tc));
    for (int k = 0; k < 10; ++k) value(kExportTagsAfter[k], c.text[PU + k], kCoreCodePage);
    start("UT");
    if (entry & kLostKey) {
      piece("#" + std::to_string(r + 1));
    } else {
      uint16_t times = ++given[entry];
      piece(times == 1 ? p.key : p.key + "-" + std::to_string(times));
    }
    buf += "\r\nER";
    if (buf.size() >= (1u << 20)) {
      out.put(buf);
      bytes += buf.size();
      buf.clear();
    }
  }
  buf += "\r\nEF";
  out.put(buf);
  bytes += buf.size();
  out.close();
  return bytes;
}

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: gen_db --publications N --out DIR [--seed S] [--memo] "
               "[--details-in-order]\n");
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options o;
  bool haveN = false;
  for (int k = 1; k < argc; ++k) {
    std::string a = argv[k];
    auto value = [&]() -> std::string {
      if (k + 1 >= argc) usage();
      return argv[++k];
    };
    if (a == "--publications") {
      unsigned long long n = std::strtoull(value().c_str(), nullptr, 10);
      if (n > 9999999) {
        std::fprintf(stderr, "gen_db: at most 9999999 publications (keys are C8)\n");
        std::exit(2);
      }
      o.publications = static_cast<uint32_t>(n);
      haveN = true;
    } else if (a == "--seed") {
      o.seed = std::strtoull(value().c_str(), nullptr, 10);
    } else if (a == "--memo") {
      o.memo = true;
    } else if (a == "--details-in-order") {
      o.detailsInOrder = true;
    } else if (a == "--out") {
      o.out = value();
    } else {
      usage();
    }
  }
  if (!haveN || o.out.empty()) usage();
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  Options o = parse(argc, argv);
  uint32_t keys = o.publications + orphanCount(o.publications);
  std::vector<uint32_t> coreOrder = coreEntries(o.publications, o.seed);
  std::vector<uint32_t> auOrder = shuffledKeys(keys, o.seed, 1);
  std::vector<uint32_t> csOrder = shuffledKeys(keys, o.seed, 2);
  std::vector<uint32_t> crOrder = shuffledKeys(keys, o.seed, 3);
  if (o.detailsInOrder) {
    // The publications' keys in the order they first appear in core, put in
    // the places the shuffle gave publications; the other keys stay.
    std::vector<uint32_t> inCore;
    std::vector<bool> seen(o.publications, false);
    for (uint32_t e : coreOrder) {
      const uint32_t id = e & ~kLostKey;
      if (!(e & kLostKey) && !seen[id]) {
        seen[id] = true;
        inCore.push_back(id);
      }
    }
    // A publication only ever copied with a blank key keeps its place.
    for (uint32_t id = 0; id < o.publications; ++id)
      if (!seen[id]) inCore.push_back(id);
    size_t next = 0;
    for (uint32_t& k : auOrder)
      if (k < o.publications) k = inCore[next++];
    csOrder = auOrder;
    crOrder = auOrder;
  }

  uint64_t counts[6] = {};
  std::exception_ptr errors[6];
  auto run = [&](int slot, auto fn) {
    return std::thread([&, slot, fn] {
      try {
        counts[slot] = fn();
      } catch (...) {
        errors[slot] = std::current_exception();
      }
    });
  };
  std::vector<std::thread> threads;
  threads.push_back(run(0, [&] { return writeCore(o, coreOrder); }));
  threads.push_back(run(1, [&] { return writeAuthors(o, auOrder); }));
  threads.push_back(run(2, [&] { return writeAddresses(o, csOrder); }));
  threads.push_back(run(3, [&] { return writeReferences(o, crOrder); }));
  threads.push_back(run(4, [&] { return writeExpected(o, coreOrder); }));
  threads.push_back(run(5, [&] { return writeExpectedExport(o, coreOrder); }));
  for (std::thread& t : threads) t.join();
  for (std::exception_ptr& e : errors) {
    if (!e) continue;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      std::fprintf(stderr, "gen_db: %s\n", x.what());
      return 1;
    }
  }
  // One line the driver reads: records per table and the expected size.
  std::printf(
      "core %llu au %llu cs %llu cr %llu expected_bytes %llu expected_wos_bytes %llu\n",
      static_cast<unsigned long long>(counts[0]), static_cast<unsigned long long>(counts[1]),
      static_cast<unsigned long long>(counts[2]), static_cast<unsigned long long>(counts[3]),
      static_cast<unsigned long long>(counts[4]), static_cast<unsigned long long>(counts[5]));
  return 0;
}

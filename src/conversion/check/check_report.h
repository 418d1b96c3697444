// The check's report (check.h): what it holds and how it is laid out.
//
// Plain UTF-8 text with LF line ends, for a person first and a script second,
// in lines of at most 80 characters but for long keys and large numbers:
// counts and record numbers grouped by threes ("161,006", base/count_text.h)
// as in every text of the program, tables aligned with blanks, keys in double
// quotes so that leading blanks show (a control character as \xNN, a quote or
// backslash after a backslash; a key of more than kShownKeyBytes bytes cut
// there), decoded from the table's code page. In this order, each part only
// when it has something to say (README.md shows a whole report):
//
//   Check of core, au, cs and cr: what a conversion would write
//
//   Table  Records  Deleted  Written  Left out  No publication
//   core         5        1        5
//   au           9        1        5         1               3
//   (one row per table; "-" for a table that is not open)
//
//   notes: "core is not open: ...", "core has no records: ...", "au is not
//   open.", "au has a field VNR, which a conversion compares NR with instead
//   of the key:" and the records that writes
//
//   per detail table, the records left out, then those without a publication
//   and of those the near matches:
//   au: 1 record would be left out (outside the first run of its key):
//     Record  Written run  Key
//          4  1-2          "P1"
//   au: 3 records have a key that no publication has:
//     Record  Key
//   au: 2 of them would match if letter case and leading blanks were ignored:
//     Record  Key    Publication  Core record
//
//   core: 1 key appears more than once; its details are written once for each:
//     Times  Core records  Key
//
//   Deleted records are converted like any other record: core 1, au 1.
//
//   Values that fill their field's whole width (perhaps cut when entered):
//     Table  Field  Width  Values  Records
//   (a field only when at least one and at most half of its values that are
//   not blank fill it: one whose every value fills it is a code of fixed
//   width, an ISSN in C(9) or a year in C(4))
//
//   Code pages (of the texts of character fields; memo texts are not read):
//     Table  Mark  Read as    Values  UTF-8  437  Not decoded
//     core   0x00  per value      12     10    2            0
//     au     0xF0  UTF-8          40                         1
//   (one row per open table; only when a value holds a byte of 0x80 or more.
//   Values: those that hold such a byte; for a table without a mark how many
//   of them were read as UTF-8 and as 437; Not decoded: characters that had
//   no meaning in what they were read as, shown as U+FFFD), then for a table
//   without a mark whose values were read as 437 the --codepage to give when
//   that is wrong
//
//   A conversion would not write 7 of 17 detail records.
//   (or: A conversion would write every detail record: all 4.)
//
// A blank line comes before each part. Of each list the first kShown records
// are shown in record order, then "  ... and N more" when there are more.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/code_pages.h"

namespace vorlix {

// How the keys of a table are shown: the table's code-page mark (header byte
// 29), unless a code page is given for every table (see TextEncoding).
struct KeyDecoding {
  uint8_t mark = 0;
  std::optional<int> codePage;
  TextEncoding encoding() const { return textEncoding(mark, codePage); }
};

// The key in double quotes, decoded to UTF-8 (see the layout above). A key
// longer than kShownKeyBytes shows its beginning, then "... (N bytes)".
constexpr size_t kShownKeyBytes = 40;
std::string shownKey(std::string_view bytes, const KeyDecoding& decoding);

struct TableFindings {
  std::string name;
  bool open = false;
  KeyDecoding decoding;
  uint64_t records = 0;
  uint64_t deleted = 0;
  // Detail tables: the three sets of DetailScan.
  uint64_t written = 0, leftOut = 0, orphans = 0, nearMatches = 0;
  struct LeftOut {
    uint32_t record;
    std::string key;
    uint32_t runFirst, runLast;
  };
  struct Orphan {
    uint32_t record;
    std::string key;
  };
  struct NearMatch {
    uint32_t record;
    std::string key;
    std::string publicationKey;
    uint32_t coreRecord;
  };
  std::vector<LeftOut> leftOutShown;
  std::vector<Orphan> orphansShown;
  std::vector<NearMatch> nearShown;
  // A detail table with a field VNR: the conversion compares NR with that
  // field instead of the publication's key, and writes the first run of
  // records where the two are equal for every publication (none: 0, 0).
  bool comparesWithField = false;
  uint32_t fieldRunFirst = 0, fieldRunLast = 0;
  // Text fields the conversion reads whose value fills the whole width.
  struct FullWidth {
    std::string field;
    uint32_t width;
    uint64_t values;
  };
  std::vector<FullWidth> fullWidth;
  // The values of those text fields (character fields) that hold a byte of
  // 0x80 or more; of them, those read as UTF-8 and those read in the code
  // page; the characters of them all that had no meaning (U+FFFD).
  struct CodePageCounts {
    uint64_t values = 0, utf8 = 0, page = 0, notDecoded = 0;
  };
  CodePageCounts codePages;
};

struct CheckFindings {
  TableFindings core;
  TableFindings details[3];  // au, cs, cr
  uint64_t repeatedKeys = 0;
  struct Repeated {
    std::string key;
    uint32_t times;
    std::vector<uint32_t> records;
  };
  std::vector<Repeated> repeatedShown;

  // Detail records a conversion would not write.
  uint64_t notWritten() const;
  uint64_t detailRecords() const;
};

// The whole report.
std::string formatReport(const CheckFindings& findings);

}  // namespace vorlix

// The check's report (check.h): what it holds and how it is laid out.
//
// The report is plain UTF-8 text with LF line ends, for a person first and a
// script second: numbers are written without separators, tables are aligned
// with blanks, keys are shown in double quotes so that leading blanks show
// (a control character as \xNN, a quote or backslash after a backslash),
// decoded from the table's code page. A section is shown only when it has
// something to say; the last line always says whether a conversion would
// write every detail record. The layout, section by section:
//
//   Check of core, au, cs and cr: what a conversion would write
//
//   Table  Records  Deleted  Written  Left out  No publication
//   core         4        1        4
//   au           7        0        4         2               1
//   ...
//   (notes: a table that is not open, a core without records, a detail
//    table with a field VNR)
//
//   au: 2 records lie outside the first run of their publication's records
//   and would be left out:
//     Record  Written run  Key
//          6  1-2          "P1"
//
//   au: 1 record has a key that no publication has:
//     Record  Key
//          7  "p2"
//   au: 1 of them would match a publication if letter case and leading
//   blanks were ignored:
//     Record  Key   Publication  Core record
//          7  "p2"  "P2"                   2
//
//   core: 1 key appears more than once; its records in au, cs and cr are
//   written once for each:
//     Times  Core records  Key
//         2  1, 4          "P1"
//
//   Deleted records are converted like any other record: core 1.
//
//   Values that fill their field's whole width (they may have been cut when
//   they were entered):
//     Table  Field  Width  Values
//     core   TI        20       1
//
//   Not every detail record would be written: 2 left out, 1 without a
//   publication (3 of 7).
//
// (Each sentence above is one line in the report.) Of each list the first ten
// are shown, in record order, followed by "  ... and N more" when there are
// more.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlix {

// How the keys of a table are shown: the table's code-page mark (header byte
// 29), unless a code page is given for every table.
struct KeyDecoding {
  uint8_t mark = 0;
  std::optional<int> codePage;
};

// The key in double quotes, decoded to UTF-8 (see the layout above).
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

/*
 * Turns the findings of a check into the text a person reads. formatReport passes one output
 * string through the helpers in a fixed order, and a part with nothing to say appends nothing, not
 * even its leading blank line. Tables are collected row by row in TextTable and laid out only in
 * render, once the column widths are known. Totals come from the findings, while the lists hold
 * just the records kept for display; more() states the difference.
 */
#include "conversion/check/check_report.h"

#include <algorithm>
#include <cstdio>

#include "base/code_pages.h"
#include "base/count_text.h"

namespace vorlix {

namespace {

// Characters of UTF-8 text (its bytes that begin a character).
size_t displayWidth(std::string_view s) {
  size_t n = 0;
  // Continuation bytes have the form 10xxxxxx, so "é" (0xC3 0xA9) counts once. Padding by bytes
  // instead would shift the columns after such a cell.
  for (char c : s)
    if ((static_cast<uint8_t>(c) & 0xC0) != 0x80) ++n;
  return n;
}

// Counts and record numbers, grouped as everywhere ("161,006").
std::string number(uint64_t n) { return countText(n); }

// "1 record", "2 records".
std::string counted(uint64_t n, const char* one, const char* many) {
  return number(n) + " " + (n == 1 ? one : many);
}

std::string recordRange(uint32_t first, uint32_t last) {
  return first == last ? number(first) : number(first) + "-" + number(last);
}

// Columns aligned with blanks, two between columns; numbers to the right.
class TextTable {
 public:
  struct Column {
    const char* title;
    bool right;
  };
  explicit TextTable(std::vector<Column> columns) : columns_(std::move(columns)) {}
  // A row may have fewer cells than there are columns; the missing ones print as blanks.
  void row(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }

  std::string render(std::string_view indent) const {
    std::vector<size_t> widths;
    // The widths begin with the titles, so a title longer than its cells still fits and a table
    // without rows still has a proper heading.
    for (const Column& c : columns_) widths.push_back(displayWidth(c.title));
    for (const auto& r : rows_)
      for (size_t i = 0; i < r.size() && i < widths.size(); ++i)
        widths[i] = std::max(widths[i], displayWidth(r[i]));
    std::vector<std::string> titles;
    for (const Column& c : columns_) titles.emplace_back(c.title);
    std::string out = line(indent, titles, widths);
    for (const auto& r : rows_) out += line(indent, r, widths);
    return out;
  }

 private:
  // Expects widths from render, one per column and none smaller than its cell. The subtraction is
  // unsigned: a smaller width would wrap round and ask for an enormous pad.
  std::string line(std::string_view indent, const std::vector<std::string>& cells,
                   const std::vector<size_t>& widths) const {
    std::string out(indent);
    for (size_t i = 0; i < columns_.size(); ++i) {
      const std::string cell = i < cells.size() ? cells[i] : std::string();
      const std::string pad(widths[i] - displayWidth(cell), ' ');
      if (i > 0) out += "  ";
      out += columns_[i].right ? pad + cell : cell + pad;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out + "\n";
  }

  std::vector<Column> columns_;
  std::vector<std::vector<std::string>> rows_;
};

// The comparison guards the unsigned subtraction. With 12 found and 10 shown the line is "  ...
// and 2 more"; with equal counts the result is empty, so callers can append it unconditionally.
std::string more(uint64_t count, size_t shown) {
  return count > shown ? "  ... and " + number(count - shown) + " more\n" : "";
}

void summary(std::string& out, const CheckFindings& f) {
  TextTable t({{"Table", false},
               {"Records", true},
               {"Deleted", true},
               {"Written", true},
               {"Left out", true},
               {"No publication", true}});
  // Core's Written column repeats its record count, and its row ends there: the last two columns
  // concern detail tables only and stay blank.
  if (f.core.open)
    t.row({f.core.name, number(f.core.records), number(f.core.deleted), number(f.core.records)});
  else
    t.row({f.core.name, "-", "-", "-"});
  for (const TableFindings& d : f.details) {
    if (!d.open) {
      t.row({d.name, "-", "-", "-", "-", "-"});
      continue;
    }
    t.row({d.name, number(d.records), number(d.deleted), number(d.written), number(d.leftOut),
           number(d.orphans)});
  }
  out += t.render("");
}

// Lines gather in a string of their own, so that the leading blank line is added only when there
// is a note.
void notes(std::string& out, const CheckFindings& f) {
  std::string lines;
  if (!f.core.open)
    lines += "core is not open: a conversion writes no publication and no detail record.\n";
  else if (f.core.records == 0)
    lines += "core has no records: a conversion writes no publication and no detail record.\n";
  for (const TableFindings& d : f.details) {
    if (!d.open) lines += d.name + " is not open.\n";
    if (!d.comparesWithField) continue;
    lines += d.name + " has a field VNR, which a conversion compares NR with instead of the key:\n";
    // Record numbers begin at 1, so 0 marks a run that does not exist. A run from 3 to 3 reads
    // "record 3", one from 3 to 5 "records 3-5".
    if (d.fieldRunFirst == 0)
      lines += "  it writes no record of " + d.name + ".\n";
    else
      lines += std::string("  it writes ") +
               (d.fieldRunFirst == d.fieldRunLast ? "record " : "records ") +
               recordRange(d.fieldRunFirst, d.fieldRunLast) + " of " + d.name +
               " for every publication.\n";
  }
  if (!lines.empty()) out += "\n" + lines;
}

void leftOut(std::string& out, const TableFindings& d) {
  // A table compared with its field VNR is skipped: which of its records are written does not
  // depend on runs of a key, and notes() has already described it.
  if (d.leftOut == 0 || d.comparesWithField) return;
  out += "\n" + d.name + ": " +
         (d.leftOut == 1
              ? std::string("1 record would be left out (outside the first run of its key):")
              : number(d.leftOut) +
                    " records would be left out (outside the first run of their key):") +
         "\n";
  TextTable t({{"Record", true}, {"Written run", false}, {"Key", false}});
  for (const auto& r : d.leftOutShown)
    t.row({number(r.record), recordRange(r.runFirst, r.runLast), shownKey(r.key, d.decoding)});
  out += t.render("  ") + more(d.leftOut, d.leftOutShown.size());
}

void orphans(std::string& out, const TableFindings& d, const KeyDecoding& coreDecoding) {
  if (d.orphans == 0 || d.orphansShown.empty()) return;
  out += "\n" + d.name + ": " + counted(d.orphans, "record has", "records have") +
         " a key that no publication has:\n";
  TextTable t({{"Record", true}, {"Key", false}});
  for (const auto& r : d.orphansShown) t.row({number(r.record), shownKey(r.key, d.decoding)});
  out += t.render("  ") + more(d.orphans, d.orphansShown.size());
  if (d.nearMatches == 0) return;
  out += d.name + ": " + number(d.nearMatches) +
         " of them would match if letter case and leading blanks were ignored:\n";
  // A row holds keys of two tables, so the detail key is decoded as its own table's text and the
  // publication's key as core's. One decoding for both could garble letters where the two differ.
  TextTable n({{"Record", true}, {"Key", false}, {"Publication", false}, {"Core record", true}});
  for (const auto& r : d.nearShown)
    n.row({number(r.record), shownKey(r.key, d.decoding), shownKey(r.publicationKey, coreDecoding),
           number(r.coreRecord)});
  out += n.render("  ") + more(d.nearMatches, d.nearShown.size());
}

// How a table's texts were read, for the Code pages section.
std::string readAs(const TextEncoding& e) {
  switch (e.kind) {
    case TextEncoding::Kind::Utf8:
      return "UTF-8";
    case TextEncoding::Kind::Unmarked:
      return "per value";
    case TextEncoding::Kind::SingleByte:
      break;
  }
  return std::to_string(e.page->number());  // a name, not a count: no grouping
}

// The section appears once an open table has a counted value, and then lists the open tables, also
// those with zero values.
void codePages(std::string& out, const CheckFindings& f) {
  const TableFindings* tables[] = {&f.core, &f.details[0], &f.details[1], &f.details[2]};
  bool any = false;
  for (const TableFindings* t : tables) any = any || (t->open && t->codePages.values > 0);
  if (!any) return;
  // The columns of the values read as UTF-8 and as 437 only where a table
  // is read value by value.
  bool anyPerValue = false;
  for (const TableFindings* t : tables)
    anyPerValue =
        anyPerValue || (t->open && t->decoding.encoding().kind == TextEncoding::Kind::Unmarked);
  std::vector<TextTable::Column> columns{
      {"Table", false}, {"Mark", false}, {"Read as", false}, {"Values", true}};
  if (anyPerValue) columns.insert(columns.end(), {{"UTF-8", true}, {"437", true}});
  columns.push_back({"Not decoded", true});
  TextTable t(columns);
  std::string hints;
  for (const TableFindings* table : tables) {
    if (!table->open) continue;
    const TextEncoding e = table->decoding.encoding();
    const TableFindings::CodePageCounts& c = table->codePages;
    char mark[8];
    std::snprintf(mark, sizeof mark, "0x%02X", table->decoding.mark);
    const bool perValue = e.kind == TextEncoding::Kind::Unmarked;
    std::vector<std::string> row{table->name, mark, readAs(e), number(c.values)};
    // The cells must follow the same condition as the columns added above. A table not read value
    // by value gets two empty cells; without them its "Not decoded" count would slide under the
    // UTF-8 title.
    if (anyPerValue) {
      row.push_back(perValue ? number(c.utf8) : "");
      row.push_back(perValue ? number(c.page) : "");
    }
    row.push_back(number(c.notDecoded));
    t.row(row);
    // Assigned, not appended, so the advice stands once below the table even when several tables
    // need it.
    if (perValue && c.page > 0)
      hints =
          "The 437 column: values of a table without a mark that are not UTF-8, read as\n"
          "code page 437; if their letters are wrong, give their code page, for example\n"
          "--codepage=1252 (Windows) or --codepage=850 (DOS).\n";
  }
  out += "\nCode pages (of the texts of character fields; memo texts are not read):\n" +
         t.render("  ") + hints;
}

}  // namespace

// Cuts the stored bytes first, then decodes and escapes one character at a time. The limit
// therefore counts stored bytes, not what is printed: 40 control bytes show as 160 characters.
std::string shownKey(std::string_view bytes, const KeyDecoding& decoding) {
  std::string out = "\"";
  const TextEncoding encoding = decoding.encoding();
  // Decided on the whole key (a key without a mark is read as UTF-8 or not
  // as a whole), shown up to kShownKeyBytes without cutting a character.
  const bool utf8 = encoding.utf8For(bytes);
  std::string_view shown = bytes.substr(0, kShownKeyBytes);
  if (utf8 && bytes.size() > kShownKeyBytes) {
    // n is the offset of the first byte left out, and the size test makes reading bytes[n] valid.
    // If a two-byte character lies at offsets 39 and 40, bytes[40] is a continuation byte, so n
    // drops to 39, where the character begins, and 39 bytes are shown.
    size_t n = shown.size();
    while (n > 0 && (static_cast<uint8_t>(bytes[n]) & 0xC0) == 0x80) --n;
    shown = shown.substr(0, n);
  }
  const auto* p = reinterpret_cast<const unsigned char*>(shown.data());
  const auto* end = p + shown.size();
  while (p < end) {
    char32_t c = *p;
    if (c < 0x80) {
      ++p;
    } else if (utf8) {
      p += decodeUtf8(p, end, c);
    } else {
      c = encoding.page->codePoint(*p++);
    }
    if (c < 0x20 || c == 0x7F) {
      // A backslash, x, two digits and the closing zero fill the five bytes exactly; two digits
      // are enough because c is at most 0x7F here. A tab becomes \x09.
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(c));
      out += escape;
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else {
      appendUtf8(out, c);
    }
  }
  out += "\"";
  if (bytes.size() > kShownKeyBytes) out += "... (" + number(bytes.size()) + " bytes)";
  return out;
}

uint64_t CheckFindings::notWritten() const {
  uint64_t n = 0;
  // The two sets are disjoint, so the sum counts no record twice. nearMatches is not added because
  // those records are already among the orphans.
  for (const TableFindings& d : details) n += d.leftOut + d.orphans;
  return n;
}

uint64_t CheckFindings::detailRecords() const {
  uint64_t n = 0;
  for (const TableFindings& d : details) n += d.records;
  return n;
}

std::string formatReport(const CheckFindings& f) {
  std::string out = "Check of core, au, cs and cr: what a conversion would write\n\n";
  summary(out, f);
  notes(out, f);
  for (const TableFindings& d : f.details) {
    leftOut(out, d);
    orphans(out, d, f.core.decoding);
  }

  if (f.repeatedKeys > 0) {
    out += "\ncore: " +
           (f.repeatedKeys == 1 ? std::string("1 key appears more than once; its")
                                : number(f.repeatedKeys) + " keys appear more than once; their") +
           " details are written once for each:\n";
    TextTable t({{"Times", true}, {"Core records", false}, {"Key", false}});
    for (const auto& r : f.repeatedShown) {
      std::string records;
      for (uint32_t n : r.records) records += (records.empty() ? "" : ", ") + number(n);
      // The kept record numbers can be fewer than the occurrences: a key met 12 times with three
      // numbers kept ends in ", ...".
      if (r.times > r.records.size()) records += ", ...";
      t.row({number(r.times), records, shownKey(r.key, f.core.decoding)});
    }
    out += t.render("  ") + more(f.repeatedKeys, f.repeatedShown.size());
  }

  std::string deleted;
  for (const TableFindings* t : {&f.core, &f.details[0], &f.details[1], &f.details[2]})
    if (t->deleted > 0)
      deleted += (deleted.empty() ? "" : ", ") + t->name + " " + number(t->deleted);
  if (!deleted.empty())
    out += "\nDeleted records are converted like any other record: " + deleted + ".\n";

  TextTable widths(
      {{"Table", false}, {"Field", false}, {"Width", true}, {"Values", true}, {"Records", true}});
  // TextTable does not tell whether it has rows, so this flag decides whether the heading and
  // table are printed.
  bool anyWide = false;
  for (const TableFindings* t : {&f.core, &f.details[0], &f.details[1], &f.details[2]})
    for (const auto& w : t->fullWidth) {
      widths.row({t->name, w.field, number(w.width), number(w.values), number(t->records)});
      anyWide = true;
    }
  if (anyWide)
    out += "\nValues that fill their field's whole width (perhaps cut when entered):\n" +
           widths.render("  ");
  codePages(out, f);

  // No detail records at all is tested first, since the sentence for nothing missing would then
  // read "all 0". With 17 detail records, 4 left out and 3 orphans, the line says "7 of 17".
  const uint64_t all = f.detailRecords(), missing = f.notWritten();
  if (all == 0)
    out += "\nA conversion would write every detail record: there are none.\n";
  else if (missing == 0)
    out += "\nA conversion would write every detail record: all " + number(all) + ".\n";
  else
    out += "\nA conversion would not write " + number(missing) + " of " + number(all) +
           " detail records.\n";
  return out;
}

}  // namespace vorlix

// The lines of a publication: one row per line of the procedure's record
// that carries a value, in the order the record writes them. Everything that
// knows what a publication's lines read and write takes it from here:
// - the statements of VORLIX (conversion/publication.h, vorlix.cc): the
//   names of the fields, the tags, the line numbers of the statements;
// - the export form's fast pass (conversion/fast_pass.h): which field of
//   which table each line reads, text or number, where its value goes;
// - the export form (conversion/export/): the field map of ExportOutput and
//   the layout of ExportForm (its tag for each line, the table whose code
//   page decodes it);
// - the check (conversion/check/): the fields it reads, at which lines, and
//   the fields whose width it measures.
// A library of its own below conversion/export, since the export form, the
// procedure and the check all read it and none of them owns it. With the
// table goes ExportPublication, the values one publication gives these
// lines, so that a row can name the member its value fills.
//
// To add a field to the output: add its row at its place in the record, with
// its tag, table, field, kind (text or number), the line number of its
// statement and its tag in the export form; for a field of core, also the
// member of ExportPublication that holds its value. The statements write it
// (a field of core is written with the other core rows around it), the fast
// pass reads it, the export form formats it and the check reads it and
// measures its width; nothing else changes. A line number the row takes must
// be free in the procedure (the statements after it renumbered otherwise).
//
// The statements that surround the lines (the searches, the walk over a run,
// the choice between an address and a reprint address) are the procedure's
// own: conversion/publication.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace vorlix {

// One address of cs, as stored.
struct ExportAddress {
  std::string_view text;  // CS as stored
  double csnr = 0;        // CSNR; an integer one, converted, compares with 999 as it is
};

// One publication's values, as the tables store them (character fields at
// full width with their trailing blanks, memo texts whole): what the lines
// below give the export form.
struct ExportPublication {
  std::string_view key;  // NR of core
  std::span<const std::string_view> authors;
  std::string_view ti, so, la, dt;
  std::span<const ExportAddress> addresses;  // the cs run, in cs order
  std::span<const std::string_view> references;
  std::string_view tc;  // STR(TC)
  std::string_view pu, sn, j9, pd, py, vl, is, bp, ep, pg;
  uint64_t recordNumber = 0;  // in core, from 1
};

// The work areas the procedure opens its tables in (lines 1 to 8).
struct ProcedureTable {
  const char* name;  // as DBUSEAREA is given it
  uint16_t area;
  int selectLine, openLine;  // DBSELECTAREA and DBUSEAREA, lines 1 to 8
  // A detail table: the lines that select it for its pass and search it.
  int passLine, searchLine;
};
constexpr uint16_t kCore = 1, kAu = 2, kCs = 3, kCr = 4;
inline constexpr ProcedureTable kTables[] = {
    {"core", kCore, 1, 2, 0, 0},
    {"au", kAu, 3, 4, 19, 20},
    {"cs", kCs, 5, 6, 34, 35},
    {"cr", kCr, 7, 8, 52, 53},
};
constexpr const ProcedureTable& tableIn(uint16_t area) { return kTables[area - 1]; }

// How a line is made.
enum class LineKind : uint8_t {
  Text,       // a field of core, once: tag + TRIM(field)
  Number,     // a field of core, once: tag + TRIM(STR(field))
  Author,     // the run of the key in au: one line per record
  Address,    // the run of the key in cs, a record whose CSNR is below 999
  Reprint,    // the same, a record whose CSNR is not
  Reference,  // the run of the key in cr
};

struct PublicationLine {
  LineKind kind;
  uint16_t area;        // of the table the field is in
  const char* field;    // the field it reads (a text, or a number for Number)
  int line;             // the statement that writes it, the first of a run
  int furtherLine;      // the statement that writes a further record of a run
  const char* tag;      // the text before the value
  const char* further;  // before the value of a further record of a run
  const char* suffix;   // after the value
  // The export form: its tag, and the member of ExportPublication a field
  // of core fills (detail runs fill the lists).
  const char* exportTag;
  std::string_view ExportPublication::*value;
};

using P = ExportPublication;
// clang-format off
inline constexpr PublicationLine kPublicationLines[] = {
    // kind               area   field line further tag       further   suffix export member
    {LineKind::Author,    kAu,   "AU", 22,  25,     "AU ",    "   ",    "",    "AU",  nullptr},
    {LineKind::Text,      kCore, "TI", 30,  0,      "TI ",    "",       "",    "TI",  &P::ti},
    {LineKind::Text,      kCore, "SO", 31,  0,      "SO ",    "",       "",    "SO",  &P::so},
    {LineKind::Text,      kCore, "LA", 32,  0,      "LA ",    "",       "",    "LA",  &P::la},
    {LineKind::Text,      kCore, "DT", 33,  0,      "DT ",    "",       "",    "DT",  &P::dt},
    {LineKind::Address,   kCs,   "CS", 38,  45,     "C1 ",    "   ",    ".",   "C1",  nullptr},
    {LineKind::Reprint,   kCs,   "CS", 40,  47,     "RP ,, ", "RP ,, ", ".",   "RP",  nullptr},
    {LineKind::Reference, kCr,   "CR", 55,  58,     "CR ",    "   ",    "",    "CR",  nullptr},
    {LineKind::Number,    kCore, "TC", 63,  0,      "TC ",    "",       "",    "TC",  &P::tc},
    {LineKind::Text,      kCore, "PU", 64,  0,      "PU ",    "",       "",    "PU",  &P::pu},
    {LineKind::Text,      kCore, "SN", 65,  0,      "SN ",    "",       "",    "SN",  &P::sn},
    {LineKind::Text,      kCore, "J9", 66,  0,      "J9 ",    "",       "",    "J9",  &P::j9},
    {LineKind::Text,      kCore, "PD", 67,  0,      "PD ",    "",       "",    "PD",  &P::pd},
    {LineKind::Text,      kCore, "PY", 68,  0,      "PY ",    "",       "",    "PY",  &P::py},
    {LineKind::Text,      kCore, "VL", 69,  0,      "VL ",    "",       "",    "VL",  &P::vl},
    {LineKind::Text,      kCore, "IS", 70,  0,      "IS ",    "",       "",    "IS",  &P::is},
    {LineKind::Text,      kCore, "BP", 71,  0,      "BP ",    "",       "",    "BP",  &P::bp},
    {LineKind::Text,      kCore, "EP", 72,  0,      "EP ",    "",       "",    "EP",  &P::ep},
    {LineKind::Text,      kCore, "PG", 73,  0,      "PG ",    "",       "",    "PG",  &P::pg},
};
// clang-format on
constexpr size_t kLines = std::size(kPublicationLines);

// The row of the first line of a kind (a detail run has one row per kind).
constexpr size_t lineOf(LineKind kind) {
  for (size_t i = 0; i < kLines; ++i)
    if (kPublicationLines[i].kind == kind) return i;
  return kLines;
}
constexpr size_t kAuthorLine = lineOf(LineKind::Author);
constexpr size_t kAddressLine = lineOf(LineKind::Address);
constexpr size_t kReprintLine = lineOf(LineKind::Reprint);
constexpr size_t kReferenceLine = lineOf(LineKind::Reference);

// The rows of the core fields written after the rows of a detail table,
// [first, end): the lines after its pass, up to the next pass.
struct RowRange {
  size_t first, end;
};
constexpr RowRange coreRowsAfter(uint16_t area) {
  size_t i = 0;
  while (i < kLines && kPublicationLines[i].area != area) ++i;
  while (i < kLines && kPublicationLines[i].area == area) ++i;
  size_t end = i;
  while (end < kLines && kPublicationLines[end].area == kCore) ++end;
  return {i, end};
}

// Which of its lines a record of cs gives: an address while CSNR is below
// 999, a reprint address otherwise; the test is made on line 37 for the
// first record of the run and on line 44 for a further one.
struct AddressChoice {
  const char* field;
  int64_t below;
  int line, furtherLine;
};
inline constexpr AddressChoice kAddressChoice{"CSNR", 999, 37, 44};

// The key of a publication, NR in every table.
inline constexpr const char* kKeyField = "NR";
// The memory variable that holds it (the search condition reads it).
inline constexpr const char* kKeyVariable = "VNR";

}  // namespace vorlix

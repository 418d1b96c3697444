// The statements of one publication, lines 15 to 76 of VORLIX, written once
// and made in two ways: by the run time's statements (Vorlix::Statements in
// vorlix.cc) and, in the export form, by the fast pass (fast_pass.cc). The
// lines that carry a value are the rows of kPublicationLines
// (conversion/lines/publication_lines.h), written in the order of the rows
// with the line numbers they give; the statements around them are here.
//
// `m` makes the statements: at(line) begins one, and the others are the
// procedure's operations as named below. Both ways make the same steps for
// each statement, the numbers in `steps` (the fast pass adds them up, the
// statements make them one by one and check the sum where asserts are on).
#pragma once

#include <cstddef>
#include <cstdint>

#include "conversion/lines/publication_lines.h"

namespace vorlix::procedure {

// The steps of the statements: every elementary operation of the procedure
// is one step (the line number, naming an operation, a constant, a field or
// variable, a call, an operator, a jump); see vorlix.cc.
namespace steps {
inline constexpr uint32_t kOne = 1;        // a constant, a name, an operator, a jump
inline constexpr uint32_t kCall = 2;       // an operation of the run time: naming it, the call
inline constexpr uint32_t kLine = kOne;    // a statement begins (at)
inline constexpr uint32_t kEOF = kCall;    // EOF()
inline constexpr uint32_t kFOUND = kCall;  // FOUND()
inline constexpr uint32_t kQOUT = kCall;   // QOUT()
inline constexpr uint32_t kQOUTConstant = kOne + kCall;  // QOUT("PT J"), QOUT("ER ")
inline constexpr uint32_t kSelect = kOne + kCall;        // DBSELECTAREA("n")
inline constexpr uint32_t kSkip = kOne + kCall;          // DBSKIP(1)
// __DBLOCATE(condition, NIL, NIL, NIL, .F.); the condition's own steps are
// made where the search evaluates it.
inline constexpr uint32_t kLocate = 5 * kOne + kCall;
inline constexpr uint32_t kTrimName = kOne + kCall;         // TRIM(name)
inline constexpr uint32_t kAssignKey = kTrimName + kOne;    // VNR := TRIM(NR)
inline constexpr uint32_t kKeyTest = kTrimName + 2 * kOne;  // TRIM(NR) == VNR: VNR, ==
inline constexpr uint32_t kJump = kOne;
// QOUT(tag + TRIM(field)): the tag, TRIM(field), +, QOUT; a suffix adds
// itself and a +.
inline constexpr uint32_t kValueLine = kOne + kTrimName + kOne + kCall;
inline constexpr uint32_t kSuffix = 2 * kOne;
// QOUT(tag + TRIM(STR(field))): the tag, the name, STR, TRIM, +, QOUT.
inline constexpr uint32_t kNumberLine = 2 * kOne + 2 * kCall + kOne + kCall;
// CSNR < 999, and the jump on it: the name, the constant, <, the jump.
inline constexpr uint32_t kBelowReprint = 3 * kOne + kJump;

constexpr uint32_t valueLine(const PublicationLine& l) {
  return kValueLine + (*l.suffix ? kSuffix : 0);
}
}  // namespace steps

// Lines 19 and 20, 34 and 35, 52 and 53: a detail table selected and
// searched from its first record for the key.
template <class M>
void search(M& m, uint16_t area) {
  const ProcedureTable& t = tableIn(area);
  m.at(t.passLine), m.DBSELECTAREA(area);
  m.at(t.searchLine), m.DBLOCATE(area);
}
// The line of the first record of a run, and of a further one.
template <class M>
void first(M& m, size_t line) {
  m.at(kPublicationLines[line].line), m.valueLine(line, false);
}
template <class M>
void further(M& m, size_t line) {
  m.at(kPublicationLines[line].furtherLine), m.valueLine(line, true);
}
// The lines of the core fields after the pass of a detail table, each at its
// line (30 to 33 after au, 63 to 73 after cr).
template <class M>
void coreLines(M& m, uint16_t after) {
  const RowRange rows = coreRowsAfter(after);
  for (size_t i = rows.first; i < rows.end; ++i) {
    m.at(kPublicationLines[i].line);
    if (kPublicationLines[i].kind == LineKind::Number)
      m.numberLine(i);
    else
      m.valueLine(i, false);
  }
}

// Lines 15 to 76: one publication; false at the end of core (line 15).
template <class M>
bool publication(M& m) {
  m.at(15);
  if (m.EOF_()) return false;
  m.at(16), m.assignKey();
  m.expectSearches();
  m.at(17), m.QOUT();
  m.at(18), m.QOUT_PTJ();

  // Lines 19 to 26: the run of the key in au, one author a line.
  search(m, kAu);
  m.at(21);
  if (m.FOUND()) {
    first(m, kAuthorLine);  // 22
    m.at(23), m.DBSKIP();
    for (;;) {
      m.at(24);
      if (!m.sameKey()) break;
      further(m, kAuthorLine);  // 25
      m.at(26), m.DBSKIP();
    }
  }

  // Lines 29 to 33: TI, SO, LA, DT.
  m.at(29), m.DBSELECTAREA(kCore);
  coreLines(m, kAu);

  // Lines 34 to 49: the run in cs, an address or a reprint address a line.
  search(m, kCs);
  m.at(36);
  if (m.FOUND()) {
    m.at(kAddressChoice.line);                                 // 37
    first(m, m.belowReprint() ? kAddressLine : kReprintLine);  // 38 or 40
    m.at(42), m.DBSKIP();
    for (;;) {
      m.at(43);
      if (!m.sameKey()) break;
      m.at(kAddressChoice.furtherLine);                            // 44
      further(m, m.belowReprint() ? kAddressLine : kReprintLine);  // 45 or 47
      m.at(49), m.DBSKIP();
    }
  }

  // Lines 52 to 59: the run in cr, one reference a line.
  search(m, kCr);
  m.at(54);
  if (m.FOUND()) {
    first(m, kReferenceLine);  // 55
    m.at(56), m.DBSKIP();
    for (;;) {
      m.at(57);
      if (!m.sameKey()) break;
      further(m, kReferenceLine);  // 58
      m.at(59), m.DBSKIP();
    }
  }

  // Lines 62 to 73: TC, PU, SN, J9, PD, PY, VL, IS, BP, EP, PG.
  m.at(62), m.DBSELECTAREA(kCore);
  coreLines(m, kCr);
  m.at(74), m.QOUT_ER();
  m.at(75), m.QOUT();
  m.at(76), m.DBSKIP();
  return true;
}

}  // namespace vorlix::procedure

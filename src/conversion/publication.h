// The statements of one publication, lines 15 to 76 of VORLIX, written once
// and made in two ways: by the run time's statements (Vorlix::Statements in
// vorlix.cc) and, in the export form, by the fast pass (fast_pass.h). Used by
// vorlix.cc alone; a header of its own so that both ways read the same text.
#pragma once

#include <cstddef>
#include <cstdint>

#include "conversion/export/export_output.h"

namespace vorlix::procedure {

using Line = ExportOutput::Line;
constexpr size_t kLines = static_cast<size_t>(Line::PG) + 1;

// Lines 15 to 76: one publication; false at the end of core (line 15). `m`
// makes the statements (see above).
template <class M>
bool publication(M& m) {
  m.at(15);
  if (m.EOF_()) return false;
  m.at(16), m.assignKey();
  m.expectSearches();
  m.at(17), m.QOUT();
  m.at(18), m.QOUT_PTJ();

  m.at(19), m.DBSELECTAREA(2);
  m.at(20), m.DBLOCATE(0);
  m.at(21);
  if (m.FOUND()) {
    m.at(22), m.fieldLine(Line::Author, "AU ");
    m.at(23), m.DBSKIP();
    for (;;) {
      m.at(24);
      if (!m.sameKey()) break;
      m.at(25), m.fieldLine(Line::Author, "   ");
      m.at(26), m.DBSKIP();
    }
  }

  m.at(29), m.DBSELECTAREA(1);
  m.at(30), m.fieldLine(Line::TI, "TI ");
  m.at(31), m.fieldLine(Line::SO, "SO ");
  m.at(32), m.fieldLine(Line::LA, "LA ");
  m.at(33), m.fieldLine(Line::DT, "DT ");

  m.at(34), m.DBSELECTAREA(3);
  m.at(35), m.DBLOCATE(1);
  m.at(36);
  if (m.FOUND()) {
    m.at(37);
    if (m.belowReprint()) {
      m.at(38), m.addressLine(Line::Address, "C1 ");
    } else {
      m.at(40), m.addressLine(Line::Reprint, "RP ,, ");
    }
    m.at(42), m.DBSKIP();
    for (;;) {
      m.at(43);
      if (!m.sameKey()) break;
      m.at(44);
      if (m.belowReprint()) {
        m.at(45), m.addressLine(Line::Address, "   ");
      } else {
        m.at(47), m.addressLine(Line::Reprint, "RP ,, ");
      }
      m.at(49), m.DBSKIP();
    }
  }

  m.at(52), m.DBSELECTAREA(4);
  m.at(53), m.DBLOCATE(2);
  m.at(54);
  if (m.FOUND()) {
    m.at(55), m.fieldLine(Line::Reference, "CR ");
    m.at(56), m.DBSKIP();
    for (;;) {
      m.at(57);
      if (!m.sameKey()) break;
      m.at(58), m.fieldLine(Line::Reference, "   ");
      m.at(59), m.DBSKIP();
    }
  }

  m.at(62), m.DBSELECTAREA(1);
  m.at(63), m.citationLine();
  m.at(64), m.fieldLine(Line::PU, "PU ");
  m.at(65), m.fieldLine(Line::SN, "SN ");
  m.at(66), m.fieldLine(Line::J9, "J9 ");
  m.at(67), m.fieldLine(Line::PD, "PD ");
  m.at(68), m.fieldLine(Line::PY, "PY ");
  m.at(69), m.fieldLine(Line::VL, "VL ");
  m.at(70), m.fieldLine(Line::IS, "IS ");
  m.at(71), m.fieldLine(Line::BP, "BP ");
  m.at(72), m.fieldLine(Line::EP, "EP ");
  m.at(73), m.fieldLine(Line::PG, "PG ");
  m.at(74), m.QOUT_ER();
  m.at(75), m.QOUT();
  m.at(76), m.DBSKIP();
  return true;
}

}  // namespace vorlix::procedure

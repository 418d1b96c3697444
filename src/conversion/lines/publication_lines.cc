// What the procedure relies on in the table of lines, checked where it is
// compiled.
#include "conversion/lines/publication_lines.h"

namespace vorlix {

namespace {

constexpr bool everyRowHolds() {
  for (size_t i = 0; i < kLines; ++i) {
    const PublicationLine& l = kPublicationLines[i];
    const bool core = l.area == kCore;
    // A field of core is one line of its own, with the member it fills; a
    // detail table's line is a run, with a further line.
    if (core != (l.kind == LineKind::Text || l.kind == LineKind::Number)) return false;
    if (core != (l.value != nullptr) || core != (l.furtherLine == 0)) return false;
    if (l.area < kCore || l.area > kCr) return false;
    // The statements come in the order of the rows.
    if (i > 0 && kPublicationLines[i - 1].line >= l.line) return false;
  }
  return true;
}
static_assert(everyRowHolds());

// One run per detail table, each table's rows together: au, cs (addresses,
// then reprint addresses) and cr, in that order.
static_assert(kAuthorLine < kAddressLine && kAddressLine + 1 == kReprintLine &&
              kReprintLine < kReferenceLine && kReferenceLine < kLines);
static_assert(lineOf(LineKind::Number) < kLines);

}  // namespace

}  // namespace vorlix

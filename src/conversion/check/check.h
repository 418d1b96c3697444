// The check: what a conversion of the tables of the current directory would
// write and what it would leave out, without writing anything.
//
// VORLIX_CHECK opens core, au, cs and cr into the work areas 1 to 4 with the
// very statements of the conversion, so a missing table, field or memo file
// gives the same error, message, dialog and answers. It then reads every
// table once, in record order, and prints the report (check_report.h) on
// standard output. It creates, erases and changes no file: no isi.txt, no
// table (tables are opened as the conversion opens them, never written).
//
// Which records a conversion writes is worked out from the keys exactly as
// the conversion's search and walk pick them (check_findings.h). Fields are
// read where the conversion reads them, with the same operations: NR of every
// record of core, NR of every record of a detail table when core has
// publications; the other fields of core on its first record, AU, CSNR, CS
// and CR on the first record of their table that is written, so that a
// missing field or one of the wrong kind is reported as the conversion
// reports it. No other memo text is read, so a damaged memo text further on
// is not found. Errors are traced at
// the conversion's line numbers (16 for core's NR, 20, 35 and 53 for the keys
// of au, cs and cr, 22, 30 to 33, 37, 38 or 40, 55 and 63 to 73 for the
// other fields), under the procedure's own name.
//
// Exit code: 0 when a conversion would write every detail record, 3 when it
// would not write some (left out of their publication's first run, or with
// a key no publication has), 1 when the check did not come to its report
// (Quit, a cancel, an internal error).
#pragma once

#include <optional>

#include "runtime/runtime.h"

namespace vorlix {

struct CheckOptions {
  // The code page the keys of every table are shown in (--codepage); without
  // it each table's own code-page mark decides.
  std::optional<int> codePage;
};

constexpr int kCheckFindsLosses = 3;

void VORLIX_CHECK(Runtime& rt, const CheckOptions& options);

// Registers VORLIX_CHECK as the program's main procedure, in place of VORLIX:
//   runProgram(env, [&](Runtime& rt) { registerCheck(rt, options); });
void registerCheck(Runtime& rt, CheckOptions options = {});

}  // namespace vorlix

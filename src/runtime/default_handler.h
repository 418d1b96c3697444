// The default error handler, DEFERROR, which ERRORSYS installs, and the
// message line of a record, ERRORMESSAGE.
//
// DEFERROR answers some failures silently: a zero divisor gets 0 as its
// substitute, a lock failure is retried, a failed append lock sets NETERR
// and takes the default; an open refused because the file is in use sets
// NETERR and is then shown like any other. Every other failure is shown in
// the alert dialog with "Quit", and "Retry" and "Default" where the record
// allows them (Esc shows it again). Retry and Default are the answers; Quit
// (and no dialog at all, with //NOALERT) writes to the error channel
//
//   CR LF, the message line [" (DOS Error n)"], then for each running
//   procedure, innermost first, CR LF and its line in the Quit form of
//   call_trace.h ("Called from VORLIX(2)  "),
//
// sets the exit code to 1 and raises the quit request.
//
// The message line: "Error" (severity above 1) or "Warning", a blank, the
// subsystem, "/", the subsystem code, two blanks, the description, then ": "
// and the file name or else the operation, when one holds more than blanks.
#pragma once

#include <string>

#include "base/error_record.h"
#include "base/value.h"

namespace vorlix {

class Runtime;

Value DEFERROR(Runtime& rt, ErrorRecord& record);
std::string ERRORMESSAGE(const ErrorRecord& record);

}  // namespace vorlix

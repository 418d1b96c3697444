// The report of an unrecoverable error: the run time's own failures (a
// broken error handler, no starting procedure, a console that cannot be
// had, memory run out) and processor faults. Written here once for both:
// Runtime::unrecoverable and the fault handler (fault_handler.h) use it.
//
// The report goes to the error channel and is appended to the log file
// (ERRORLOG, "qx_out.log" by default; skipped when it cannot be opened):
//
//   log:    Application Internal Error - <program path>        CR LF
//           Terminated at: yyyy.mm.dd hh:mm:ss                 CR LF
//           Info: <ERRORLOGINFO>                    (when set) CR LF
//   both:   Unrecoverable error <code>: <message>              CR LF
//           (the error channel gets a CR LF before it)
//   both:   one line per running procedure, innermost first, in the
//           report form of call_trace.h, each ended by LF
//   log:    72 "-"                                             CR LF
//
// Nothing here allocates or takes a lock: the report of a processor fault
// is written from its signal handler. Ending the process is the caller's.
#pragma once

#include <string_view>

#include "platform/clock.h"
#include "runtime/core/procedure_stack.h"

namespace vorlix {

// The error: its code and its message, a pattern whose "%s" places are
// filled with `a` and `b` (empty texts for the third and later).
struct UnrecoverableError {
  int code = 0;
  std::string_view pattern;  // "": the program's text for the code
  std::string_view a, b;
};

// What the report names besides the error.
struct ReportSource {
  const char* logName = "";  // NUL-terminated; "": no log
  std::string_view programPath;
  std::string_view info;             // ERRORLOGINFO; "" writes no "Info: " line
  LocalTime time;                    // when the run ended
  const ProcStack* stack = nullptr;  // the running procedures; nullptr: none
};

// Where the error channel's part of the report goes.
class ReportChannel {
 public:
  virtual void write(std::string_view bytes) = 0;

 protected:
  ~ReportChannel() = default;
};

void writeUnrecoverableReport(const UnrecoverableError& error, const ReportSource& source,
                              ReportChannel& errorChannel);

// The program's text for a code ("Error recovery failure" for 9001), with
// its "%s" places; "" for a code it has none for.
const char* unrecoverableText(int code);

}  // namespace vorlix

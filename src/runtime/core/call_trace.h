// The call trace: one line per running procedure, innermost first, in the
// three forms the program writes them.
//
//   kCancelTrace  the cancel message:           "VORLIX (25) in vorlix",
//                 cut to 140 characters;
//   kQuitTrace    the Quit output of DEFERROR:  "Called from VORLIX(2)  ",
//                 no module and no cut;
//   kReportTrace  the unrecoverable report:     "Called from VORLIX(2) in vorlix",
//                 cut to 156 characters, so that with the LF that ends it the
//                 line has 157 at most.
//
// A condition's frame is named "(b)" and the procedure that defined it; the
// module follows " in " only when it is known. The line ends are the
// caller's. traceLine into a TextBuffer is async-signal-safe (the report of
// a processor fault uses it).
#pragma once

#include <cstddef>
#include <string>

#include "base/fixed_text.h"
#include "runtime/core/procedure_stack.h"

namespace vorlix {

struct TraceForm {
  const char* lead;   // before the name
  const char* open;   // between the name and the line number
  const char* close;  // after the line number
  bool module;        // " in " and the module, when known
  size_t limit;       // the line is cut to this many characters; 0: not cut
};

inline constexpr TraceForm kCancelTrace{"", " (", ")", true, 140};
inline constexpr TraceForm kQuitTrace{"Called from ", "(", ")  ", false, 0};
inline constexpr TraceForm kReportTrace{"Called from ", "(", ")", true, 156};

// The line of `frame` in `form`, added to `out`.
void traceLine(const Frame& frame, const TraceForm& form, TextBuffer& out);
std::string traceLine(const Frame& frame, const TraceForm& form);

}  // namespace vorlix

#include "runtime/core/call_trace.h"

#include <cstring>

namespace vorlix {

void traceLine(const Frame& frame, const TraceForm& form, TextBuffer& out) {
  const size_t start = out.size();
  out.add(form.lead);
  if (frame.condition) out.add("(b)");
  out.add(frame.name);
  out.add(form.open);
  out.addNumber(frame.line);
  out.add(form.close);
  if (form.module && frame.module && *frame.module) {
    out.add(" in ");
    out.add(frame.module);
  }
  if (form.limit) out.cut(start + form.limit);
}

std::string traceLine(const Frame& frame, const TraceForm& form) {
  // Room for the whole line: the texts, "(b)", " in " and 20 digits and a
  // sign, and the NUL.
  const size_t room = std::strlen(form.lead) + std::strlen(frame.name) + std::strlen(form.open) +
                      std::strlen(form.close) + (frame.module ? std::strlen(frame.module) : 0) + 3 +
                      4 + 21 + 1;
  std::string line(room, '\0');
  TextBuffer text(line.data(), line.size());
  traceLine(frame, form, text);
  line.resize(text.size());
  return line;
}

}  // namespace vorlix

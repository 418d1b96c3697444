#include "runtime/default_handler.h"

#include "runtime/alert.h"
#include "runtime/core/call_trace.h"
#include "runtime/runtime.h"

namespace vorlix {

namespace {

bool blankText(const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }

}  // namespace

std::string ERRORMESSAGE(const ErrorRecord& r) {
  std::string s = r.severity > 1 ? "Error " : "Warning ";
  s += r.subSystem + "/" + std::to_string(r.subCode) + "  " + r.description;
  if (!blankText(r.filename))
    s += ": " + r.filename;
  else if (!blankText(r.operation))
    s += ": " + r.operation;
  return s;
}

Value DEFERROR(Runtime& rt, ErrorRecord& r) {
  // The silent answers.
  if (r.genCode == gen::kZeroDivisor && r.canSubstitute) return Value::number(int64_t{0});
  if (r.genCode == gen::kLockFailure && r.canRetry) return Value::boolean(true);
  if (r.genCode == gen::kOpen && r.osCode == kOsInUse && r.canDefault) {
    // A table held by another program is reported like any other open error:
    // answered silently it would let a run with a locked core end "successfully"
    // with an empty file.
    rt.areas.setNetErr(true);
  }
  if (r.genCode == gen::kAppendLock && r.canDefault) {
    rt.areas.setNetErr(true);
    return Value::boolean(false);
  }
  // The message and the choices the record allows.
  std::string message = ERRORMESSAGE(r);
  std::string dos = r.osCode != 0 ? "(DOS Error " + std::to_string(r.osCode) + ")" : "";
  ValueList choices{Value::string("Quit")};
  if (r.canRetry) choices.push_back(Value::string("Retry"));
  if (r.canDefault) choices.push_back(Value::string("Default"));
  // The dialog, shown again after Esc.
  std::string shown = dos.empty() ? message : message + ";" + dos;
  for (;;) {
    Value choice = ALERT(rt, Value::string(shown), Value::list(choices));
    if (choice.kind == Value::Kind::Integer && choice.integer == 0) continue;  // Esc
    if (choice.kind != Value::Kind::Integer) break;                            // NOALERT
    size_t i = static_cast<size_t>(choice.integer);
    if (i >= 1 && i <= choices.size()) {
      const std::string& c = choices[i - 1].text;
      if (c == "Retry") return Value::boolean(true);
      if (c == "Default") return Value::boolean(false);
    }
    break;
  }
  // Quit: the message and the call trace on the error channel.
  if (!dos.empty()) message += " " + dos;
  std::string text = "\r\n" + message;
  const auto& frames = rt.procs.frames();
  for (auto it = frames.rbegin(); it != frames.rend(); ++it)
    text += "\r\n" + traceLine(*it, kQuitTrace);
  rt.OUTERR(text);
  rt.exitCode = 1;
  rt.quit();
}

}  // namespace vorlix

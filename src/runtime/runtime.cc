#include "runtime/runtime.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <ctime>

#include "runtime/alert_box.h"
#include "runtime/export_file.h"
#include "runtime/terminal_driver.h"

namespace vorlix {

namespace {

std::string upperCase(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

// The driver named by a //GT value or QX_GT: "" when the name matches none.
std::string driverFromName(std::string name) {
  name = upperCase(name);
  if (name == "NUL" || name == "NULL") return "NUL";
  if (name == "WIN" || name == "GTWIN") return "WIN";
  return "";
}

// The driver of a name, or nullptr when it cannot start. "WIN" is the
// full-screen terminal driver when standard output is a terminal and the
// stream driver otherwise; `failure` receives the 10001 message of a terminal
// that is there but cannot be taken over.
std::unique_ptr<TerminalDriver> defaultDriverFactory(const RuntimeEnvironment& env,
                                                     const std::string& name,
                                                     std::string& failure) {
  if (name == "NUL") return makeNulDriver();
  if (name != "WIN") return nullptr;
  TerminalOpening opening =
      openTerminalDriver(env.inFd, env.outFd, env.getenv ? env.getenv("TERM") : nullptr);
  if (opening.driver) return std::move(opening.driver);
  failure = opening.failure;
  if (!failure.empty()) return nullptr;
  return makeStreamDriver(env.inFd, env.outFd, env.errFd);
}

// Counts a handler call in progress for the lifetime of a scope, also when
// the handler ends the run by the quit request.
struct CallCount {
  explicit CallCount(int& n) : n_(n) { ++n_; }
  ~CallCount() { --n_; }
  int& n_;
};

bool blankText(const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }

}  // namespace

Runtime::Runtime(RuntimeEnvironment e)
    : env(std::move(e)),
      fs(env.fs ? *env.fs : posixFileSystem()),
      switches(env.args, env.getenv ? env.getenv : Switches::GetEnv([](const char*) -> const char* {
                 return nullptr;
               })),
      areas(settings, fs, *this, memvars, procs) {
  terminate = [](int code) { _exit(code); };

  // The error channel: standard output with //STDERR (no value, 0 or 1).
  int errorFd = env.errFd;
  if (auto v = switches.value("STDERR"); v && (v->empty() || *v == "0" || *v == "1"))
    errorFd = env.outFd;

  // The terminal driver: //GT, then QX_GT, then the default.
  std::string chosen;
  if (auto v = switches.value("GT")) chosen = driverFromName(*v);
  if (chosen.empty() && env.getenv) {
    if (const char* g = env.getenv("QX_GT")) chosen = driverFromName(g);
  }
  // Then the default driver, then NUL: the first that starts is taken.
  std::unique_ptr<TerminalDriver> driver;
  for (const std::string& name : {chosen, std::string("WIN"), std::string("NUL")}) {
    if (name.empty()) continue;
    std::string failure;
    driver = env.driverFactory ? env.driverFactory(name) : defaultDriverFactory(env, name, failure);
    // With no driver active the report goes straight to the error channel.
    if (!failure.empty()) {
      console = std::make_unique<Console>(makeNulDriver(), errorFd);
      unrecoverable(10001, failure);
    }
    if (driver) break;
  }
  if (!driver) {
    console = std::make_unique<Console>(makeNulDriver(), errorFd);
    unrecoverable(9995);
  }
  console = std::make_unique<Console>(std::move(driver), errorFd);
  if (console->driver().screen()) console->boxAlert = showAlertBox;
  console->specialKey = [this](int code) { return handleSpecialKey(code); };
  output = std::make_unique<OutputChannel>(settings, *console, fs, *this);
  procs.setPollHook([this] { pollKeyboard(); });
}

Runtime::~Runtime() = default;

// Launching -----------------------------------------------------------------

Value Runtime::callHandler(ErrorRecord& record) {
  if (!handler) unrecoverable(9002);
  if (handlerCalls >= 8) unrecoverable(9003);
  CallCount count(handlerCalls);
  dosError = record.osCode;
  if (record.canRetry && record.tries < 65535) ++record.tries;
  return handler(record);
}

Answer Runtime::launch(ErrorRecord& record) {
  Value result = callHandler(record);
  if (result.isLogical() && !record.canSubstitute) {
    if (result.logical && record.canRetry) return Answer::Retry;
    if (!result.logical && record.canDefault) return Answer::Default;
  }
  unrecoverable(9001);
}

Value Runtime::launchSubstitute(ErrorRecord& record) {
  Value result = callHandler(record);
  if (!record.canSubstitute) unrecoverable(9001);
  return result;
}

Answer Runtime::raise(const std::string& subSystem, int genCode, int subCode,
                      const std::string& operation, ValueList args, bool canRetry,
                      bool canDefault) {
  ErrorRecord r = runtimeError(subSystem, genCode, subCode, operation);
  r.args = std::move(args);
  r.canRetry = canRetry;
  r.canDefault = canDefault;
  return launch(r);
}

Value Runtime::raiseSubstitute(const std::string& subSystem, int genCode, int subCode,
                               const std::string& operation, ValueList args) {
  ErrorRecord r = runtimeError(subSystem, genCode, subCode, operation);
  r.args = std::move(args);
  r.canSubstitute = true;
  return launchSubstitute(r);
}

// Quitting and cancelling ---------------------------------------------------

void Runtime::quit() {
  // This program registers no exit procedures; running them is marking them done.
  exitProceduresPending = false;
  throw QuitRequest{};
}

void Runtime::pollKeyboard() {
  console->flush();
  if (settings.number(kTypeahead) == 0) return;
  int k = console->pollKey();
  if (k == 0) return;
  if (handleSpecialKey(k)) return;
  console->bufferKey(k);
}

bool Runtime::handleSpecialKey(int code) {
  if (code == key::kAltC || code == key::kBreak) {
    if (settings.logical(kCancel)) cancel();
    return false;
  }
  if (code == key::kAltD) return settings.logical(kDebug);
  return false;
}

void Runtime::cancel() {
  std::string text = "\r\nCancelled at: ";
  const auto& frames = procs.frames();
  for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
    std::string line = ProcStack::displayName(*it) + " (" + std::to_string(it->line) + ")";
    if (it->module && *it->module) line += std::string(" in ") + it->module;
    if (line.size() > 140) line.resize(140);
    text += line + "\r\n";
  }
  if (frames.empty()) text += "\r\n";
  OUTERR(text);
  exitProceduresPending = false;
  throw QuitRequest{};
}

// Unrecoverable errors --------------------------------------------------------

namespace {

const char* unrecoverableText(int code) {
  switch (code) {
    case 9001: return "Error recovery failure";
    case 9002: return "No ERRORBLOCK() for error";
    case 9003: return "Too many recursive error handler calls";
    case 9004: return "RDD invalid or failed to load";
    case 9006: return "Out of memory";
    case 9012: return "Can't locate the starting procedure: '%s'";
    case 9013: return "No starting procedure";
    case 9995: return "The terminal driver could not be started";
    case 10001: return "Can't allocate console";
    case 6005: return "Exception error: %s";
    default: return "";
  }
}

std::string fill(const std::string& pattern, const std::string& a, const std::string& b) {
  std::string out;
  int used = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 's') {
      out += used == 0 ? a : used == 1 ? b : std::string();
      ++used;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

}  // namespace

void Runtime::unrecoverable(int code, const std::string& pattern, const std::string& a,
                            const std::string& b) {
  std::string logName = settings.isNone(kErrorLog) ? "qx_out.log" : settings.text(kErrorLog);
  std::FILE* log = logName.empty() ? nullptr : std::fopen(logName.c_str(), "ab");
  if (log) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d.%02d.%02d %02d:%02d:%02d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    std::fprintf(log, "Application Internal Error - %s\r\n", env.programPath.c_str());
    std::fprintf(log, "Terminated at: %s\r\n", stamp);
    if (!settings.text(kErrorLogInfo).empty())
      std::fprintf(log, "Info: %s\r\n", settings.text(kErrorLogInfo).c_str());
  }
  std::string head = "Unrecoverable error " + std::to_string(code) + ": ";
  std::string message = fill(pattern.empty() ? unrecoverableText(code) : pattern, a, b);
  std::string text = "\r\n" + head + message + "\r\n";
  if (log) std::fprintf(log, "%s%s\r\n", head.c_str(), message.c_str());
  const auto& frames = procs.frames();
  for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
    std::string line =
        "Called from " + ProcStack::displayName(*it) + "(" + std::to_string(it->line) + ")";
    if (it->module && *it->module) line += std::string(" in ") + it->module;
    line += "\n";
    if (line.size() > 157) line.resize(157);
    text += line;
    if (log) std::fputs(line.c_str(), log);
  }
  if (console) console->errorWrite(text);
  if (log) {
    std::fputs(std::string(72, '-').c_str(), log);
    std::fputs("\r\n", log);
    std::fclose(log);
  }
  if (console) console->release();
  // Tables are not closed and the alternate file gets no final byte; the
  // temporary file of an export form that did not end goes.
  removeTemporaryNow();
  terminate(1);
  std::abort();  // a test's terminate must not return
}

// Error channel, exit code --------------------------------------------------

void Runtime::OUTERR(const std::string& text) { console->errorWrite(text); }

int Runtime::ERRORLEVEL(const Value& n) {
  int old = exitCode;
  if (n.kind == Value::Kind::Integer) exitCode = static_cast<int>(n.integer);
  if (n.kind == Value::Kind::Double && std::isfinite(n.dbl))
    exitCode = static_cast<int>(integerPart(n.dbl));
  return old;
}

// The message line and the default handler -----------------------------------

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
    if (choice.kind != Value::Kind::Integer) break;                          // NOALERT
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
    text += "\r\nCalled from " + ProcStack::displayName(*it) + "(" + std::to_string(it->line) +
            ")  ";
  rt.OUTERR(text);
  rt.exitCode = 1;
  rt.quit();
}

// ALERT ---------------------------------------------------------------------

Value ALERT(Runtime& rt, const Value& message, const Value& choices, const Value& colour) {
  if (rt.noAlert < 0) rt.noAlert = rt.switches.present("NOALERT") ? 1 : 0;
  if (rt.noAlert) return Value();
  if (!message.isText()) return Value();
  std::string text = message.text;
  for (char& c : text)
    if (c == ';') c = '\n';
  std::vector<std::string> list;
  if (choices.kind == Value::Kind::Array && choices.array) {
    for (const Value& v : *choices.array)
      if (v.isText() && v.text.find_first_not_of(' ') != std::string::npos) list.push_back(v.text);
  }
  if (list.empty()) list.push_back("Ok");
  int normal = 0, highlight = 0;
  if (colour.isText() && !colour.text.empty()) {
    const std::string& c = colour.text;
    size_t slash = c.find('/');
    std::string after = slash == std::string::npos ? "N" : c.substr(slash + 1);
    std::string before = slash == std::string::npos ? c : c.substr(0, slash);
    std::string hl = after + "/" + before;
    std::string cleaned;
    for (char ch : hl)
      if (ch != '+' && ch != '*') cleaned += ch;
    normal = parseColour(c);
    highlight = parseColour(cleaned);
    if (normal < 0) normal = 0;
    if (highlight < 0) highlight = 0;
  } else {
    normal = parseColour("W+/R");
    highlight = parseColour("W+/B");
  }
  return Value::number(static_cast<int64_t>(rt.console->alert(text, list, normal, highlight, 0)));
}

}  // namespace vorlix

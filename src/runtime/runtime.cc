#include "runtime/runtime.h"

#include <cmath>
#include <cstdlib>

#include "platform/clock.h"
#include "platform/exit_cleanup.h"
#include "platform/process.h"
#include "runtime/cancel.h"
#include "runtime/console/alert_box.h"
#include "runtime/console/console_opening.h"
#include "runtime/console/driver_choice.h"
#include "runtime/console/stream_driver.h"
#include "runtime/console/terminal_driver.h"
#include "runtime/core/unrecoverable_report.h"

namespace vorlix {

Runtime::Runtime(RuntimeEnvironment e)
    : env(std::move(e)),
      fs(env.fs ? *env.fs : systemFileSystem()),
      switches(env.args, env.getenv ? env.getenv : Switches::GetEnv([](const char*) -> const char* {
                 return nullptr;
               })),
      areas(settings, fs, *this, memvars, procs) {
  terminate = env.endProcess ? env.endProcess : [](int code) { endProcessNow(code); };

  // The error channel: standard output with //STDERR (no value, 0 or 1).
  int errorFd = env.errFd;
  if (auto v = switches.value("STDERR"); v && (v->empty() || *v == "0" || *v == "1"))
    errorFd = env.outFd;

  // With no driver started the report goes straight to the error channel.
  DriverChoice choice = chooseTerminalDriver(env, switches);
  if (!choice.failure.empty()) {
    console = std::make_unique<Console>(makeNulDriver(), errorFd);
    unrecoverable(10001, choice.failure);
  }
  if (!choice.driver) {
    console = std::make_unique<Console>(makeNulDriver(), errorFd);
    unrecoverable(9995);
  }
  console = std::make_unique<Console>(std::move(choice.driver), errorFd);
  if (console->driver().screen()) console->boxAlert = showAlertBox;
  console->specialKey = [this](int code) { return handleSpecialKey(code); };
  output = std::make_unique<OutputChannel>(settings, *console, fs, *this);
  procs.setPollHook([this] { pollKeyboard(); });
}

Runtime::~Runtime() = default;

void Runtime::quit() {
  // This program registers no exit procedures; running them is marking them done.
  exitProceduresPending = false;
  throw QuitRequest{};
}

void Runtime::pollKeyboard() {
  console->catchUp();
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
  OUTERR(cancelMessage(procs));
  exitProceduresPending = false;
  throw QuitRequest{};
}

namespace {

// The error channel's part of the report, gathered for one write through the
// console, which brings the screen up to date first.
struct GatheredChannel : ReportChannel {
  void write(std::string_view bytes) override { text.append(bytes); }
  std::string text;
};

}  // namespace

void Runtime::unrecoverable(int code, const std::string& pattern, const std::string& a,
                            const std::string& b) {
  const std::string logName = env.errorLog ? settings.errorLogName() : std::string();
  UnrecoverableError error;
  error.code = code;
  error.pattern = pattern;
  error.a = a;
  error.b = b;
  ReportSource source;
  source.logName = logName.c_str();
  source.programPath = env.programPath;
  source.info = settings.text(kErrorLogInfo);
  source.time = localTimeNow();
  source.stack = &procs;
  GatheredChannel channel;
  writeUnrecoverableReport(error, source, channel);
  if (console) {
    console->errorWrite(channel.text);
    console->release();
  }
  // Tables are not closed and the alternate file gets no final byte; the
  // temporary file of an export form that did not end goes.
  runExitCleanups();
  terminate(1);
  std::abort();  // a test's terminate must not return
}

void Runtime::OUTERR(const std::string& text) { console->errorWrite(text); }

int Runtime::ERRORLEVEL(const Value& n) {
  int old = exitCode;
  if (n.kind == Value::Kind::Integer) exitCode = static_cast<int>(n.integer);
  if (n.kind == Value::Kind::Double && std::isfinite(n.dbl))
    exitCode = static_cast<int>(integerPart(n.dbl));
  return old;
}

}  // namespace vorlix

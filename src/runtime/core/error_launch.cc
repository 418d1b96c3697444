/*
 * An error record goes to the installed handler through callHandler, and launch or
 * launchSubstitute then holds the handler's result against what the record permits. raise and
 * raiseSubstitute build the record first and take the same path. A result the record does not
 * permit ends in fail, which never returns, so a caller only sees an answer it offered.
 */
#include "runtime/core/error_launch.h"

#include <cstdlib>
#include <utility>

namespace vorlix {

namespace {

// Counts a handler call in progress for the lifetime of a scope, also when
// the handler ends the run by the quit request.
struct CallCount {
  explicit CallCount(int& n) : n_(n) { ++n_; }
  ~CallCount() { --n_; }
  int& n_;
};

}  // namespace

void ErrorLaunching::fail(int code) {
  launchFailed(code);
  std::abort();  // launchFailed must not return
}

Value ErrorLaunching::callHandler(ErrorRecord& record) {
  if (!handler) fail(9002);
  // Tested before this call is counted: with eight in progress the ninth stops here, and the
  // handler is not entered.
  if (handlerCalls >= 8) fail(9003);
  CallCount count(handlerCalls);
  dosError = record.osCode;
  // Raised before the handler runs, so the handler sees its own call included.
  if (record.canRetry && record.tries < 65535) ++record.tries;
  return handler(record);
}

Answer ErrorLaunching::launch(ErrorRecord& record) {
  Value result = callHandler(record);
  // A substitutable record fails here even when the handler returns a logical.
  if (result.isLogical() && !record.canSubstitute) {
    if (result.logical && record.canRetry) return Answer::Retry;
    if (!result.logical && record.canDefault) return Answer::Default;
  }
  fail(9001);
}

Value ErrorLaunching::launchSubstitute(ErrorRecord& record) {
  Value result = callHandler(record);
  if (!record.canSubstitute) fail(9001);
  return result;
}

Answer ErrorLaunching::raise(const std::string& subSystem, int genCode, int subCode,
                             const std::string& operation, ValueList args, bool canRetry,
                             bool canDefault) {
  ErrorRecord r = runtimeError(subSystem, genCode, subCode, operation);
  r.args = std::move(args);
  r.canRetry = canRetry;
  r.canDefault = canDefault;
  return launch(r);
}

Value ErrorLaunching::raiseSubstitute(const std::string& subSystem, int genCode, int subCode,
                                      const std::string& operation, ValueList args) {
  ErrorRecord r = runtimeError(subSystem, genCode, subCode, operation);
  r.args = std::move(args);
  r.canSubstitute = true;
  return launchSubstitute(r);
}

}  // namespace vorlix

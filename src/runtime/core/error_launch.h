// Launching an error record: the one installed handler (ERRORBLOCK) is
// called with the record, and its result becomes the answer the failing
// operation acts on (base/error_record.h).
//
//   - No handler installed: unrecoverable error 9002. Eight handler calls
//     already in progress (a handler failing inside itself): 9003.
//   - Each call is counted while it runs, also when it ends the run by the
//     quit request; DOSERROR takes the record's osCode; `tries` counts the
//     calls made while canRetry is set (up to 65,535).
//   - launch: a logical result gives Retry (true, when canRetry is set) or
//     Default (false, when canDefault is set). launchSubstitute returns the
//     result itself, for a record with canSubstitute. Any other result is
//     unrecoverable error 9001.
//   - A handler that quits (the quit request, QuitRequest) unwinds through
//     launch: the raising operation gives up at once.
//
// The unrecoverable errors are reported by the owner (Runtime), through
// launchFailed.
#pragma once

#include <functional>
#include <string>

#include "base/error_record.h"
#include "base/value.h"

namespace vorlix {

using Handler = std::function<Value(ErrorRecord&)>;

class ErrorLaunching : public ErrorLauncher {
 public:
  Handler handler;  // ERRORBLOCK
  int handlerCalls = 0;
  int dosError = 0;  // DOSERROR

  Answer launch(ErrorRecord& record) override;
  Value launchSubstitute(ErrorRecord& record) override;

  // Short forms: raise a run-time error of a subsystem and launch it.
  Answer raise(const std::string& subSystem, int genCode, int subCode, const std::string& operation,
               ValueList args = {}, bool canRetry = false, bool canDefault = false);
  Value raiseSubstitute(const std::string& subSystem, int genCode, int subCode,
                        const std::string& operation, ValueList args);

 protected:
  // Reports unrecoverable error 9001, 9002 or 9003 and ends the run; must
  // not return.
  virtual void launchFailed(int code) = 0;

 private:
  [[noreturn]] void fail(int code);
  // The steps launch and launchSubstitute share: the guards, the count of
  // calls in progress, DOSERROR, tries, and the handler's result.
  Value callHandler(ErrorRecord& record);
};

}  // namespace vorlix

// ErrorRecord: one per failure, and the launcher that hands it to the installed
// error handler.
//
// A failing operation fills a record, launches it and acts on the answer:
//   Retry   - do the attempt again (the same record is launched again if it fails),
//   Default - give up with the operation's failure result,
//   Break   - give up because the program is ending.
// Failures a substitute value can repair (argument errors of operators) are
// launched with launchSubstitute; the handler's value replaces the result.
//
// When the handler decides to quit, the quit request unwinds the whole run as a
// QuitRequest exception; launch therefore never returns in that case.
#pragma once

#include <string>
#include <vector>

#include "base/value.h"

namespace vorlix {

struct ErrorRecord {
  Value cargo;
  ValueList args;
  bool canRetry = false;
  bool canSubstitute = false;
  bool canDefault = false;
  std::string description;
  std::string filename;
  int genCode = 0;
  std::string operation;
  int osCode = 0;
  int severity = 0;
  int subCode = 0;
  std::string subSystem;
  int tries = 0;
};

// Generic codes used by this program.
namespace gen {
constexpr int kArgument = 1, kStringOverflow = 3, kZeroDivisor = 5, kNoVariable = 14, kNoAlias = 15,
              kIllegalAlias = 17, kAliasInUse = 18, kCreate = 20, kOpen = 21, kClose = 22,
              kRead = 23, kWrite = 24, kCorruption = 32, kDataType = 33, kNoWorkarea = 35,
              kLockFailure = 41, kAppendLock = 40;
}

// The generic description of a genCode ("Open error" for 21); "" when it has none.
const char* genericDescription(int genCode);

enum class Answer { Retry, Default, Break };

// Thrown by the quit request (__QUIT): every running procedure ends, and the
// stack unwinds to start-up, which goes on to shutdown.
struct QuitRequest {};

class ErrorLauncher {
 public:
  virtual ~ErrorLauncher() = default;
  virtual Answer launch(ErrorRecord& record) = 0;
  virtual Value launchSubstitute(ErrorRecord& record) = 0;
  // True once the run time is shutting down: table errors are then not raised.
  virtual bool ending() const = 0;
};

// The loop of an operation that Retry repeats, written once for every
// caller: `attempt()` is made until it succeeds (returns true); after each
// failure `noteFailure(record)` brings the record up to date and, unless the
// run time is ending, the record is launched, the same record every time so
// that its tries count up. True once an attempt has succeeded; false when
// the answer was not Retry or the run time is ending.
template <typename Attempt, typename NoteFailure>
bool retryWhileFailing(ErrorLauncher& errors, ErrorRecord& record, Attempt attempt,
                       NoteFailure noteFailure) {
  for (;;) {
    if (attempt()) return true;
    if (errors.ending()) return false;
    noteFailure(record);
    if (errors.launch(record) != Answer::Retry) return false;
  }
}

// A record of the kind the table and memo drivers raise: severity 2, the
// generic description of genCode, and the given file, codes and flags.
ErrorRecord fileError(const std::string& subSystem, int genCode, int subCode,
                      const std::string& filename, int osCode, bool canRetry, bool canDefault);

// The file name of an open error when the name is missing because several
// files differ from it only in letter case (`variants`, see the file layer):
// "core.dbf (CORE.DBF and Core.dbf differ only in letter case)". Without
// variants the name as it is.
std::string nameWithCaseVariants(const std::string& name, const std::vector<std::string>& variants);

// A run-time record: severity 2, subsystem, codes, the generic description and
// the operation; no flags.
ErrorRecord runtimeError(const std::string& subSystem, int genCode, int subCode,
                         const std::string& operation, int osCode = 0);

}  // namespace vorlix

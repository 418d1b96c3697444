// Runtime: owns every subsystem of one run (settings, switches, procedure
// stack, memory variables, console, output channel, work areas, error state)
// and is passed by reference. No hidden globals: a test builds a fresh one.
//
// It is the ErrorLauncher of the program: launch hands a record to the
// installed handler (DEFERROR unless ERRORBLOCK changed it) and turns the
// handler's result into an answer.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/error_record.h"
#include "platform/file_layer.h"
#include "runtime/command_line.h"
#include "runtime/console.h"
#include "runtime/memvars.h"
#include "runtime/output.h"
#include "runtime/procedure_stack.h"
#include "runtime/settings.h"
#include "runtime/switches.h"
#include "runtime/work_areas.h"

namespace vorlix {

// What a run gets from the process.
struct RuntimeEnvironment {
  std::vector<std::string> args;  // the command line, argument 0 included
  Switches::GetEnv getenv;        // environment variables
  FileSystem* fs = nullptr;       // the real file system unless a test gives another
  int inFd = 0, outFd = 1, errFd = 2;
  std::string programPath;        // full path of the program file
  // Builds the terminal driver; nullptr chooses by the switches and the terminal.
  std::function<std::unique_ptr<TerminalDriver>(const std::string& name)> driverFactory;
  // The program's own options (--format, --output, --codepage); the defaults
  // are the exact form into isi.txt.
  CommandLineOptions options;
};

using Handler = std::function<Value(ErrorRecord&)>;
using Procedure = std::function<void(class Runtime&, const std::vector<std::string>& args)>;

class Runtime : public ErrorLauncher {
 public:
  explicit Runtime(RuntimeEnvironment env);
  ~Runtime() override;

  RuntimeEnvironment env;
  FileSystem& fs;
  Switches switches;
  Settings settings;
  ProcStack procs;
  MemoryVariables memvars;
  std::unique_ptr<Console> console;  // set up by start-up
  std::unique_ptr<OutputChannel> output;
  WorkAreas areas;

  int exitCode = 0;
  bool exitProceduresPending = true;
  bool shuttingDown = false;
  std::map<std::string, Procedure> procedures;  // registered procedures by name
  std::string mainProcedure;                    // the procedure registered as main

  // The error handler.
  Handler handler;  // ERRORBLOCK
  int handlerCalls = 0;
  int dosError = 0;  // DOSERROR
  int noAlert = -1;  // the NOALERT switch, looked up on the first ALERT
  std::string language = "EN";
  std::string codePage = "EN";

  // ErrorLauncher.
  Answer launch(ErrorRecord& record) override;
  Value launchSubstitute(ErrorRecord& record) override;
  bool ending() const override { return shuttingDown; }

  // Short forms: raise a run-time error of a subsystem and launch it.
  Answer raise(const std::string& subSystem, int genCode, int subCode,
               const std::string& operation, ValueList args = {}, bool canRetry = false,
               bool canDefault = false);
  Value raiseSubstitute(const std::string& subSystem, int genCode, int subCode,
                        const std::string& operation, ValueList args);

  // __QUIT: runs the exit procedures if pending and raises the quit request.
  [[noreturn]] void quit();
  // The keyboard poll between steps of the procedure.
  void pollKeyboard();
  // A key code seen by a poll or a key wait: Alt+C and the break event cancel
  // when CANCEL is true. Returns true when the key was consumed.
  bool handleSpecialKey(int code);
  // The cancel key: "Cancelled at: " and the trace, then the quit request.
  [[noreturn]] void cancel();
  // The unrecoverable-error report, then the process ends with exit code 1.
  [[noreturn]] void unrecoverable(int code, const std::string& pattern = "",
                                  const std::string& a = "", const std::string& b = "");
  // How the process ends after an unrecoverable error (tests replace it).
  std::function<void(int)> terminate;

  // OUTERR.
  void OUTERR(const std::string& text);

 private:
  // Launching steps shared by launch and launchSubstitute: the guards, the
  // in-progress count, DOSERROR, tries, and the handler's result.
  Value callHandler(ErrorRecord& record);

 public:
  // ERRORLEVEL.
  int ERRORLEVEL(const Value& n = Value());
};

// Start-up, the starting procedure and shutdown; returns the exit code.
// `registerModules` registers the program's procedures.
int runProgram(RuntimeEnvironment env, const std::function<void(Runtime&)>& registerModules);

// The default handler.
Value DEFERROR(Runtime& rt, ErrorRecord& record);
// ERRORMESSAGE: the message line of a record.
std::string ERRORMESSAGE(const ErrorRecord& record);
// ALERT: the user-level dialog.
Value ALERT(Runtime& rt, const Value& message, const Value& choices = Value(),
            const Value& colour = Value());

}  // namespace vorlix

// Runtime: owns every subsystem of one run (settings, switches, procedure
// stack, memory variables, console, output channel, work areas, the error
// handler) and is passed by reference; a test builds a fresh one.
//
// The state of a run is in it, except what a signal or fault handler must
// reach: a handler is given no reference, so that state is global, made of
// lock-free atomics, volatile sig_atomic_t flags and fixed buffers that are
// filled before a handler can need them:
//   - the break event, raised by Ctrl+C, SIGINT and SIGHUP, and whether one
//     came in the run (platform/break_event.cc;
//     platform/windows/break_event_windows.cc);
//   - the terminal as found and as held, its stop and resume flags, and the
//     handlers its own took over from (platform/posix/terminal_signals_posix.cc;
//     on Windows the console's modes, platform/windows/console_buffer_windows.cc);
//   - the fault hook and its signal stack (platform/*/fault_hook_*.cc), and
//     what the fault handler reports from: the log's name, the procedure
//     stack, the console's unwritten bytes and the terminal's cleanup
//     (runtime/core/fault_handler.cc);
//   - the mappings a SIGBUS may fall in and the count of pages read as
//     zeros (dbf/read_ahead.cc);
//   - the registry of exit cleanups (platform/exit_cleanup.cc) and the
//     cleanup of the signals that end the process
//     (platform/posix/exit_signals_posix.cc);
//   - the descriptors of the files held locked, whose locks that cleanup
//     takes off (platform/posix/file_layer_posix.cc);
//   - the export form's temporary-file names, which a handler removes
//     (conversion/export/export_file.cc).
// Process-wide for another reason: the counter that keeps those names unique
// within the process and the flag that their atexit handler is registered
// (export_file.cc), the count that the random part of a temporary's name
// mixes in where the system gives no random bytes (atomic_replace_posix.cc), the same flag for the
// terminal's (terminal_io_posix.cc), and on Windows the environment's texts, kept once given out
// (platform/windows/process_windows.cc). Everything else global is a
// constant or one of the platform's stateless objects (its file systems and
// its clock); tools/check-globals.py, a test, keeps this list true.
//
// Construction chooses and starts the terminal driver (driver_choice.h): a
// terminal that cannot be taken over is unrecoverable error 10001, no driver
// at all 9995. The Runtime is the ErrorLauncher of the program
// (error_launch.h); its own failures are reported by unrecoverable
// (unrecoverable_report.h), which ends the process.
//
// This header also gives what is used with a Runtime: start-up (startup.h),
// the default handler and the message line (default_handler.h) and ALERT
// (alert.h).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/error_record.h"
#include "platform/file_layer.h"
#include "runtime/alert.h"
#include "runtime/console/console.h"
#include "runtime/core/error_launch.h"
#include "runtime/core/memvars.h"
#include "runtime/core/procedure_stack.h"
#include "runtime/core/runtime_environment.h"
#include "runtime/core/settings.h"
#include "runtime/core/switches.h"
#include "runtime/data/work_areas.h"
#include "runtime/default_handler.h"
#include "runtime/output.h"
#include "runtime/startup.h"

namespace vorlix {

using Procedure = std::function<void(class Runtime&, const std::vector<std::string>& args)>;

class Runtime : public ErrorLaunching {
 public:
  explicit Runtime(RuntimeEnvironment env);
  ~Runtime() override;

  RuntimeEnvironment env;
  FileSystem& fs;
  Switches switches;
  Settings settings;
  ProcStack procs;
  MemoryVariables memvars;
  std::unique_ptr<Console> console;  // set up by construction
  std::unique_ptr<OutputChannel> output;
  WorkAreas areas;

  int exitCode = 0;
  bool exitProceduresPending = true;
  bool shuttingDown = false;
  std::map<std::string, Procedure> procedures;  // registered procedures by name
  std::string mainProcedure;                    // the procedure registered as main

  int noAlert = -1;  // the NOALERT switch, looked up on the first ALERT
  std::string language = "EN";
  std::string codePage = "EN";

  bool ending() const override { return shuttingDown; }

  // __QUIT: runs the exit procedures if pending and raises the quit request.
  [[noreturn]] void quit();
  // The keyboard poll between steps of the procedure.
  void pollKeyboard();
  // A key code seen by a poll or a key wait: Alt+C and the break event cancel
  // when CANCEL is true. Returns true when the key was consumed.
  bool handleSpecialKey(int code);
  // The cancel key (cancel.h): the message, then the quit request.
  [[noreturn]] void cancel();
  // The unrecoverable-error report, then the process ends with exit code 1;
  // tables are not closed and the alternate file gets no final byte.
  [[noreturn]] void unrecoverable(int code, const std::string& pattern = "",
                                  const std::string& a = "", const std::string& b = "");
  // How the process ends after an unrecoverable error (tests replace it; it
  // must not return).
  std::function<void(int)> terminate;

  // OUTERR.
  void OUTERR(const std::string& text);
  // ERRORLEVEL.
  int ERRORLEVEL(const Value& n = Value());

 protected:
  void launchFailed(int code) override { unrecoverable(code); }
};

}  // namespace vorlix

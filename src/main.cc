// vorlix: converts the tables core, au, cs and cr of a directory (the
// current one by default) into isi.txt. See README.md for what the tables must hold.
//
// main wires the process to the run time: the standard descriptors and the
// signals first, then the program's own options, the environment and the
// program path for the run, which starts the procedure VORLIX (or the check).
#include <string>

#include "conversion/check/check.h"
#include "conversion/command_line.h"
#include "conversion/run_places.h"
#include "conversion/vorlix.h"
#include "platform/break_event.h"
#include "platform/console_streams.h"
#include "platform/console_window.h"
#include "platform/exit_cleanup.h"
#include "platform/exit_signals.h"
#include "platform/file_places.h"
#include "platform/process.h"
#include "platform/process_environment.h"
#include "platform/write_fully.h"
#include "runtime/runtime.h"

namespace {

// Started from Explorer (a double click, a folder dropped on vorlix.exe), the
// console window is the program's alone and closes the moment it ends
// (platform/console_window.h). There the program ends by saying what it did,
// when the window does not show that yet (the summary line; a message, the
// usage or the check's report stands there already), and waits for a key;
// not when the user stopped it (Ctrl+C, Ctrl+Break, closing the window).
// Started from a console or a script, or with a stream redirected, it never
// waits. The wait comes when main returns, whichever way, or before an
// unrecoverable error ends the process.
class ClosingPause {
 public:
  ClosingPause() : own_(vorlix::consoleWindowIsOwn()) {}
  ~ClosingPause() { wait(); }
  vorlix::ConversionSummary summary;

  void wait() {
    if (!own_ || waited_ || vorlix::breakWasRaised()) return;
    waited_ = true;
    std::string text = "\r\n";
    if (!summary.text.empty() && !summary.shown) text += summary.text + "\r\n\r\n";
    vorlix::waitForKeyToClose(text + "Press any key to close this window.");
  }

 private:
  const bool own_;
  bool waited_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  // Before any file is opened: a table must never take the place of a closed
  // standard descriptor, where console output or messages would go into it.
  if (!vorlix::fillClosedStandardDescriptors()) {
    static const char kMessage[] =
        "vorlix: a standard descriptor is closed and the null device cannot be opened\n";
    vorlix::writeFully(2, kMessage, sizeof kMessage - 1);
    return 1;
  }
  vorlix::installPipeSignalHandler();
  vorlix::ignoreFileSizeSignal();
  ClosingPause pause;
  // The program's own options; without any, the command line reaches the run
  // time as it is.
  vorlix::CommandLine command = vorlix::parseCommandLine(vorlix::commandLineWords(argc, argv));
  // The directory to convert and the output name, made sure of; the run
  // then works in that directory.
  if (command.action == vorlix::CommandLine::Action::Run)
    command = vorlix::settlePlaces(std::move(command));
  if (command.action == vorlix::CommandLine::Action::Exit) {
    // The usage or the version lost on the way (a full disk, a closed pipe)
    // is said, and the exit code tells a script so.
    const int os = vorlix::writeFullyReporting(1, command.out.data(), command.out.size());
    (void)vorlix::writeFully(2, command.err.data(), command.err.size());
    if (os != 0) {
      const std::string message = vorlix::standardOutputError(os);
      (void)vorlix::writeFully(2, message.data(), message.size());
      return 1;
    }
    return command.exitCode;
  }
  // Ctrl+C at a terminal and a closed terminal are the break event.
  vorlix::installBreakHandler();
  // When the system ends the process: the export form's temporary file goes,
  // and the files held locked are let go of (see the file layer).
  vorlix::installExitSignalCleanup(vorlix::runExitCleanups);
  const vorlix::CommandLineOptions& options = command.options;
  vorlix::RuntimeEnvironment env;
  env.args = options.runtimeArgs;
  env.getenv = vorlix::environmentVariable;
  env.programPath = vorlix::programPath(argc > 0 ? argv[0] : "vorlix");
  env.endProcess = [&pause](int code) {
    pause.wait();
    vorlix::endProcessNow(code);
  };
  // The export written to standard output: the console goes to the terminal
  // of standard error, or nowhere, so that nothing of it enters the export.
  if (options.outputGiven && options.outputName == "-") {
    const int console = vorlix::isTerminal(2) ? 2 : vorlix::openNullOutput();
    if (console >= 0) env.outFd = console;
  }
  if (options.check) {
    // The check writes no file, not even the log of an unrecoverable error.
    env.errorLog = false;
    vorlix::CheckOptions check;
    check.codePage = options.codePage;
    return vorlix::runProgram(std::move(env),
                              [check](vorlix::Runtime& rt) { vorlix::registerCheck(rt, check); });
  }
  vorlix::VorlixOptions conversion;
  conversion.form = options.form;
  conversion.outputName = options.outputName;
  conversion.outputAsGiven = options.outputGiven;
  conversion.codePage = options.codePage;
  conversion.summary = &pause.summary;
  return vorlix::runProgram(std::move(env), [conversion](vorlix::Runtime& rt) {
    vorlix::registerVorlixWith(rt, conversion);
  });
}

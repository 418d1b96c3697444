// RuntimeEnvironment: what a run gets from the process it runs in (the
// run time's words of the command line, the environment, the file system, the standard descriptors,
// the program path), filled by main and by tests, so that nothing below
// reaches the process itself.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_layer.h"
#include "runtime/core/switches.h"

namespace vorlix {

class TerminalDriver;

struct RuntimeEnvironment {
  std::vector<std::string> args;  // the command line, argument 0 included
  Switches::GetEnv getenv;        // environment variables
  FileSystem* fs = nullptr;       // systemFileSystem() unless a test gives another
  int inFd = 0, outFd = 1, errFd = 2;
  std::string programPath;  // full path of the program file
  // False for a run that promises to write no file (the check): the report
  // of an unrecoverable error or a fault goes to the error channel only, and
  // no log file is appended to.
  bool errorLog = true;
  // Builds the terminal driver; nullptr chooses by the switches and the terminal.
  std::function<std::unique_ptr<TerminalDriver>(const std::string& name)> driverFactory;
  // Ends the process at once with the exit code, after an unrecoverable
  // error has been reported; nullptr ends it straight away (endProcessNow).
  std::function<void(int exitCode)> endProcess;
};

}  // namespace vorlix

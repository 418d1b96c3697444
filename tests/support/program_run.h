// Runs the built vorlix program in a directory, with standard input from a
// pipe the test writes keys into, and collects standard output, standard
// error and the exit status.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "support/files.h"

namespace vorlix::testing {

// The built program and the test build that provokes internal failures.
std::string programPath();
std::string faultyProgramPath();

struct RunResult {
  std::string out;
  std::string err;
  int exitCode = -1;  // -1 when killed by a signal
  int signal = 0;
};

class ProgramRun {
 public:
  // Starts the program in `dir` with the given arguments and extra environment.
  ProgramRun(const std::string& dir, const std::vector<std::string>& args = {},
             const std::map<std::string, std::string>& env = {},
             const std::string& binary = programPath());
  ~ProgramRun();

  // Waits until standard output holds `text` (or the program ends); false on
  // timeout or end.
  bool waitForOutput(const std::string& text, int timeoutMs = 10000);
  void send(const std::string& keys);
  void closeInput();
  void kill(int sig);
  // Waits with standard input still open until the program has ended (its
  // output and error are closed); false on timeout. After a signal that ends
  // the run this keeps the end of input from answering a dialog first.
  bool waitForEnd(int timeoutMs = 10000);
  // Closes standard input, waits for the end and returns what was collected.
  RunResult finish(int timeoutMs = 60000);
  pid_t pid() const { return pid_; }
  const std::string& outSoFar() const { return out_; }

 private:
  void pump(int timeoutMs);
  pid_t pid_ = -1;
  int in_ = -1, out_fd_ = -1, err_fd_ = -1;
  std::string out_, err_;
  bool exited_ = false;
  int status_ = 0;
};

// Runs to the end with `input` on standard input (closed afterwards).
RunResult runProgram(const std::string& dir, const std::string& input = "",
                     const std::vector<std::string>& args = {},
                     const std::map<std::string, std::string>& env = {},
                     const std::string& binary = programPath());

// Scratch directories and files.
std::string makeScratchDir(const std::string& label);
// Copies the sample tables and their memo files into dir.
void copySample(const std::string& dir);
std::string sourcePath(const std::string& relative);

}  // namespace vorlix::testing

/*
 * Drives a child process over three pipes and manages the directories it runs in. The constructor
 * forks and execs; after that output arrives only while a wait is under way, because both waits
 * loop over pump, which appends to out_ and err_ and sets a descriptor to -1 at its end of file.
 * finish closes the input, drains, reaps the child and sets exited_, which tells the destructor
 * that there is nothing left to kill. Scratch directories are recorded in one process-wide list
 * and removed at normal exit.
 */
#include "support/program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>

#ifndef VORLIX_BINARY
#define VORLIX_BINARY "vorlix"
#endif
#ifndef VORLIX_FAULTY_BINARY
#define VORLIX_FAULTY_BINARY "vorlix_faulty"
#endif
#ifndef VORLIX_SOURCE_DIR
#define VORLIX_SOURCE_DIR "."
#endif

namespace vorlix::testing {

std::string programPath() { return VORLIX_BINARY; }
std::string faultyProgramPath() { return VORLIX_FAULTY_BINARY; }

ProgramRun::ProgramRun(const std::string& dir, const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env, const std::string& binary) {
  // Process-wide: writing to a program that has already ended then fails in write instead of
  // killing the test process.
  signal(SIGPIPE, SIG_IGN);
  int inPipe[2], outPipe[2], errPipe[2];
  if (pipe(inPipe) || pipe(outPipe) || pipe(errPipe)) throw std::runtime_error("pipe");
  pid_ = fork();
  if (pid_ == 0) {
    dup2(inPipe[0], 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    // A child that kept the write end of its own input pipe would never see end of input.
    for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) close(fd);
    if (chdir(dir.c_str()) != 0) _exit(127);
    // Removed before env is applied, so a test can still set them; the rest of the environment is
    // inherited.
    unsetenv("MORVANE");
    unsetenv("TESSKIN");
    unsetenv("QX_GT");
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(binary.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  // While the parent held these write ends, reads would never report end of file and waitForEnd
  // could only time out.
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  in_ = inPipe[1];
  out_fd_ = outPipe[0];
  err_fd_ = errPipe[0];
}

ProgramRun::~ProgramRun() {
  if (!exited_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  for (int fd : {in_, out_fd_, err_fd_})
    if (fd >= 0) close(fd);
}

// One poll round, reading at most 64 KiB per stream. poll skips descriptors of -1. POLLHUP must be
// accepted too, since a closed pipe with no data left may report only that, and the read of 0
// bytes is what marks the stream ended.
void ProgramRun::pump(int timeoutMs) {
  struct pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  int n = 0;
  if (out_fd_ >= 0) n++;
  if (poll(fds, 2, timeoutMs) <= 0) return;
  char buf[65536];
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
    ssize_t got = read(fds[i].fd, buf, sizeof buf);
    if (got > 0) {
      (i == 0 ? out_ : err_).append(buf, static_cast<size_t>(got));
    } else {
      close(fds[i].fd);
      (i == 0 ? out_fd_ : err_fd_) = -1;
    }
  }
  (void)n;
}

// Searches everything collected since the start, so text that appeared before the call matches at
// once.
bool ProgramRun::waitForOutput(const std::string& text, int timeoutMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (out_.find(text) == std::string::npos) {
    if (out_fd_ < 0 && err_fd_ < 0) return false;
    if (std::chrono::steady_clock::now() > end) return false;
    pump(50);
  }
  return true;
}

void ProgramRun::send(const std::string& keys) {
  if (in_ >= 0) (void)!write(in_, keys.data(), keys.size());
}

void ProgramRun::closeInput() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

void ProgramRun::kill(int sig) { ::kill(pid_, sig); }

// The end is judged by both pipes closing, not by the process status, so a descendant that
// inherited them prolongs the wait.
bool ProgramRun::waitForEnd(int timeoutMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (out_fd_ >= 0 || err_fd_ >= 0) {
    if (std::chrono::steady_clock::now() > end) return false;
    pump(50);
  }
  return true;
}

// After a timeout the result has signal 9, exitCode -1 and the output read until then.
RunResult ProgramRun::finish(int timeoutMs) {
  closeInput();
  if (!waitForEnd(timeoutMs)) ::kill(pid_, SIGKILL);
  waitpid(pid_, &status_, 0);
  exited_ = true;
  RunResult r;
  r.out = out_;
  r.err = err_;
  if (WIFEXITED(status_)) r.exitCode = WEXITSTATUS(status_);
  if (WIFSIGNALED(status_)) r.signal = WTERMSIG(status_);
  return r;
}

RunResult runProgram(const std::string& dir, const std::string& input,
                     const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env, const std::string& binary) {
  ProgramRun run(dir, args, env, binary);
  run.send(input);
  return run.finish();
}

namespace {

// The scratch directories this test process made. They go when it ends, so
// that repeated runs of the suite do not fill the disk (a run of the whole
// suite makes some gigabytes of databases); VORLIX_KEEP_SCRATCH=1 keeps them
// for a look after a failure. Only the process that made a directory removes
// it: a child forked by a test ends with _exit and never runs this.
struct ScratchDirs {
  std::mutex mutex;
  std::vector<std::string> made;
  pid_t owner = getpid();
  ~ScratchDirs() {
    const char* keep = getenv("VORLIX_KEEP_SCRATCH");
    // Unset, empty and "0" all mean remove.
    if ((keep && *keep && std::string(keep) != "0") || getpid() != owner) return;
    for (const std::string& dir : made) {
      std::error_code ec;
      // A test may have taken its own rights away from a directory.
      for (auto it = std::filesystem::recursive_directory_iterator(
               dir, std::filesystem::directory_options::skip_permission_denied, ec);
           !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // The iterator opens a subdirectory only on increment, so rights restored here let it
        // descend.
        if (it->is_directory(ec)) chmod(it->path().c_str(), 0700);
      }
      chmod(dir.c_str(), 0700);
      std::filesystem::remove_all(dir, ec);
    }
  }
};

ScratchDirs& scratchDirs() {
  static ScratchDirs dirs;
  return dirs;
}

}  // namespace

std::string makeScratchDir(const std::string& label) {
  const char* base = getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/vorlix-" + label + "-XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  // mkdtemp overwrites the six X characters in place, hence the writable, null-terminated copy.
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp");
  ScratchDirs& dirs = scratchDirs();
  std::lock_guard<std::mutex> lock(dirs.mutex);
  dirs.made.push_back(buf.data());
  return buf.data();
}

std::string sourcePath(const std::string& relative) {
  return std::string(VORLIX_SOURCE_DIR) + "/" + relative;
}

void copySample(const std::string& dir) {
  for (const char* t : {"core.dbf", "au.dbf", "au.dbt", "cs.dbf", "cr.dbf", "cr.fpt"})
    writeFile(dir + "/" + t, readFile(sourcePath(std::string("examples/sample/") + t)));
}

}  // namespace vorlix::testing

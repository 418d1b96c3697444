// measure: runs one program and reports its wall time and peak memory.
//
//   measure REPORT TIMEOUT PROGRAM [ARG...]
//
// Starts PROGRAM in the current directory with this process's standard
// files, waits for it, and writes one line to the file REPORT:
//
//   seconds <wall> maxrss_kib <peak RSS> maxanon_kib <peak private>
//       status exit|signal|timeout <n>
//
// The peak RSS is the kernel's (file pages mapped from the page cache
// count in it); the peak private memory is the largest RssAnon (anonymous
// pages: heap, stacks, the program's own buffers) seen in
// /proc/PID/status, which a second thread reads every millisecond while
// the program runs, so a peak shorter than that can be missed. The wall
// time is taken when the program ends, not at a sampling tick.
//
// After TIMEOUT seconds the program is killed (SIGKILL) and the status is
// "timeout". The exit code of measure is 0 when the report was written.
//
// Why not let the driver take the figures from its own wait4(): Linux keeps
// a process's peak RSS across exec, and a child that the Python driver
// spawns starts out as a (v)fork of the driver, so its peak would include
// the driver's own tens of megabytes. This small process forks the program
// from itself, so the peak reported is the program's own, give or take this
// launcher's few hundred kilobytes.

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

volatile sig_atomic_t timedOut = 0;

void onAlarm(int) { timedOut = 1; }

double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// RssAnon of a process in KiB, or -1 when it cannot be read.
long anonKib(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
  std::FILE* f = std::fopen(path, "r");
  if (!f) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, "RssAnon:", 8) == 0) {
      kib = std::strtol(line + 8, nullptr, 10);
      break;
    }
  }
  std::fclose(f);
  return kib;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: measure REPORT TIMEOUT PROGRAM [ARG...]\n");
    return 2;
  }
  const char* reportPath = argv[1];
  double timeout = std::strtod(argv[2], nullptr);

  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = onAlarm;  // no SA_RESTART: the alarm interrupts wait4
  sigaction(SIGALRM, &sa, nullptr);

  double start = now();
  pid_t child = fork();
  if (child < 0) {
    std::perror("measure: fork");
    return 1;
  }
  if (child == 0) {
    execv(argv[3], argv + 3);
    std::fprintf(stderr, "measure: cannot run %s: %s\n", argv[3], std::strerror(errno));
    _exit(127);
  }

  itimerval timer;
  std::memset(&timer, 0, sizeof timer);
  timer.it_value.tv_sec = static_cast<time_t>(timeout);
  timer.it_value.tv_usec =
      static_cast<suseconds_t>((timeout - static_cast<double>(timer.it_value.tv_sec)) * 1e6);
  setitimer(ITIMER_REAL, &timer, nullptr);

  // The sampler reads the child's status while the child is not reaped, so
  // its id cannot name another process: the wait below leaves the child a
  // zombie until the sampler has stopped.
  std::atomic<bool> ended{false};
  long maxAnon = 0;
  // The alarm must interrupt the wait in this thread, so the sampler is
  // started with SIGALRM blocked.
  sigset_t alarmOnly, before;
  sigemptyset(&alarmOnly);
  sigaddset(&alarmOnly, SIGALRM);
  pthread_sigmask(SIG_BLOCK, &alarmOnly, &before);
  std::thread sampler([&] {
    while (!ended.load()) {
      long anon = anonKib(child);
      if (anon > maxAnon) maxAnon = anon;
      timespec pause = {0, 1000000};
      nanosleep(&pause, nullptr);
    }
  });
  pthread_sigmask(SIG_SETMASK, &before, nullptr);

  bool killed = false;
  for (;;) {
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    if (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT) == 0) break;
    if (errno != EINTR) {
      std::perror("measure: waitid");
      return 1;
    }
    if (timedOut && !killed) {
      kill(child, SIGKILL);
      killed = true;
    }
  }
  double seconds = now() - start;
  ended.store(true);
  sampler.join();

  int status = 0;
  rusage usage;
  while (wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::perror("measure: wait4");
      return 1;
    }
  }

  std::FILE* report = std::fopen(reportPath, "w");
  if (!report) {
    std::perror("measure: report");
    return 1;
  }
  const char* how;
  int code;
  if (killed) {
    how = "timeout";
    code = SIGKILL;
  } else if (WIFSIGNALED(status)) {
    how = "signal";
    code = WTERMSIG(status);
  } else {
    how = "exit";
    code = WEXITSTATUS(status);
  }
  std::fprintf(report, "seconds %.6f maxrss_kib %ld maxanon_kib %ld status %s %d\n", seconds,
               usage.ru_maxrss, maxAnon, how, code);
  return std::fclose(report) == 0 ? 0 : 1;
}

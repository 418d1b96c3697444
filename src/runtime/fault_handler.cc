#include "runtime/fault_handler.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <ctime>

#include "dbf/read_ahead.h"
#include "runtime/export_file.h"
#include "runtime/runtime.h"

namespace vorlix {

namespace {

constexpr size_t kPathMax = 4096;

// What the handler reaches; filled at installation, read only afterwards.
struct FaultState {
  char logName[kPathMax];
  char programPath[kPathMax];
  char info[1024];
  int errorFd;
  bool batch;
  long utcOffset;  // seconds east of UTC at installation, for the local time
};
FaultState gState;
std::atomic<const ProcStack*> gStack{nullptr};
std::atomic<void (*)()> gCleanup{nullptr};
std::atomic<const char*> gConsoleBuffer{nullptr};
std::atomic<const volatile size_t*> gConsolePending{nullptr};
std::atomic<int> gConsoleFd{-1};

void copyText(char* dst, size_t size, const std::string& src) {
  size_t n = src.size() < size - 1 ? src.size() : size - 1;
  memcpy(dst, src.data(), n);
  dst[n] = '\0';
}

// A small fixed buffer that the handler formats into.
struct Line {
  char buf[512];
  size_t len = 0;
  void add(const char* s) {
    while (*s && len < sizeof buf) buf[len++] = *s++;
  }
  void add(const char* s, size_t n) {
    for (size_t i = 0; i < n && len < sizeof buf; ++i) buf[len++] = s[i];
  }
  void number(unsigned long v, int digits = 0) {
    char tmp[24];
    int n = 0;
    do {
      tmp[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v && n < 24);
    while (n < digits && n < 24) tmp[n++] = '0';
    while (n > 0 && len < sizeof buf) buf[len++] = tmp[--n];
  }
  void hex(unsigned long v) {
    add("0x");
    char tmp[16];
    int n = 0;
    do {
      tmp[n++] = "0123456789abcdef"[v & 15];
      v >>= 4;
    } while (v && n < 16);
    while (n > 0 && len < sizeof buf) buf[len++] = tmp[--n];
  }
  void cut(size_t max) {
    if (len > max) len = max;
  }
  void to(int fd) const {
    size_t done = 0;
    while (fd >= 0 && done < len) {
      ssize_t w = write(fd, buf + done, len - done);
      if (w <= 0) break;
      done += static_cast<size_t>(w);
    }
  }
};

const char* faultName(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV (invalid memory reference)";
    case SIGBUS: return "SIGBUS (bus error)";
    case SIGFPE: return "SIGFPE (arithmetic fault)";
    case SIGILL: return "SIGILL (illegal instruction)";
    default: return "signal";
  }
}

// Local date and time from the clock, without the C library's time zone code.
void stamp(Line& l) {
  long t = static_cast<long>(time(nullptr)) + gState.utcOffset;
  long days = t / 86400, secs = t % 86400;
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  // Civil date from days since 1970-01-01.
  long z = days + 719468;
  long era = (z >= 0 ? z : z - 146096) / 146097;
  long doe = z - era * 146097;
  long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long y = yoe + era * 400;
  long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long mp = (5 * doy + 2) / 153;
  long d = doy - (153 * mp + 2) / 5 + 1;
  long m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
  l.number(static_cast<unsigned long>(y), 4);
  l.add(".");
  l.number(static_cast<unsigned long>(m), 2);
  l.add(".");
  l.number(static_cast<unsigned long>(d), 2);
  l.add(" ");
  l.number(static_cast<unsigned long>(secs / 3600), 2);
  l.add(":");
  l.number(static_cast<unsigned long>(secs / 60 % 60), 2);
  l.add(":");
  l.number(static_cast<unsigned long>(secs % 60), 2);
}

void writeOut(int fd, const char* p, size_t n) {
  while (fd >= 0 && n > 0) {
    ssize_t w = write(fd, p, n);
    if (w <= 0) return;
    p += w;
    n -= static_cast<size_t>(w);
  }
}

void onFault(int sig, siginfo_t* info, void* context);

void arm(int sig) {
  struct sigaction sa = {};
  sa.sa_sigaction = onFault;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  sigaction(sig, &sa, nullptr);
}

void onFault(int sig, siginfo_t* info, void* context) {
  (void)context;
  // A table file cut short under its mapping: the page is zeros now and the
  // read that met it is made again from the file. Nothing to report.
  if (sig == SIGBUS && info && recoverMappedReadFault(info->si_addr)) {
    arm(SIGBUS);  // the handler was reset on delivery
    return;
  }
  // The console first, as the error channel always finds it up to date.
  const char* pendingBytes = gConsoleBuffer.load();
  const volatile size_t* pendingCount = gConsolePending.load();
  if (pendingBytes && pendingCount) writeOut(gConsoleFd.load(), pendingBytes, *pendingCount);
  // The terminal is given back before the report, so that a report made while
  // the dialog holds the screen is not lost with it.
  if (void (*cleanup)() = gCleanup.load()) cleanup();
  // An export form that did not end leaves no temporary file.
  removeTemporaryNow();
  int log = gState.logName[0] ? open(gState.logName, O_WRONLY | O_CREAT | O_APPEND, 0644) : -1;
  Line l;
  if (log >= 0) {
    l.add("Application Internal Error - ");
    l.add(gState.programPath);
    l.add("\r\nTerminated at: ");
    stamp(l);
    l.add("\r\n");
    if (gState.info[0]) {
      l.add("Info: ");
      l.add(gState.info);
      l.add("\r\n");
    }
    l.to(log);
  }
  Line msg;
  msg.add("Unrecoverable error 6005: Exception error: ");
  msg.add(faultName(sig));
  msg.add(" code ");
  msg.number(static_cast<unsigned long>(info ? info->si_code : 0));
  msg.add(" at address ");
  msg.hex(reinterpret_cast<unsigned long>(info ? info->si_addr : nullptr));
  Line err;
  err.add("\r\n");
  err.add(msg.buf, msg.len);
  err.add("\r\n");
  err.to(gState.errorFd);
  msg.add("\r\n");
  msg.to(log);
  if (const ProcStack* stack = gStack.load()) {
    const auto& frames = stack->frames();
    for (size_t i = frames.size(); i-- > 0;) {
      const Frame& f = frames[i];
      Line c;
      c.add("Called from ");
      if (f.condition) c.add("(b)");
      c.add(f.name);
      c.add("(");
      c.number(static_cast<unsigned long>(f.line < 0 ? 0 : f.line));
      c.add(")");
      if (f.module && *f.module) {
        c.add(" in ");
        c.add(f.module);
      }
      c.cut(156);
      c.add("\n");
      c.to(gState.errorFd);
      c.to(log);
    }
  }
  if (log >= 0) {
    Line end;
    for (int i = 0; i < 72; ++i) end.add("-");
    end.add("\r\n");
    end.to(log);
    close(log);
  }
  if (gState.batch) _exit(1);
  // Hand the fault back: with the default action restored, returning makes the
  // faulting instruction run again and the system ends the process.
  signal(sig, SIG_DFL);
  if (sig == SIGFPE || info == nullptr || info->si_code <= 0) raise(sig);
}

}  // namespace

void installFaultHandlers(Runtime& rt) {
  std::string log = rt.settings.isNone(kErrorLog) ? "qx_out.log" : rt.settings.text(kErrorLog);
  copyText(gState.logName, sizeof gState.logName, log);
  copyText(gState.programPath, sizeof gState.programPath, rt.env.programPath);
  copyText(gState.info, sizeof gState.info, rt.settings.text(kErrorLogInfo));
  gState.errorFd = rt.console ? rt.console->errorFd() : rt.env.errFd;
  gState.batch = rt.switches.present("BATCH");
  time_t now = time(nullptr);
  struct tm tm {};
  localtime_r(&now, &tm);
  gState.utcOffset = tm.tm_gmtoff;
  gStack.store(&rt.procs);

  // The handler runs on its own stack, so a stack overflow is reported too.
  static char altStack[64 * 1024];
  stack_t ss = {};
  ss.ss_sp = altStack;
  ss.ss_size = sizeof altStack;
  sigaltstack(&ss, nullptr);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) arm(sig);
}

void removeFaultHandlers() {
  gStack.store(nullptr);
}

void setFaultCleanup(void (*cleanup)()) { gCleanup.store(cleanup); }

void setFaultConsoleBuffer(const char* buffer, const volatile size_t* pending, int fd) {
  gConsoleBuffer.store(nullptr);
  gConsolePending.store(pending);
  gConsoleFd.store(fd);
  gConsoleBuffer.store(buffer);
}

}  // namespace vorlix

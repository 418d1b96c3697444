#include "runtime/core/fault_handler.h"

#include <atomic>
#include <cstring>

#include "dbf/read_ahead.h"
#include "platform/clock.h"
#include "platform/exit_cleanup.h"
#include "platform/fault_hook.h"
#include "platform/write_fully.h"
#include "runtime/core/unrecoverable_report.h"

namespace vorlix {

namespace {

constexpr size_t kPathMax = 4096;

// What the handler reaches; filled at installation, read only afterwards.
struct FaultState {
  char logName[kPathMax];
  char programPath[kPathMax];
  char info[1024];
  int errorFd;
  long utcOffset;  // local time ahead of UTC at installation, in seconds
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

// The console first, as the error channel always finds it up to date; then
// the terminal, so that a report made while the dialog holds the screen is
// not lost with it.
void beforeReport() {
  const char* pendingBytes = gConsoleBuffer.load();
  const volatile size_t* pendingCount = gConsolePending.load();
  const int consoleFd = gConsoleFd.load();
  if (pendingBytes && pendingCount && consoleFd >= 0)
    writeFully(consoleFd, pendingBytes, *pendingCount);
  if (void (*cleanup)() = gCleanup.load()) cleanup();
  // What a run leaves behind when it ends without unwinding (an export
  // form's temporary file) goes.
  runExitCleanups();
}

struct DescriptorChannel : ReportChannel {
  explicit DescriptorChannel(int fd) : fd(fd) {}
  void write(std::string_view bytes) override {
    if (fd >= 0) writeFully(fd, bytes.data(), bytes.size());
  }
  int fd;
};

void report(const char* description, void*) {
  UnrecoverableError error;
  error.code = 6005;
  error.a = description;
  ReportSource source;
  source.logName = gState.logName;
  source.programPath = gState.programPath;
  source.info = gState.info;
  source.time = localTimeAtOffset(gState.utcOffset);
  source.stack = gStack.load();
  DescriptorChannel channel(gState.errorFd);
  writeUnrecoverableReport(error, source, channel);
}

// A table file cut short under its mapping: the page is zeros now and the
// read that met it is made again from the file.
bool recover(const void* address) { return recoverMappedReadFault(address); }

}  // namespace

void installFaultHandlers(const FaultReportRecord& record) {
  copyText(gState.logName, sizeof gState.logName, record.logName);
  copyText(gState.programPath, sizeof gState.programPath, record.programPath);
  copyText(gState.info, sizeof gState.info, record.info);
  gState.errorFd = record.errorFd;
  gState.utcOffset = utcOffsetNow();
  gStack.store(record.stack);

  FaultHook hook;
  hook.report = report;
  hook.cleanup = beforeReport;
  hook.batch = record.batch;
  hook.recover = recover;
  installFaultHook(hook);
}

void removeFaultHandlers() { gStack.store(nullptr); }

void setFaultCleanup(void (*cleanup)()) { gCleanup.store(cleanup); }

void setFaultConsoleBuffer(const char* buffer, const volatile size_t* pending, int fd) {
  gConsoleBuffer.store(nullptr);
  gConsolePending.store(pending);
  gConsoleFd.store(fd);
  gConsoleBuffer.store(buffer);
}

}  // namespace vorlix

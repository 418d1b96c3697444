// A test build of the program whose starting procedure provokes the run
// time's internal failures, chosen by its first plain argument:
//   segv, fpe        a processor fault inside the procedure
//   nohandler        an error raised with no handler installed (9002)
//   recursion        a handler that fails inside itself (9003)
//   badanswer        a handler answering what the record does not allow (9001)
//   nomemory         memory running out inside an operation the procedure
//                    called (9006)
//   nomain           no starting procedure at all (9013)
//   missingmain      a main procedure that was never registered (9012)
//   cutshort         au.dbf, open and read, cut short by "another program";
//                    the next record read is a read error, not a fault
// A mode ending in "-long" (segv-long, nohandler-long) provokes the same
// failure inside a procedure whose name is 200 characters long.
// A second plain argument "export" begins an export file (out.txt) first, so
// that its temporary file exists when the failure comes.
#ifdef _WIN32
#include <windows.h>
#endif

#include <csignal>
#include <filesystem>
#include <new>
#include <optional>
#include <string>

#include "conversion/export/export_file.h"
#include "runtime/core/procedure_stack.h"
#include "runtime/data/work_areas.h"
#include "runtime/runtime.h"

using namespace vorlix;

namespace {

volatile int* gNowhere = nullptr;
volatile int gZero = 0;

void provoke(Runtime& rt, const std::vector<std::string>& args) {
  FrameGuard frame(rt.procs, "PROVOKE", "faulty", 7);
  std::string what = args.empty() ? "" : args[0];
  static const std::string kLongName(200, 'L');
  const bool longName = what.size() > 5 && what.compare(what.size() - 5, 5, "-long") == 0;
  if (longName) what.resize(what.size() - 5);
  std::optional<FrameGuard> inner;
  if (longName) inner.emplace(rt.procs, kLongName.c_str(), "faulty", 9);
  ExportFile file;
  if (args.size() > 1 && args[1] == "export" && file.begin("out.txt") != 0) return;
  // Console output still gathered when the failure comes must not be lost.
  rt.console->write(std::string("console line\r\n"));
  if (what == "segv") *gNowhere = 1;
#ifdef _WIN32
  // A division by zero as the processor reports it (the C library's SIGFPE
  // is no exception on Windows).
  if (what == "fpe") RaiseException(EXCEPTION_INT_DIVIDE_BY_ZERO, 0, 0, nullptr);
#else
  if (what == "fpe") std::raise(SIGFPE);
#endif
  if (what == "nomemory") {
    FrameGuard operation(rt.procs, "TRIM");
    throw std::bad_alloc();
  }
  if (what == "nohandler") {
    rt.handler = nullptr;
    rt.raise("BASE", 1, 1100, "TRIM");
  }
  if (what == "recursion") {
    rt.handler = [&rt](ErrorRecord&) -> Value {
      rt.raise("BASE", 1, 1100, "TRIM");
      return Value();
    };
    rt.raise("BASE", 1, 1100, "TRIM");
  }
  if (what == "badanswer") {
    rt.handler = [](ErrorRecord&) { return Value::number(int64_t{3}); };
    rt.raise("BASE", 1, 1100, "TRIM", {}, true, true);
  }
  if (what == "cutshort") {
    ValueList use{Value::boolean(false), Value(), Value::string("au"), Value(), Value(),
                  Value::boolean(false)};
    rt.areas.DBUSEAREA(use);
    WorkArea* wa = rt.areas.current();
    if (!wa) return;
    rt.areas.goTo(*wa, 15000);
    rt.console->write(rt.areas.lookupName("AU").text + "\r\n");
    std::error_code refused;
    std::filesystem::resize_file("au.dbf", 4096, refused);
    if (refused) return;
    rt.areas.goTo(*wa, 16000);
    rt.console->write(rt.areas.lookupName("AU").text + "\r\n");
  }
  (void)gZero;
}

}  // namespace

int main(int argc, char** argv) {
  RuntimeEnvironment env;
  env.args.assign(argv, argv + argc);
  env.getenv = [](const char* n) -> const char* { return getenv(n); };
  env.programPath = "/opt/vorlix/faulty";
  std::string mode = argc > 1 ? argv[1] : "";
  return runProgram(std::move(env), [mode](Runtime& rt) {
    if (mode == "nomain") return;
    if (mode == "missingmain") {
      rt.mainProcedure = "CONVERT";
      return;
    }
    rt.procedures["PROVOKE"] = provoke;
    rt.mainProcedure = "PROVOKE";
  });
}

#include "runtime/startup.h"

#include <new>
#include <string>

#include "runtime/core/fault_handler.h"
#include "runtime/runtime.h"

namespace vorlix {

namespace {

// What the report of a processor fault names, as the run stands now.
FaultReportRecord faultReportRecord(const Runtime& rt) {
  FaultReportRecord record;
  if (rt.env.errorLog) record.logName = rt.settings.errorLogName();
  record.programPath = rt.env.programPath;
  record.info = rt.settings.text(kErrorLogInfo);
  record.errorFd = rt.console ? rt.console->errorFd() : rt.env.errFd;
  record.batch = rt.switches.present("BATCH");
  record.stack = &rt.procs;
  return record;
}

void shutdown(Runtime& rt) {
  rt.shuttingDown = true;
  // Exit procedures: this program has none; they count as run.
  rt.exitProceduresPending = false;
  // Work areas and table drivers.
  rt.areas.closeAll();
  // Memory variables and the error handler.
  rt.memvars.clear();
  rt.handler = nullptr;
  // The console, brought up to date; nothing is cleared.
  rt.console->release();
  // The settings record: the alternate and extra files get their 0x1A.
  rt.output->closeAll();
}

}  // namespace

int runProgram(RuntimeEnvironment env, const std::function<void(Runtime&)>& registerModules) {
  if (!env.programPath.empty() && !env.args.empty()) env.args[0] = env.programPath;
  Runtime rt(std::move(env));
  // Modules register their procedures before anything else runs.
  registerModules(rt);
  installFaultHandlers(faultReportRecord(rt));
  // Table files may be mapped now: the handler recovers a mapping cut short.
  rt.areas.setMappedReads(true);
  struct Uninstall {
    Runtime& rt;
    ~Uninstall() {
      rt.areas.setMappedReads(false);
      removeFaultHandlers();
    }
  } uninstall{rt};

  if (rt.switches.present("INFO"))
    rt.OUTERR(std::string("Terminal driver: ") + rt.console->driver().name() + "\r\n");
  if (rt.switches.present("BUILD"))
    rt.OUTERR("vorlix, built " __DATE__ " " __TIME__ " with C++" + std::to_string(__cplusplus) +
              "\r\n");

  // The run time's own initialisation: GETLIST and the default handler.
  rt.memvars.createPublic("GETLIST", Value::list({}));
  rt.handler = [&rt](ErrorRecord& r) { return DEFERROR(rt, r); };

  // The starting procedure.
  const Procedure* start = nullptr;
  for (const std::string& name : {std::string("_APPMAIN"), std::string("MAIN"), rt.mainProcedure}) {
    auto it = rt.procedures.find(name);
    if (!name.empty() && it != rt.procedures.end()) {
      start = &it->second;
      break;
    }
  }
  if (!start) {
    if (rt.mainProcedure.empty()) rt.unrecoverable(9013);
    rt.unrecoverable(9012, "", rt.mainProcedure);
  }

  try {
    (*start)(rt, rt.switches.plainArguments());
  } catch (const QuitRequest&) {
    // The quit request: every running procedure has ended.
  } catch (const std::bad_alloc&) {
    // Memory ran out outside the readers, which report it themselves (a
    // huge memo text copied once too often): a report instead of an abort,
    // naming the procedures that were running where it ran out.
    rt.procs.restoreUnwound();
    rt.unrecoverable(9006);
  }
  try {
    shutdown(rt);
  } catch (const QuitRequest&) {
  }
  return rt.exitCode;
}

}  // namespace vorlix

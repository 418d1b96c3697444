#include "runtime/console/driver_choice.h"

#include "base/ascii.h"
#include "runtime/console/console.h"
#include "runtime/console/console_opening.h"
#include "runtime/console/stream_driver.h"
#include "runtime/console/terminal_driver.h"

namespace vorlix {

namespace {

// The driver named by a //GT value or QX_GT: "" when the name matches none.
std::string driverFromName(const std::string& name) {
  const std::string upper = asciiUpper(name);
  if (upper == "NUL" || upper == "NULL") return "NUL";
  if (upper == "WIN" || upper == "GTWIN") return "WIN";
  return "";
}

// The driver of a name, or nullptr when it cannot start; `failure` receives
// the message of a terminal that is there but cannot be taken over.
std::unique_ptr<TerminalDriver> defaultDriverFactory(const RuntimeEnvironment& env,
                                                     const std::string& name,
                                                     std::string& failure) {
  if (name == "NUL") return makeNulDriver();
  if (name != "WIN") return nullptr;
  TerminalOpening opening =
      openTerminalDriver(env.inFd, env.outFd, env.getenv ? env.getenv("TERM") : nullptr);
  if (opening.driver) return std::move(opening.driver);
  failure = opening.failure;
  if (!failure.empty()) return nullptr;
  return makeStreamDriver(env.inFd, env.outFd, env.errFd);
}

}  // namespace

DriverChoice chooseTerminalDriver(const RuntimeEnvironment& env, const Switches& switches) {
  std::string chosen;
  if (auto v = switches.value("GT")) chosen = driverFromName(*v);
  if (chosen.empty() && env.getenv) {
    if (const char* g = env.getenv("QX_GT")) chosen = driverFromName(g);
  }
  DriverChoice choice;
  for (const std::string& name : {chosen, std::string("WIN"), std::string("NUL")}) {
    if (name.empty()) continue;
    choice.driver = env.driverFactory ? env.driverFactory(name)
                                      : defaultDriverFactory(env, name, choice.failure);
    if (!choice.failure.empty() || choice.driver) break;
  }
  return choice;
}

}  // namespace vorlix

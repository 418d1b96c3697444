// Fuzz target: a whole run of the program on a hostile database of four
// tables, in the exact form, in the export form (with its fast pass, which
// reads the tables' mappings in place, and without it) and as the check.
//
// The input is up to six parts separated by the line "--next--" (with its
// line feeds): the keys typed at the dialogs (at most 32 bytes; the end of
// them answers Quit), core.dbf, au.dbf, cs.dbf, cr.dbf, and a memo file that
// stands beside every table under every memo extension (.dbt, .fpt, .smt).
// A missing part is a missing file. The tables are real files (the mappings
// need a descriptor) in a directory that the target makes for itself on its
// first input and makes the current directory while the runs last; it never
// empties any other.
//
// The contract checked besides the sanitizers': every run ends with an exit
// code its form can give (the conversion 0 or 1, the check 0, 1 or 3) and no
// unrecoverable error (which would end this process); no table or memo file
// changes; a conversion leaves nothing but isi.txt (no temporary, no log);
// the check leaves no file at all; and the export form writes the same bytes
// with its fast pass as without it.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "conversion/check/check.h"
#include "conversion/vorlix.h"
#include "harness.h"
#include "runtime/console/stream_driver.h"
#include "runtime/runtime.h"
#include "support/files.h"

using namespace vorlix;
using namespace vorlix::fuzzing;

namespace {

const char* const kTables[4] = {"core.dbf", "au.dbf", "cs.dbf", "cr.dbf"};
const char* const kMemoExtensions[3] = {"dbt", "fpt", "smt"};

// The directory of the runs, made on the first input; its full name, so that
// emptying it can never empty another directory.
const std::string& scratch() {
  static const std::string dir = [] {
    const char* base = std::getenv("TMPDIR");
    std::string d = std::string(base && *base ? base : "/tmp") + "/vorlix-run-fuzz-XXXXXX";
    if (!mkdtemp(d.data())) fail("scratch directory", d);
    return d;
  }();
  return dir;
}

// The runs' current directory is the scratch directory; the fuzzer's own
// (where its corpus and findings are named from) comes back afterwards.
class InScratch {
 public:
  InScratch() : home_(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (home_ < 0 || chdir(scratch().c_str()) != 0) fail("entering the scratch directory");
  }
  ~InScratch() {
    if (fchdir(home_) != 0) fail("leaving the scratch directory");
    close(home_);
  }

 private:
  int home_;
};

std::map<std::string, std::string> snapshot() {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(scratch()))
    files[e.path().filename().string()] = testing::readFile(e.path().string());
  return files;
}

void clearScratch() {
  for (const auto& e : std::filesystem::directory_iterator(scratch()))
    std::filesystem::remove_all(e.path());
}

// A descriptor that reads `keys` and then the end of input.
int keyboard(const std::string& keys) {
  int fd = memfd_create("vorlix-fuzz-keys", MFD_CLOEXEC);
  if (fd < 0) fail("memfd_create");
  if (!keys.empty() && write(fd, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
    fail("write keys");
  lseek(fd, 0, SEEK_SET);
  return fd;
}

int run(const std::string& keys, const std::function<void(Runtime&)>& registerModules) {
  static const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
  const int in = keyboard(keys);
  RuntimeEnvironment env;
  env.args = {"vorlix"};
  env.getenv = [](const char*) -> const char* { return nullptr; };
  env.inFd = in;
  env.outFd = env.errFd = devNull;
  env.programPath = "/opt/vorlix/vorlix";
  env.driverFactory = [in](const std::string&) { return makeStreamDriver(in, devNull); };
  const int code = runProgram(std::move(env), registerModules);
  close(in);
  return code;
}

// What a conversion may leave: the inputs as they were, and isi.txt; its
// content ("1" and the bytes) or its absence ("0").
std::string conversionOutput(const std::map<std::string, std::string>& inputs, const char* form) {
  std::map<std::string, std::string> now = snapshot();
  std::string isi = "0";
  if (auto it = now.find("isi.txt"); it != now.end()) {
    isi = "1" + it->second;
    now.erase(it);
  }
  if (now != inputs) fail("a conversion changed, removed or left a file", form);
  std::filesystem::remove(scratch() + "/isi.txt");
  return isi;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  constexpr std::string_view kSeparator = "\n--next--\n";
  std::vector<std::string_view> parts;
  for (;;) {
    size_t cut = input.find(kSeparator);
    parts.push_back(input.substr(0, cut));
    if (cut == std::string_view::npos || parts.size() == 6) break;
    input.remove_prefix(cut + kSeparator.size());
  }
  const std::string keys(parts[0].substr(0, 32));

  InScratch in;
  clearScratch();
  const std::string dir = scratch() + "/";
  for (size_t i = 1; i < parts.size() && i <= 4; ++i)
    testing::writeFile(dir + kTables[i - 1], std::string(parts[i]));
  if (parts.size() == 6)
    for (const char* table : {"core", "au", "cs", "cr"})
      for (const char* ext : kMemoExtensions)
        testing::writeFile(dir + table + "." + ext, std::string(parts[5]));
  const std::map<std::string, std::string> inputs = snapshot();

  int code = run(keys, [](Runtime& rt) { registerVorlix(rt); });
  if (code != 0 && code != 1) fail("the exact form's exit code", std::to_string(code));
  conversionOutput(inputs, "exact");

  VorlixOptions fast;
  fast.form = OutputForm::Export;
  code = run(keys, [&](Runtime& rt) { registerVorlixWith(rt, fast); });
  if (code != 0 && code != 1) fail("the export form's exit code", std::to_string(code));
  const std::string withFastPass = std::to_string(code) + conversionOutput(inputs, "export");

  VorlixOptions slow = fast;
  slow.fastPass = false;
  code = run(keys, [&](Runtime& rt) { registerVorlixWith(rt, slow); });
  const std::string statements = std::to_string(code) + conversionOutput(inputs, "export");
  if (withFastPass != statements) fail("the fast pass wrote other bytes than the statements");

  code = run(keys, [](Runtime& rt) { registerCheck(rt); });
  if (code != 0 && code != 1 && code != kCheckFindsLosses)
    fail("the check's exit code", std::to_string(code));
  if (snapshot() != inputs) fail("the check wrote, changed or removed a file");
  return 0;
}

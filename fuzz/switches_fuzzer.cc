// Fuzz target: the run-time switch parser.
//
// The input is a list of words separated by NUL bytes: the first is the
// environment variable MORVANE (an empty first word leaves it unset, and the
// second then stands for TESSKIN), the rest are the command line after
// argument 0. Every switch the program knows is looked up, and so is every
// word of the input taken as a name; the run time is then built on that
// command line, which reads the switches of the console and the error channel.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "harness.h"
#include "runtime/console/stream_driver.h"
#include "runtime/runtime.h"

using namespace vorlix;
using namespace vorlix::fuzzing;

namespace {

void lookUp(const Switches& s, const std::string& name) {
  std::optional<std::string> v = s.value(name);
  long n = s.number(name);
  if (s.present(name) != v.has_value()) fail("present and value disagree", name);
  if (!v && n != -1) fail("an absent switch has a number", name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> words;
  std::string word;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      words.push_back(word);
      word.clear();
    } else {
      word.push_back(static_cast<char>(data[i]));
    }
  }
  words.push_back(word);
  std::string morvane = words[0], tesskin = words.size() > 1 ? words[1] : "";
  std::vector<std::string> args{"vorlix"};
  args.insert(args.end(), words.begin() + 1, words.end());
  Switches::GetEnv getenv = [&](const char* name) -> const char* {
    if (std::string(name) == "MORVANE") return morvane.empty() ? nullptr : morvane.c_str();
    if (std::string(name) == "TESSKIN") return tesskin.c_str();
    if (std::string(name) == "QX_GT") return morvane.c_str();
    return nullptr;
  };

  Switches s(args, getenv);
  for (const char* name : {"STDERR", "GT", "NOALERT", "INFO", "BUILD", "BATCH", "F", "FLAGS",
                           "CANCEL", "CANCELEX", ""})
    lookUp(s, name);
  for (const std::string& w : words) lookUp(s, w);
  std::vector<std::string> plain = s.plainArguments();
  size_t switches = 0;
  for (size_t i = 1; i < args.size(); ++i) switches += Switches::isSwitch(args[i]) ? 1 : 0;
  if (plain.size() + switches != args.size() - 1)
    fail("words lost between switches and plain words");

  // The run time reads //STDERR and //GT (or QX_GT) when it is built.
  static int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
  testing::FakeFileSystem fs;  // in memory
  fs.setMaxFileSize(1 << 20);  // output files stay small; a runaway writer is cut off
  RuntimeEnvironment env;
  env.args = args;
  env.getenv = getenv;
  env.fs = &fs;
  env.inFd = env.outFd = env.errFd = devNull;
  env.driverFactory = [](const std::string&) { return makeNulDriver(); };
  Runtime rt(std::move(env));
  if (rt.console->errorFd() != devNull) fail("the error channel left the given descriptors");
  return 0;
}

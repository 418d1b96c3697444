// Fuzz target: SET, with any setting number and any values.
//
// The input is a sequence of calls. Each call starts with a byte giving the
// number of arguments (its value modulo 4), then the arguments, each a kind
// byte and its data:
//   kind % 8:  0 nothing, 1 a logical (one byte), 2 a small integer (one byte),
//              3 a 64-bit integer (8 bytes), 4 a double (8 raw bytes, NaN and
//              infinities included), 5 a text (a length byte and the bytes),
//              6 a setting number 0 to 255 (one byte), 7 a text of the
//              "on"/"off" family (one byte chooses it)
// Every call runs against one run time whose files live in memory; an
// argument error ends the call the way Quit would. A QOUT after each call
// writes through whatever output files SET has opened.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "harness.h"
#include "runtime/console/stream_driver.h"
#include "runtime/runtime.h"
#include "runtime/set.h"

using namespace vorlix;
using namespace vorlix::fuzzing;

namespace {

class Reader {
 public:
  Reader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  bool empty() const { return pos_ >= n_; }
  uint8_t byte() { return pos_ < n_ ? p_[pos_++] : 0; }
  uint64_t u64() {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | byte();
    return v;
  }
  std::string text(size_t len) {
    size_t take = std::min(len, n_ - std::min(pos_, n_));
    std::string s(reinterpret_cast<const char*>(p_) + pos_, take);
    pos_ += take;
    return s;
  }

 private:
  const uint8_t* p_;
  size_t n_;
  size_t pos_ = 0;
};

Value readValue(Reader& in) {
  static const char* const kSwitchTexts[] = {"ON",        "on", "OFF",  "off",      "of",
                                             "On and on", "o",  "",     "LOWER",    "upper",
                                             "Mixed",     "EN", "UTF8", "W+/R,N/W", "x"};
  uint8_t kind = in.byte() % 8;
  switch (kind) {
    case 1:
      return Value::boolean(in.byte() & 1);
    case 2:
      return Value::number(static_cast<int64_t>(static_cast<int8_t>(in.byte())));
    case 3:
      return Value::number(static_cast<int64_t>(in.u64()));
    case 4: {
      uint64_t bits = in.u64();
      double d;
      std::memcpy(&d, &bits, sizeof d);
      return Value::number(d, 0, 2);
    }
    case 5:
      return Value::string(in.text(in.byte()));
    case 6:
      return Value::number(static_cast<int64_t>(in.byte()));
    case 7:
      return Value::string(kSwitchTexts[in.byte() % (sizeof kSwitchTexts / sizeof *kSwitchTexts)]);
    default:
      return Value();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
  testing::FakeFileSystem fs;  // in memory
  fs.setMaxFileSize(1 << 20);  // output files stay small; a runaway writer is cut off
  RuntimeEnvironment env;
  env.args = {"vorlix"};
  env.fs = &fs;
  env.inFd = env.outFd = env.errFd = devNull;
  env.driverFactory = [](const std::string&) { return makeNulDriver(); };
  Runtime rt(std::move(env));
  // Quit, without ending the process.
  rt.handler = [](ErrorRecord&) -> Value { throw QuitRequest{}; };

  Reader in(data, size);
  for (int calls = 0; !in.empty() && calls < 256; ++calls) {
    ValueList args;
    int n = in.byte() % 4;
    for (int i = 0; i < n; ++i) args.push_back(readValue(in));
    try {
      SET(rt, args);
      rt.output->QOUT({Value::string("line")});
    } catch (const QuitRequest&) {
    }
    // Reading every setting back must work whatever was set.
    for (int k = 0; k <= 120; ++k) SET(rt, {Value::number(static_cast<int64_t>(k))});
  }
  rt.output->closeAll();
  if (fs.openFiles() != 0) fail("SET left an output file open");
  return 0;
}

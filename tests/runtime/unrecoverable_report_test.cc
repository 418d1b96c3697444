// The report of an unrecoverable error, byte for byte, and the call trace in
// the three forms the program writes it: the cancel message, the Quit output
// and the report, with the cut each of them makes.
#include "runtime/core/unrecoverable_report.h"

#include <gtest/gtest.h>

#include <string>

#include "base/fixed_text.h"
#include "runtime/core/call_trace.h"
#include "runtime/runtime.h"
#include "support/files.h"
#include "support/program_run.h"

namespace vorlix {
namespace {

// FixedText<16> holds 15 characters and the terminator. "line -42 007 " takes 13 of them, so a hex
// number added there keeps only its first two characters.
TEST(TextBuffer, CutsWhatDoesNotFitAndStaysTerminated) {
  FixedText<16> t;
  EXPECT_STREQ(t.data(), "");
  t.add("line ");
  t.addNumber(-42);
  t.add(" ");
  // The second argument is a minimum width filled with zeros, so 7 becomes 007.
  t.addNumber(7, 3);
  EXPECT_EQ(t.view(), "line -42 007");
  t.add(" ");
  t.addHex(0xbeef);  // only "0x" fits
  EXPECT_EQ(t.view(), "line -42 007 0x");
  EXPECT_EQ(t.data()[t.size()], '\0');
  // cut(4) shortens the text to its first four characters and terminates it again there.
  t.cut(4);
  EXPECT_STREQ(t.data(), "line");
  t.clear();
  // INT64_MIN has no positive counterpart, so its digits can't come from a plain negation. Its 20
  // characters are cut to the first 15 here.
  t.addNumber(INT64_MIN);
  EXPECT_EQ(t.view(), "-92233720368547");

  // The full number takes 20 characters and the blank one more, which leaves 10 of the 31 for the
  // hex number: "0x" and eight of its sixteen digits.
  FixedText<32> wide;
  wide.addNumber(INT64_MIN);
  wide.add(" ");
  wide.addHex(UINT64_MAX);
  EXPECT_EQ(wide.view(), "-9223372036854775808 0xffffffff");

  // A buffer of one byte has room for the terminator only, so any added text is dropped whole and
  // the size stays 0.
  char none[1];
  TextBuffer empty(none, 1);
  empty.add("x");
  EXPECT_EQ(empty.size(), 0u);
  EXPECT_EQ(none[0], '\0');
}

TEST(CallTrace, EachFormAndItsCut) {
  // At 200 characters the name is longer than both limits, 140 for the cancel form and 156 for the
  // report form.
  const std::string longName(200, 'N');
  struct Case {
    Frame frame;
    const TraceForm& form;
    std::string expected;
  };
  // The Quit form has no limit, leaves out the module and ends in two blanks. In the other two
  // forms an empty or null module drops the " in" part. The report's limit counts its prefix:
  // "Called from " takes 12 of the 156 characters, so 144 of the name remain.
  const Case cases[] = {
      {{"VORLIX", "vorlix", 25}, kCancelTrace, "VORLIX (25) in vorlix"},
      {{"VORLIX", "vorlix", 20, true}, kCancelTrace, "(b)VORLIX (20) in vorlix"},
      {{"__DBLOCATE", "", 0}, kCancelTrace, "__DBLOCATE (0)"},
      {{longName.c_str(), "vorlix", 3}, kCancelTrace, longName.substr(0, 140)},
      {{"VORLIX", "vorlix", 2}, kQuitTrace, "Called from VORLIX(2)  "},
      {{"VORLIX", "vorlix", 20, true}, kQuitTrace, "Called from (b)VORLIX(20)  "},
      {{longName.c_str(), "vorlix", 3}, kQuitTrace, "Called from " + longName + "(3)  "},
      {{"PROVOKE", "faulty", 7}, kReportTrace, "Called from PROVOKE(7) in faulty"},
      {{"TRIM", nullptr, 0}, kReportTrace, "Called from TRIM(0)"},
      {{longName.c_str(), "vorlix", 3}, kReportTrace, ("Called from " + longName).substr(0, 156)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(traceLine(c.frame, c.form), c.expected);
    // The longest line here is 219 characters with the "> " in front, so 400 leaves the form's own
    // limit as the only cut.
    FixedText<400> fixed;
    fixed.add("> ");
    traceLine(c.frame, c.form, fixed);
    EXPECT_EQ(fixed.view(), "> " + c.expected);  // the cut counts from the line's start
  }
}

// Joins the pieces in the order they arrive, so the tests compare the bytes and not how many
// writes delivered them.
struct StringChannel : ReportChannel {
  void write(std::string_view bytes) override { text.append(bytes); }
  std::string text;
};

TEST(UnrecoverableReport, ErrorChannelAndLogByteForByte) {
  const std::string dir = testing::makeScratchDir("report");
  const std::string log = dir + "/qx_out.log";
  // The log starts with a line of its own, which shows that the report is appended and doesn't
  // replace the file.
  testing::writeFile(log, "earlier\r\n");
  ProcStack procs;
  // Declared before the guards, so the pointer handed to the second frame stays valid for as long
  // as that guard lives.
  const std::string longName(170, 'L');
  // The frames are entered outermost first. The report lists them the other way round, with TRIM
  // on top.
  FrameGuard outer(procs, "VORLIX", "vorlix", 30);
  FrameGuard condition(procs, longName.c_str(), "vorlix", 20, true);
  FrameGuard op(procs, "TRIM");

  // The pattern stays empty, so the text comes from code 9012 itself, with a put between the
  // quotes.
  UnrecoverableError error;
  error.code = 9012;
  error.a = "CONVERT";
  ReportSource source;
  source.logName = log.c_str();
  source.programPath = "/opt/vorlix/vorlix";
  source.info = "nightly run";
  // A fixed time makes the whole log comparable. The one-digit month, hour, minute and second show
  // the zero padding.
  source.time.year = 2024;
  source.time.month = 2;
  source.time.day = 29;
  source.time.hour = 7;
  source.time.minute = 5;
  source.time.second = 9;
  source.stack = &procs;
  StringChannel channel;
  writeUnrecoverableReport(error, source, channel);

  // The long line is cut to 156 characters and still ends with its LF.
  const std::string trace = "Called from TRIM(0)\n" +
                            ("Called from (b)" + longName).substr(0, 156) + "\n" +
                            "Called from VORLIX(30) in vorlix\n";
  // The message ends in CR LF while the trace lines end in LF alone. Both outputs keep this
  // difference.
  const std::string message =
      "Unrecoverable error 9012: Can't locate the starting procedure: 'CONVERT'\r\n";
  EXPECT_EQ(channel.text, "\r\n" + message + trace);
  // The log wraps the same message and trace in a heading with program, time and info, and closes
  // with 72 dashes.
  EXPECT_EQ(testing::readFile(log),
            "earlier\r\n"
            "Application Internal Error - /opt/vorlix/vorlix\r\n"
            "Terminated at: 2024.02.29 07:05:09\r\n"
            "Info: nightly run\r\n" +
                message + trace + std::string(72, '-') + "\r\n");
}

TEST(UnrecoverableReport, PatternsAndNoLog) {
  struct Case {
    int code;
    std::string pattern, a, b, message;
  };
  // A known code brings its own text and an unknown one takes the pattern. In "%s and %s, %s%" the
  // third %s has no argument left and becomes empty, while the lone % at the end stays. Code 4242
  // has neither text nor pattern, so nothing follows its colon.
  const Case cases[] = {
      {9001, "", "", "", "Error recovery failure"},
      {6005, "", "SIGSEGV (invalid memory reference) code 1 at address 0x0", "",
       "Exception error: SIGSEGV (invalid memory reference) code 1 at address 0x0"},
      {10001, "Can't allocate console (output)", "", "", "Can't allocate console (output)"},
      {9999, "%s and %s, %s%", "one", "two", "one and two, %"},
      {4242, "", "", "", ""},
      // A message longer than any buffer of the report arrives whole.
      {9012, "", std::string(3000, 'P'), "",
       "Can't locate the starting procedure: '" + std::string(3000, 'P') + "'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    UnrecoverableError error;
    error.code = c.code;
    error.pattern = c.pattern;
    error.a = c.a;
    error.b = c.b;
    ReportSource source;  // no log, no procedures
    StringChannel channel;
    writeUnrecoverableReport(error, source, channel);
    // With no frames the output stops after the message line.
    EXPECT_EQ(channel.text,
              "\r\nUnrecoverable error " + std::to_string(c.code) + ": " + c.message + "\r\n");
  }
}

// Runtime::unrecoverable writes the same report through the console and
// ends the run; here the end is an exception.
class CapturingDriver : public TerminalDriver {
 public:
  const char* name() const override { return "CAPTURE"; }
  bool hasKeyboard() const override { return false; }
  void write(const char*, size_t) override {}
  // Only error output is kept. Ordinary console output is dropped by write, so it can't mix with
  // the report.
  void errorWrite(int, const char* p, size_t n) override { err->append(p, n); }
  int readKey(int) override { return 0; }
  // Shared, so the test can still read the text after the driver itself has been handed to the
  // runtime.
  std::shared_ptr<std::string> err = std::make_shared<std::string>();
};

// Thrown in place of ending the process. It carries the exit code to the test.
struct Ended {
  int code;
};

TEST(UnrecoverableReport, RuntimeReportsThroughTheConsoleAndEnds) {
  const std::string dir = testing::makeScratchDir("runtime-report");
  RuntimeEnvironment env;
  env.args = {"vorlix"};
  env.programPath = "/usr/bin/vorlix";
  auto driver = std::make_unique<CapturingDriver>();
  // Taken before the driver is moved away below, after which it can't be reached through this
  // variable.
  std::shared_ptr<std::string> err = driver->err;
  // A lambda that held the unique_ptr directly couldn't be copied, and the shared holder avoids
  // that. The factory can hand out the driver once, since a second call would find the holder
  // empty.
  auto holder = std::make_shared<std::unique_ptr<TerminalDriver>>(std::move(driver));
  env.driverFactory = [holder](const std::string&) { return std::move(*holder); };
  Runtime rt(std::move(env));
  // The throw leaves unrecoverable at the point where the program would end, and so keeps the test
  // process alive.
  rt.terminate = [](int code) { throw Ended{code}; };
  rt.settings.setText(kErrorLog, dir + "/run.log");
  const std::string longName(180, 'X');
  FrameGuard outer(rt.procs, "VORLIX", "vorlix", 12);
  FrameGuard op(rt.procs, longName.c_str());
  try {
    rt.unrecoverable(9003);
    FAIL() << "unrecoverable returned";
  } catch (const Ended& e) {
    EXPECT_EQ(e.code, 1);
  }
  const std::string tail = "Unrecoverable error 9003: Too many recursive error handler calls\r\n" +
                           ("Called from " + longName).substr(0, 156) + "\n" +
                           "Called from VORLIX(12) in vorlix\n";
  EXPECT_EQ(*err, "\r\n" + tail);
  const std::string log = testing::readFile(dir + "/run.log");
  const std::string head = "Application Internal Error - /usr/bin/vorlix\r\nTerminated at: ";
  // Must hold before the next check, which cuts the log at the length of this heading.
  ASSERT_EQ(log.rfind(head, 0), 0u) << log;
  // The time is the real one, so its 19 characters (as in "2024.02.29 07:05:09") are skipped. No
  // info was set, and the log then has no Info line.
  EXPECT_EQ(log.substr(head.size() + 19), "\r\n" + tail + std::string(72, '-') + "\r\n");
}

}  // namespace
}  // namespace vorlix

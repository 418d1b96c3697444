// The error handling of the run time in one process: the message line,
// launching and the handler's answers, the default handler's silent answers
// and dialog, the cancel key and keyboard polling, ALERT.
#include "runtime/runtime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>

#include "support/program_run.h"

namespace vorlix {
namespace {

// Keys from a script; console bytes collected.
class ScriptedDriver : public TerminalDriver {
 public:
  const char* name() const override { return "SCRIPT"; }
  bool hasKeyboard() const override { return true; }
  void write(const char* p, size_t n) override { out->append(p, n); }
  void errorWrite(int, const char* p, size_t n) override { err->append(p, n); }
  int readKey(int) override { return next(); }
  int pollKey() override { return next(); }
  // Reads and polls draw on the same queue, so a poll takes a key that a dialog would otherwise
  // get. An exhausted script gives 0, no key.
  int next() {
    if (keys->empty()) return 0;
    int k = keys->front();
    keys->pop_front();
    return k;
  }
  // The queue and both texts are shared, so the fixture can still script keys and read output
  // after the driver has moved into the Runtime.
  std::shared_ptr<std::deque<int>> keys = std::make_shared<std::deque<int>>();
  std::shared_ptr<std::string> out = std::make_shared<std::string>();
  std::shared_ptr<std::string> err = std::make_shared<std::string>();
};

// Thrown in place of ending the process; a type of its own keeps it apart from QuitRequest in
// EXPECT_THROW.
struct Unrecoverable {
  int code;
};

// A Runtime on a scripted terminal with DEFERROR as its handler. Tests fill keys before an error
// is launched, then compare out, the dialog text, and err, the error channel.
class RuntimeTest : public ::testing::Test {
 protected:
  RuntimeTest() {
    RuntimeEnvironment env;
    env.args = {"vorlix"};
    for (const std::string& a : args) env.args.push_back(a);
    auto driver = std::make_unique<ScriptedDriver>();
    keys = driver->keys;
    out = driver->out;
    err = driver->err;
    // A lambda that captured the unique_ptr itself could not be copied, so it sits behind a
    // shared_ptr. The driver can be handed out once; a second call would return null.
    auto holder = std::make_shared<std::unique_ptr<TerminalDriver>>(std::move(driver));
    env.driverFactory = [holder](const std::string&) { return std::move(*holder); };
    rt = std::make_unique<Runtime>(std::move(env));
    rt->handler = [this](ErrorRecord& r) { return DEFERROR(*rt, r); };
    // An unrecoverable error ends the process; here it ends the test case.
    rt->terminate = [](int) { throw Unrecoverable{0}; };
  }
  // Static, because the constructor has already read it by the time a test body runs.
  static inline std::vector<std::string> args;
  std::unique_ptr<Runtime> rt;
  std::shared_ptr<std::deque<int>> keys;
  std::shared_ptr<std::string> out, err;
};

TEST(ErrorMessage, Forms) {
  struct Case {
    int severity;
    std::string subSystem, description, filename, operation;
    int subCode;
    std::string expected;
  };
  // Severity 1 starts the line with Warning, 2 with Error. The file name wins over the operation,
  // as isi.txt does over SET, and either counts as absent when it holds only white space. An empty
  // description still leaves the colon before the operation.
  for (const Case& c : std::vector<Case>{
           {2, "DBFNTX", "Open error", "core.dbf", "", 1001,
            "Error DBFNTX/1001  Open error: core.dbf"},
           {2, "BASE", "Variable does not exist", "", "TI", 1003,
            "Error BASE/1003  Variable does not exist: TI"},
           {2, "BASE", "", "", "NR", 1003, "Error BASE/1003  : NR"},
           {2, "TERM", "Create error", "isi.txt", "SET", 2013,
            "Error TERM/2013  Create error: isi.txt"},
           {1, "BASE", "Argument error", "", "", 1100, "Warning BASE/1100  Argument error"},
           {2, "", "Argument error", " \t\r\n", " ", 7, "Error /7  Argument error"},
       }) {
    ErrorRecord r;
    r.severity = c.severity;
    r.subSystem = c.subSystem;
    r.description = c.description;
    r.filename = c.filename;
    r.operation = c.operation;
    r.subCode = c.subCode;
    EXPECT_EQ(ERRORMESSAGE(r), c.expected);
  }
}

TEST_F(RuntimeTest, AnswersFollowTheKeysAndTheFlags) {
  ErrorRecord r = fileError("DBFNTX", 21, 1001, "core.dbf", 2, true, true);
  // One key for each launch. The same record is launched twice, so tries goes from 0 to 2 and the
  // output holds both dialogs in a row.
  keys->assign({'r', 'd'});
  EXPECT_EQ(rt->launch(r), Answer::Retry);
  EXPECT_EQ(r.tries, 1);
  EXPECT_EQ(rt->launch(r), Answer::Default);
  EXPECT_EQ(r.tries, 2);
  EXPECT_EQ(rt->dosError, 2);
  EXPECT_EQ(*out,
            "Error DBFNTX/1001  Open error: core.dbf\r\n(DOS Error 2) (Quit, Retry, Default) r"
            "Error DBFNTX/1001  Open error: core.dbf\r\n(DOS Error 2) (Quit, Retry, Default) d");
}

TEST_F(RuntimeTest, QuitWritesTheTraceSetsTheExitCodeAndUnwinds) {
  // Puts a frame on the stack, so that the trace has a "Called from" line with its line number.
  FrameGuard outer(rt->procs, "VORLIX", "vorlix", 30);
  ErrorRecord r = runtimeError("BASE", 14, 1003, "TI");
  r.canRetry = true;
  keys->assign({27, 'x', 'q'});  // Esc shows the dialog again; x is ignored
  EXPECT_THROW(rt->launch(r), QuitRequest);
  EXPECT_EQ(rt->exitCode, 1);
  EXPECT_EQ(*err, "\r\nError BASE/1003  Variable does not exist: TI\r\nCalled from VORLIX(30)  ");
  // Only the accepted key is echoed: the first dialog, left with Esc, ends after the choices, and
  // x leaves no mark before q. Default is not offered because the record does not allow it.
  EXPECT_EQ(*out,
            "Error BASE/1003  Variable does not exist: TI (Quit, Retry) "
            "Error BASE/1003  Variable does not exist: TI (Quit, Retry) q");
}

TEST_F(RuntimeTest, SilentAnswers) {
  ErrorRecord zero = runtimeError("BASE", 5, 1340, "/");
  zero.canSubstitute = true;
  EXPECT_EQ(rt->launchSubstitute(zero), Value::number(int64_t{0}));

  ErrorRecord lock = runtimeError("DBFNTX", 41, 1038, "");
  lock.canRetry = true;
  // No key is scripted here, so the answer must come from the handler without asking.
  EXPECT_EQ(rt->launch(lock), Answer::Retry);

  ErrorRecord append = runtimeError("DBFNTX", 40, 1024, "");
  append.canDefault = true;
  EXPECT_EQ(rt->launch(append), Answer::Default);
  EXPECT_TRUE(rt->areas.netErr());
  // An empty output proves that none of the three errors above opened the dialog.
  EXPECT_EQ(*out, "");

  // A file in use is not answered silently: NETERR is set and the dialog asks.
  rt->areas.setNetErr(false);
  ErrorRecord inUse = fileError("DBFNTX", 21, 1001, "core.dbf", 32, true, true);
  keys->assign({'d'});
  EXPECT_EQ(rt->launch(inUse), Answer::Default);
  EXPECT_TRUE(rt->areas.netErr());
  EXPECT_NE(out->find("(DOS Error 32) (Quit, Retry, Default) d"), std::string::npos);
}

TEST_F(RuntimeTest, HandlerResultsTheFlagsDoNotAllowAreUnrecoverable) {
  // Keeps whatever these failures log inside a scratch directory.
  rt->settings.setText(kErrorLog, testing::makeScratchDir("log") + "/qx_out.log");
  struct Case {
    Value result;
    bool canRetry, canDefault, canSubstitute;
  };
  // True needs canRetry, false needs canDefault, and a number fits neither answer. In the last
  // case a retry is allowed, yet the result is refused because canSubstitute is set as well.
  for (const Case& c : {Case{Value::boolean(true), false, true, false},
                        Case{Value::boolean(false), true, false, false},
                        Case{Value::number(int64_t{1}), true, true, false},
                        Case{Value::boolean(true), true, true, true}}) {
    rt->handler = [&](ErrorRecord&) { return c.result; };
    ErrorRecord r = runtimeError("BASE", 1, 1100, "TRIM");
    r.canRetry = c.canRetry;
    r.canDefault = c.canDefault;
    r.canSubstitute = c.canSubstitute;
    // Unrecoverable comes from the fixture's terminate, so the run time really went down the path
    // that ends the process.
    EXPECT_THROW(rt->launch(r), Unrecoverable);
    EXPECT_NE(err->find("Unrecoverable error 9001: Error recovery failure"), std::string::npos);
    // Without this the next case would find the message of the one before.
    err->clear();
  }
}

TEST_F(RuntimeTest, CancelKeyAtAPoll) {
  FrameGuard outer(rt->procs, "VORLIX", "vorlix", 25);
  keys->assign({key::kAltC});
  // A value other than 0 and 1 shows that cancelling keeps the exit code, whereas the Quit answer
  // sets it to 1.
  rt->exitCode = 3;
  EXPECT_THROW(rt->pollKeyboard(), QuitRequest);
  EXPECT_EQ(*err, "\r\nCancelled at: VORLIX (25) in vorlix\r\n");
  EXPECT_EQ(rt->exitCode, 3);
  EXPECT_FALSE(rt->exitProceduresPending);
}

TEST_F(RuntimeTest, CancelTraceNamesTheConditionAndTheSearch) {
  FrameGuard outer(rt->procs, "VORLIX", "vorlix", 20);
  // Given no source name or line, this frame is traced as "__DBLOCATE (0)" with no "in" part.
  FrameGuard search(rt->procs, "__DBLOCATE");
  // The final true marks the frame as a condition, which the trace shows as "(b)". The trace runs
  // from the innermost frame outwards, so this one comes first.
  FrameGuard condition(rt->procs, "VORLIX", "vorlix", 20, true);
  // Cancels without any key: the script is empty here.
  gBreakPending = 1;
  EXPECT_THROW(rt->pollKeyboard(), QuitRequest);
  EXPECT_EQ(
      *err,
      "\r\nCancelled at: (b)VORLIX (20) in vorlix\r\n__DBLOCATE (0)\r\nVORLIX (20) in vorlix\r\n");
}

TEST_F(RuntimeTest, PollingWithoutCancelOrTypeahead) {
  // CANCEL false: Alt+C and the break event go into the keyboard buffer.
  rt->settings.setLogical(kCancel, false);
  keys->assign({key::kAltC, 'a'});
  // One poll takes one key, so two calls are needed to buffer both.
  rt->pollKeyboard();
  rt->pollKeyboard();
  EXPECT_EQ(rt->console->bufferedKeys(), 2u);
  // DEBUG true swallows Alt+D.
  rt->settings.setLogical(kDebug, true);
  keys->assign({key::kAltD});
  rt->pollKeyboard();
  // Still the two keys from before: Alt+D was read but not stored.
  EXPECT_EQ(rt->console->bufferedKeys(), 2u);
  // TYPEAHEAD 0: no polling at all, the key stays pending.
  rt->settings.setLogical(kCancel, true);
  rt->settings.setNumber(kTypeahead, 0);
  keys->assign({key::kAltC});
  EXPECT_NO_THROW(rt->pollKeyboard());
  EXPECT_EQ(keys->size(), 1u);
}

TEST_F(RuntimeTest, PollComesAtTheFirstStepAndThenEvery65536) {
  int polls = 0;
  rt->procs.setPollHook([&] { ++polls; });
  rt->procs.step();
  EXPECT_EQ(polls, 1);
  // Steps 2 to 65536 pass without a poll; the next one, step 65537, polls again.
  for (int i = 0; i < 65535; ++i) rt->procs.step();
  EXPECT_EQ(polls, 1);
  rt->procs.step();
  EXPECT_EQ(polls, 2);
}

// Lists the frames from the outermost inwards, each as its display name and line, such as
// "VORLIX(22) ".
std::string names(const ProcStack& procs) {
  std::string s;
  for (const Frame& f : procs.frames())
    s += ProcStack::displayName(f) + "(" + std::to_string(f.line) + ") ";
  return s;
}

// The stack where an exception was thrown stays readable once the frames it
// passed through are gone, and only until the run goes on.
TEST(ProcStackUnwinding, KeepsTheStackWhereTheExceptionBegan) {
  ProcStack procs;
  // The throw runs the three guards' destructors, which empties the stack before the caller can
  // look at it.
  auto fail = [&] {
    FrameGuard outer(procs, "VORLIX", "vorlix", 22);
    FrameGuard search(procs, "__DBLOCATE");
    FrameGuard condition(procs, "VORLIX", "vorlix", 20, true);
    throw std::bad_alloc();
  };
  EXPECT_THROW(fail(), std::bad_alloc);
  EXPECT_TRUE(procs.empty());
  // Puts the saved copy back as the current frames, including those already popped.
  procs.restoreUnwound();
  EXPECT_EQ(names(procs), "VORLIX(22) __DBLOCATE(0) (b)VORLIX(20) ");

  // Caught inside the procedure, which goes on: the copy is dropped as soon
  // as a frame is pushed or left normally.
  ProcStack again;
  {
    FrameGuard outer(again, "VORLIX", "vorlix", 30);
    try {
      FrameGuard op(again, "TRIM");
      throw std::bad_alloc();
    } catch (const std::bad_alloc&) {
    }
    // The TRIM frame above was left by an exception, so a copy exists at this point; pushing this
    // frame drops it, and the restore below brings nothing back.
    FrameGuard next(again, "QOUT");
  }
  again.restoreUnwound();
  EXPECT_TRUE(again.empty());
}

TEST_F(RuntimeTest, AlertChoicesAndColours) {
  struct Seen {
    std::string message;
    std::vector<std::string> choices;
    int normal = 0, highlight = 0;
  } seen;
  // Takes the place of the drawn box: it records what ALERT passes on and answers with choice 2.
  rt->console->boxAlert = [&](Console&, const std::string& m, const std::vector<std::string>& c,
                              int n, int h, double) {
    seen = {m, c, n, h};
    return 2;
  };
  // The semicolon becomes a line break. The number and the blank string are dropped from the
  // choices, so answer 2 means "No", which stood fourth in the list given.
  Value r = ALERT(*rt, Value::string("one;two"),
                  Value::list({Value::string("Yes"), Value::number(int64_t{1}), Value::string("  "),
                               Value::string("No")}),
                  Value::string("W+/G"));
  EXPECT_EQ(r, Value::number(int64_t{2}));
  EXPECT_EQ(seen.message, "one\ntwo");
  EXPECT_EQ(seen.choices, (std::vector<std::string>{"Yes", "No"}));
  // Background in the high digit, foreground in the low one: G is 2 and W+ is 7 plus 8 for
  // brightness, giving 0x2F.
  EXPECT_EQ(seen.normal, 0x2F);
  EXPECT_EQ(seen.highlight, 0x72);  // "G/W": the colour pair turned round, brightness dropped

  // With no usable choice the box gets a single "Ok", and without a colour argument the default
  // pair.
  ALERT(*rt, Value::string("m"), Value::list({}));
  EXPECT_EQ(seen.choices, (std::vector<std::string>{"Ok"}));
  EXPECT_EQ(seen.normal, 0x4F);
  EXPECT_EQ(seen.highlight, 0x1F);
  EXPECT_TRUE(ALERT(*rt, Value::number(int64_t{5})).isNone());
}

TEST_F(RuntimeTest, ErrorLevel) {
  // Returns the level from before the call and then sets the new one; without an argument it only
  // reads.
  EXPECT_EQ(rt->ERRORLEVEL(Value::number(int64_t{3})), 0);
  EXPECT_EQ(rt->ERRORLEVEL(), 3);
  // A double sets its integer part; one beyond the range of int sets what the
  // integer of the same value sets (no undefined conversion: the sanitizers
  // see this), and one that is no finite number changes nothing.
  rt->ERRORLEVEL(Value::number(-2.9, 1));
  EXPECT_EQ(rt->ERRORLEVEL(), -2);
  rt->ERRORLEVEL(Value::number(int64_t{10000000000}));
  // Kept as the reference for the double of the same value, so the test does not spell out how the
  // integer narrows to int.
  const int wrapped = rt->ERRORLEVEL();
  rt->ERRORLEVEL(Value::number(1e10, 0));
  EXPECT_EQ(rt->ERRORLEVEL(), wrapped);
  rt->ERRORLEVEL(Value::number(1e300, 0));
  // 1e300 is first limited to the largest 64-bit integer; narrowing that keeps its low 32 bits,
  // all ones, which is -1.
  EXPECT_EQ(rt->ERRORLEVEL(), static_cast<int>(INT64_MAX));
  rt->ERRORLEVEL(Value::number(std::nan(""), 0));
  EXPECT_EQ(rt->ERRORLEVEL(), static_cast<int>(INT64_MAX));
}

}  // namespace
}  // namespace vorlix

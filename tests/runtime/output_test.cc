// How lines reach their destinations: a QOUT line is one write of CR LF and
// its text to the console and one to the alternate file, which holds every
// line as soon as QOUT returns; the stream console gathers its bytes into a
// pipe or file and sends them before an error, before a key is read, at a
// keyboard poll and at the end, while on a terminal every write goes out at
// once.
#include "runtime/output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "runtime/console/console.h"
#include "runtime/console/stream_driver.h"
#include "runtime/runtime.h"
#include "support/fake_file_system.h"
#include "support/fake_launcher.h"
#include "support/files.h"
#include "support/program_run.h"

namespace vorlix {
namespace {

// Records every write as one piece.
class RecordingDriver : public TerminalDriver {
 public:
  const char* name() const override { return "RECORDING"; }
  bool hasKeyboard() const override { return false; }
  void write(const char* p, size_t n) override { writes.emplace_back(p, n); }
  int readKey(int) override { return 0; }
  std::vector<std::string> writes;
};

TEST(Output, ALineIsOneWriteToEachDestination) {
  Settings settings;
  auto driver = std::make_unique<RecordingDriver>();
  RecordingDriver* screen = driver.get();
  Console console(std::move(driver));
  testing::FakeFileSystem fs;  // in memory; it keeps every write as a piece
  testing::FakeLauncher errors;
  OutputChannel out(settings, console, fs, errors);
  out.setAltFile("isi.txt", false);
  settings.setLogical(kAlternate, true);

  out.QOUT(Value::string("PT J"));
  out.QOUT(ValueList{});
  out.QOUT(
      ValueList{Value::string("AU Smith, J"), Value::string(""), Value::number(int64_t{7}, 3)});
  const std::vector<std::string> lines{"\r\nPT J", "\r\n", "\r\nAU Smith, J    7"};
  EXPECT_EQ(fs.activity("isi.txt").writes, lines);
  EXPECT_EQ(screen->writes, lines);

  // QQOUT has no line of its own: each value is its own write, an empty one none.
  fs.forgetActivity();
  out.QQOUT(ValueList{Value::string("a"), Value::string(""), Value::string("b")});
  EXPECT_EQ(fs.activity("isi.txt").writes, (std::vector<std::string>{"a", " ", " ", "b"}));

  // Closing appends the end byte.
  fs.forgetActivity();
  out.setAltFile("", false);
  EXPECT_EQ(fs.activity("isi.txt").writes, std::vector<std::string>{"\x1A"});
}

// Whatever the reading end of `fd` holds right now.
std::string available(int fd) {
  std::string got;
  char buf[65536];
  for (;;) {
    struct pollfd p = {fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return got;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return got;
    got.append(buf, static_cast<size_t>(n));
  }
}

struct Pipe {
  Pipe() {
    EXPECT_EQ(pipe(fd), 0);
    fcntl(fd[0], F_SETFL, O_NONBLOCK);
  }
  ~Pipe() {
    close(fd[0]);
    close(fd[1]);
  }
  int fd[2];
};

TEST(StreamConsole, IntoAPipeTheBytesWaitForTheNextPointThatNeedsThem) {
  struct Case {
    const char* point;
    void (*reach)(Console&, int errFd);
  };
  const Case cases[] = {
      {"the error channel", [](Console& c, int) { c.errorWrite("Error BASE/1003"); }},
      {"a key read", [](Console& c, int) { c.keyWait(0); }},
      {"a keyboard poll", [](Console& c, int) { c.pollKey(); }},
      {"a flush", [](Console& c, int) { c.flush(); }},
      {"the release", [](Console& c, int) { c.release(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.point);
    Pipe in, out, err;
    Console console(makeStreamDriver(in.fd[0], out.fd[1]), err.fd[1]);
    console.write("\r\nPT J");
    console.write("\r\nAU Smith, J");
    EXPECT_EQ(available(out.fd[0]), "");
    c.reach(console, err.fd[1]);
    EXPECT_EQ(available(out.fd[0]), "\r\nPT J\r\nAU Smith, J");
  }
  // Ending the driver sends what it holds, and a long stream goes out in
  // pieces without waiting for any of those points.
  Pipe in, out;
  {
    Console console(makeStreamDriver(in.fd[0], out.fd[1]));
    console.write("\r\nER ");
  }
  EXPECT_EQ(available(out.fd[0]), "\r\nER ");
  // Room for a whole piece, so that the writer never waits for this reader.
  ASSERT_GE(fcntl(out.fd[1], F_SETPIPE_SZ, 1 << 20), 1 << 17);
  Console console(makeStreamDriver(in.fd[0], out.fd[1]));
  std::string line = "\r\n" + std::string(1000, 'x');
  std::string sent;
  for (int i = 0; i < 200; ++i) {
    console.write(line);
    sent += line;
    std::string got = available(out.fd[0]);
    if (!got.empty()) {
      EXPECT_EQ(got, sent.substr(0, got.size()));
    }
    sent.erase(0, got.size());
  }
  EXPECT_LT(sent.size(), 200 * line.size());
}

TEST(StreamConsole, ThePollOfTheProcedureSendsTheConsoleAlsoWithoutTypeahead) {
  for (int64_t typeahead : {50, 0}) {
    SCOPED_TRACE("TYPEAHEAD " + std::to_string(typeahead));
    Pipe in, out;
    RuntimeEnvironment env;
    env.args = {"vorlix"};
    env.getenv = [](const char*) -> const char* { return nullptr; };
    env.driverFactory = [&](const std::string&) { return makeStreamDriver(in.fd[0], out.fd[1]); };
    Runtime rt(std::move(env));
    rt.settings.setNumber(kTypeahead, typeahead);
    rt.console->write("\r\nPT J");
    EXPECT_EQ(available(out.fd[0]), "");
    rt.procs.resetPoll();
    rt.procs.step();  // the poll is due at this step
    EXPECT_EQ(available(out.fd[0]), "\r\nPT J");
  }
}

TEST(StreamConsole, OnATerminalEveryWriteGoesOutAtOnce) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  int terminal = ::open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  struct termios raw;
  tcgetattr(terminal, &raw);
  cfmakeraw(&raw);
  tcsetattr(terminal, TCSANOW, &raw);
  fcntl(master, F_SETFL, O_NONBLOCK);
  {
    Pipe in;
    Console console(makeStreamDriver(in.fd[0], terminal));
    for (const char* line : {"\r\nPT J", "\r\nAU Smith, J"}) {
      console.write(line);
      std::string got;
      for (int tries = 0; tries < 100 && got.size() < strlen(line); ++tries) {
        struct pollfd p = {master, POLLIN, 0};
        ::poll(&p, 1, 10);
        got += available(master);
      }
      EXPECT_EQ(got, line);
    }
  }
  close(terminal);
  close(master);
}

// A pseudo-terminal whose screen side the test reads.
struct Pty {
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    EXPECT_EQ(grantpt(master), 0);
    EXPECT_EQ(unlockpt(master), 0);
    terminal = ::open(ptsname(master), O_RDWR | O_NOCTTY);
    EXPECT_GE(terminal, 0);
    struct termios raw;
    tcgetattr(terminal, &raw);
    cfmakeraw(&raw);
    tcsetattr(terminal, TCSANOW, &raw);
    fcntl(master, F_SETFL, O_NONBLOCK);
  }
  ~Pty() {
    close(terminal);
    close(master);
  }
  // What the terminal was sent, waiting up to a second for `size` bytes.
  std::string shown(size_t size) {
    std::string got;
    for (int tries = 0; tries < 100 && got.size() < size; ++tries) {
      struct pollfd p = {master, POLLIN, 0};
      ::poll(&p, 1, 10);
      got += available(master);
    }
    return got;
  }
  int master = -1, terminal = -1;
};

TEST(StreamConsole, OnATerminalBytesShowThroughTheCodePage) {
  Pty pty;
  Pipe in;
  Console console(makeStreamDriver(in.fd[0], pty.terminal));
  console.write(std::string("\r\n\xc9\xcd\x01\t\x00x", 8));
  EXPECT_EQ(pty.shown(16), "\r\n╔═☺○ x");
}

// Keys typed at a terminal while the console output goes into a file: the
// question is shown on that terminal too, and only there besides the file.
// With the console output on no terminal (a file, a pipe to another
// program), the question and its answer show on the terminal of the process
// too; the answer comes from standard input, one key at the terminal.
TEST(StreamConsole, TheQuestionIsShownAtTheTerminalTheKeysComeFrom) {
  std::string dir = testing::makeScratchDir("prompt");
  std::string log = dir + "/log";
  struct Case {
    const char* name;
    bool errorIsTheTerminal;
    bool outputIsAPipe;
    std::string shown;  // on the terminal
  } cases[] = {
      {"standard error is that terminal", true, false, "Open error\r\n (Quit, Retry) r"},
      {"the terminal opened for it", false, false, "Open error\r\n (Quit, Retry) r"},
      {"the output a pipe", true, true, "Open error\r\n (Quit, Retry) r"},
      {"the output a pipe, the terminal opened", false, true, "Open error\r\n (Quit, Retry) r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pty pty;
    Pipe pipeOut, err;
    int file = ::open(log.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(file, 0);
    int out = c.outputIsAPipe ? pipeOut.fd[1] : file;
    {
      Console console(
          makeStreamDriver(pty.terminal, out, c.errorIsTheTerminal ? pty.terminal : err.fd[1]),
          err.fd[1]);
      ASSERT_EQ(write(pty.master, "r", 1), 1);
      EXPECT_EQ(console.alert("Open error\n", {"Quit", "Retry"}, 0, 0, 0), 2);
    }
    EXPECT_EQ(pty.shown(c.shown.size()), c.shown);
    std::string stream = "Open error\r\n (Quit, Retry) r";
    EXPECT_EQ(c.outputIsAPipe ? available(pipeOut.fd[0]) : testing::readFile(log), stream);
    EXPECT_EQ(available(err.fd[0]), "");
    close(file);
  }
  std::filesystem::remove_all(dir);
}

TEST(StreamConsole, KeysThePollsTookInAnswerTheDialogFirst) {
  Pipe in, out;
  ASSERT_EQ(write(in.fd[1], "q", 1), 1);
  Console console(makeStreamDriver(in.fd[0], out.fd[1]));
  console.bufferKey('x');  // no choice: passed over
  console.bufferKey('d');
  EXPECT_EQ(console.alert("Open error", {"Quit", "Retry", "Default"}, 0, 0, 0), 3);
  EXPECT_EQ(console.bufferedKeys(), 0u);
  EXPECT_EQ(console.keyWait(0), 'q');  // standard input is read after them
}

// Device names in any case of the 26 letters are kept (upper-cased), with
// no extension and no DEFAULT directory; any other name gets both.
TEST(OutputFileName, DevicesInAnyCaseAndOtherNames) {
  Settings settings;
  settings.setText(kDefault, std::string("out"));
  const std::pair<std::string, std::string> cases[] = {
      {"prn", "PRN"},
      {"Con", "CON"},
      {"lpt1", "LPT1"},
      {"LpT3", "LPT3"},
      {"com9", "COM9"},
      {"lpt4", "out\\lpt4.txt"},
      {"com0", "out\\com0.txt"},
      {"prn1", "out\\prn1.txt"},
      {"pr\xCE", "out\\pr\xCE.txt"},
      {"isi.txt", "out\\isi.txt"},
      {"sub\\isi", "sub\\isi.txt"},
  };
  for (const auto& [name, full] : cases) EXPECT_EQ(outputFileName(name, ".txt", settings), full);
}

}  // namespace
}  // namespace vorlix

// The program on a real terminal: runs under tmux at 80 x 25, reads the
// screen back with capture-pane and presses keys with send-keys. Skipped when
// tmux is not installed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/codepage.h"
#include "support/dbf_writer.h"
#include "support/fd_check.h"
#include "support/memo_writer.h"
#include "support/program_run.h"

#ifndef VORLIX_BINARY
#define VORLIX_BINARY "vorlix"
#endif

namespace vorlix {
namespace {

using testing::copySample;
using testing::FileSnapshot;
using testing::inputProblems;
using testing::makeScratchDir;
using testing::readFile;
using testing::snapshotInputs;
using testing::sourcePath;
using testing::writeFile;

// Runs a program with arguments (no shell); returns its standard output.
std::string run(const std::vector<std::string>& argv, int* status = nullptr) {
  int out[2];
  if (pipe(out) != 0) return "";
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 2);
    close(out[0]);
    close(out[1]);
    unsetenv("TMUX");
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char buf[4096];
  ssize_t got;
  while ((got = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(got));
  close(out[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  if (status) *status = st;
  return text;
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start));
  if (start < text.size()) lines.push_back(text.substr(start));
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// One cell of a captured row: its character as UTF-8 and its background.
struct ShownCell {
  std::string ch;
  int bg = 49;  // the SGR number; 49 the default
};

// A row captured with escapes (capture-pane -e) as cells.
std::vector<ShownCell> cellsOf(const std::string& row) {
  std::vector<ShownCell> cells;
  int bg = 49;
  for (size_t i = 0; i < row.size();) {
    if (row[i] == '\x1b' && i + 1 < row.size() && row[i + 1] == '[') {
      size_t end = row.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", i + 2);
      if (end == std::string::npos) break;
      if (row[end] == 'm') {
        std::vector<int> params;
        std::string p = row.substr(i + 2, end - i - 2);
        size_t s = 0;
        do {
          size_t semi = p.find(';', s);
          params.push_back(atoi(p.substr(s, semi == std::string::npos ? semi : semi - s).c_str()));
          s = semi == std::string::npos ? semi : semi + 1;
        } while (s != std::string::npos);
        for (size_t k = 0; k < params.size(); ++k) {
          int v = params[k];
          if (v == 38 || v == 48) {  // extended colours: skip their arguments
            if (k + 1 < params.size()) k += params[k + 1] == 5 ? 2 : 4;
            continue;
          }
          if (v == 0 || v == 49) bg = 49;
          if ((v >= 40 && v <= 47) || (v >= 100 && v <= 107)) bg = v;
        }
      }
      i = end + 1;
      continue;
    }
    size_t len = 1;
    unsigned char b = static_cast<unsigned char>(row[i]);
    if (b >= 0xF0)
      len = 4;
    else if (b >= 0xE0)
      len = 3;
    else if (b >= 0xC0)
      len = 2;
    cells.push_back(ShownCell{row.substr(i, len), bg});
    i += len;
  }
  return cells;
}

// Cells [col, col + len) of a row as text.
std::string textAt(const std::vector<ShownCell>& cells, int col, int len) {
  std::string out;
  for (int c = col; c < col + len; ++c)
    out += c < static_cast<int>(cells.size()) ? cells[static_cast<size_t>(c)].ch : " ";
  return out;
}

// Matches rows[from, to) against `console` in order, from console[at] on:
// every row must be a later row of the console than the one before it (the
// screen is brought up to date a frame at a time, so the rows scrolled
// through between two updates never reach the terminal). Returns the first
// row out of place, or -1; `at` ends past the last row matched.
long firstOutOfOrder(const std::vector<std::string>& rows, size_t from, size_t to,
                     const std::vector<std::string>& console, size_t& at) {
  for (size_t i = from; i < to; ++i) {
    while (at < console.size() && console[at] != rows[i]) ++at;
    if (at == console.size()) return static_cast<long>(i);
    ++at;
  }
  return -1;
}

class Tmux {
 public:
  static bool available() {
    int status = 0;
    run({"tmux", "-V"}, &status);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  // A server of its own, with its socket in the scratch directory.
  Tmux(const std::string& dir, const std::string& command, int historyLimit = 10000)
      : socket_(dir + "/tmux.sock") {
    std::string config = dir + "/tmux.conf";
    writeFile(config, "set -g history-limit " + std::to_string(historyLimit) + "\n");
    run({"tmux", "-S", socket_, "-f", config, "new-session", "-d", "-x", "80", "-y", "25", "-s",
         "main", command});
  }
  ~Tmux() {
    run({"tmux", "-S", socket_, "kill-server"});
    unlink(socket_.c_str());
  }

  // The visible rows; with escapes for colours when asked.
  std::vector<std::string> screen(bool escapes = false) {
    std::vector<std::string> args = {"tmux", "-S", socket_, "capture-pane", "-p", "-t", "main"};
    if (escapes) args.push_back("-e");
    std::string text = run(args);
    std::vector<std::string> rows;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
      rows.push_back(text.substr(start, nl - start));
    rows.resize(25);
    return rows;
  }
  // The scrollback and the screen, trailing empty rows dropped.
  std::vector<std::string> history() {
    return splitLines(
        run({"tmux", "-S", socket_, "capture-pane", "-p", "-t", "main", "-S", "-", "-E", "-"}));
  }
  std::string display(const std::string& format) {
    std::string s = run({"tmux", "-S", socket_, "display-message", "-p", "-t", "main", format});
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  void keys(const std::string& k) { run({"tmux", "-S", socket_, "send-keys", "-t", "main", k}); }
  // Types a line at the shell in the pane.
  void typeLine(const std::string& text) {
    run({"tmux", "-S", socket_, "send-keys", "-t", "main", "-l", text});
    keys("Enter");
  }
  // Everything the pane's programs write from now on goes into `path` as well.
  void record(const std::string& path) {
    run({"tmux", "-S", socket_, "pipe-pane", "-t", "main", "cat > '" + path + "'"});
  }

  bool waitFor(const std::function<bool()>& done, int timeoutMs = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
  }
  bool waitForText(const std::string& text) {
    return waitFor([&] {
      for (const std::string& row : screen())
        if (row.find(text) != std::string::npos) return true;
      return false;
    });
  }
  // The row that holds `text`, -1 for none.
  int rowOf(const std::string& text) {
    std::vector<std::string> rows = screen();
    for (size_t r = 0; r < rows.size(); ++r)
      if (rows[r].find(text) != std::string::npos) return static_cast<int>(r);
    return -1;
  }

 private:
  std::string socket_;
};

// The dialog of the missing core table on 25 x 80: box rows 9 to 14,
// columns 18 to 60, the choices' texts at 27, 35 and 44.
constexpr int kChoiceTextCols[] = {27, 35, 44};

class TerminalRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Tmux::available()) GTEST_SKIP() << "tmux is not installed";
    dir = makeScratchDir("terminal");
    copySample(dir);
  }
  void TearDown() override {
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
  // The pane's command: fills the screen with numbered lines, runs vorlix
  // (its pid in vorlix.pid), then tells how it ended and whether the
  // terminal's modes came back, and stays.
  std::string command() const {
    return "cd '" + dir + "' && unset MORVANE TESSKIN QX_GT; trap : INT; " +
           "for i in $(seq 1 30); do echo \"before $i\"; done; A=$(stty -g); " +
           "sh -c 'echo $$ > vorlix.pid; exec " VORLIX_BINARY "'; E=$?; B=$(stty -g); " +
           "[ \"$A\" = \"$B\" ] && M=same || M=changed; echo \"EXIT=$E MODES=$M\"; exec sleep 600";
  }
  // The same with the program in another shape: what feeds it (a pipe into
  // it), what it runs under (an environment) and a redirection after it.
  // `gated` waits for the file "go" before it starts, so that the test can
  // act at the terminal first. No core files are left by signals.
  struct Shape {
    std::string before, env, after;
    bool gated = false;
  };
  std::string command(const Shape& shape) const {
    return "cd '" + dir + "' && unset MORVANE TESSKIN QX_GT; ulimit -c 0; trap : INT; " +
           "for i in $(seq 1 30); do echo \"before $i\"; done; A=$(stty -g); " +
           (shape.gated ? "while [ ! -e go ]; do sleep 0.02; done; " : "") + shape.before +
           " sh -c 'echo $$ > vorlix.pid; exec " + shape.env + " " VORLIX_BINARY "' " +
           shape.after + "; E=$?; B=$(stty -g); " +
           "[ \"$A\" = \"$B\" ] && M=same || M=changed; echo \"EXIT=$E MODES=$M\"; exec sleep 600";
  }
  void go() const { writeFile(dir + "/go", ""); }
  pid_t programPid() const {
    pid_t pid = 0;
    for (int i = 0; i < 500 && pid <= 0; ++i) {
      pid = atoi(readFile(dir + "/vorlix.pid").c_str());
      if (pid <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pid;
  }

  // The choice shown highlighted (blue background), -1 for none.
  static int highlighted(Tmux& t) {
    std::vector<ShownCell> row = cellsOf(t.screen(true)[13]);
    int found = -1;
    for (int j = 0; j < 3; ++j) {
      size_t c = static_cast<size_t>(kChoiceTextCols[j]);
      if (c < row.size() && row[c].bg == 44) found = j;
    }
    return found;
  }

  // Every row above `row` is one of the numbered lines, in order, ending
  // with `last`: what was on the screen before the run, scrolled.
  static void expectNumberedLinesAbove(Tmux& t, int row, int last) {
    std::vector<std::string> rows = t.screen();
    for (int r = row - 1, n = last; r >= 0; --r, --n)
      EXPECT_EQ(rows[static_cast<size_t>(r)], "before " + std::to_string(n)) << "row " << r;
  }

  static void expectModesGivenBack(Tmux& t) {
    EXPECT_EQ(t.display("#{alternate_on} #{mouse_any_flag} #{cursor_flag}"), "0 0 1");
  }

  std::string dir;
};

TEST_F(TerminalRun, DialogBoxKeysAndTheScreenUnderIt) {
  unlink((dir + "/core.dbf").c_str());
  Tmux t(dir, command());
  ASSERT_TRUE(t.waitForText("Open error: core.dbf"));
  std::vector<ShownCell> top = cellsOf(t.screen(true)[9]);
  std::vector<std::string> rows = t.screen();
  EXPECT_EQ(textAt(top, 18, 1), "┌");
  EXPECT_EQ(textAt(top, 60, 1), "┐");
  EXPECT_EQ(textAt(cellsOf(rows[14]), 18, 43).substr(0, 3), "└");
  EXPECT_EQ(textAt(cellsOf(rows[14]), 60, 1), "┘");
  EXPECT_EQ(textAt(cellsOf(rows[10]), 20, 39), "Error DBFNTX/1001  Open error: core.dbf");
  EXPECT_EQ(textAt(cellsOf(rows[11]), 33, 13), "(DOS Error 2)");
  EXPECT_EQ(textAt(cellsOf(rows[13]), 26, 26), " Quit    Retry    Default ");
  EXPECT_EQ(highlighted(t), 0);
  EXPECT_EQ(t.display("#{mouse_any_flag}"), "1");  // only while the dialog waits

  struct Step {
    const char* key;
    int highlighted;  // afterwards
  } steps[] = {
      {"Right", 1}, {"Left", 0},
      {"Tab", 1},   {"Enter", 0},   // Retry: still missing, the dialog again
      {"Right", 1}, {"Escape", 0},  // Esc: the dialog again
  };
  for (const Step& s : steps) {
    t.keys(s.key);
    EXPECT_TRUE(t.waitFor([&] { return highlighted(t) == s.highlighted; })) << s.key;
  }
  t.keys("d");  // Default: the run goes on without the table and ends
  ASSERT_TRUE(t.waitForText("EXIT=0 MODES=same"));
  expectNumberedLinesAbove(t, t.rowOf("EXIT=0"), 30);
  expectModesGivenBack(t);
}

TEST_F(TerminalRun, QuitWritesTheMessageUnderWhatWasThere) {
  unlink((dir + "/core.dbf").c_str());
  Tmux t(dir, command());
  ASSERT_TRUE(t.waitForText("Open error: core.dbf"));
  t.keys("Enter");
  ASSERT_TRUE(t.waitForText("EXIT=1 MODES=same"));
  int error = t.rowOf("Error DBFNTX/1001  Open error: core.dbf (DOS Error 2)");
  ASSERT_GT(error, 1);
  std::vector<std::string> rows = t.screen();
  EXPECT_EQ(rows[static_cast<size_t>(error) - 1], "");  // the row the cursor started on
  EXPECT_EQ(rows[static_cast<size_t>(error) + 1], "Called from DBUSEAREA(0)");
  EXPECT_EQ(rows[static_cast<size_t>(error) + 2], "Called from VORLIX(2)");
  EXPECT_EQ(rows[static_cast<size_t>(error) + 3], "EXIT=1 MODES=same");  // on a line of its own
  expectNumberedLinesAbove(t, error - 1, 30);
  expectModesGivenBack(t);
}

TEST_F(TerminalRun, SignalWhileTheDialogWaitsGivesTheTerminalBack) {
  unlink((dir + "/core.dbf").c_str());
  Tmux t(dir, command());
  ASSERT_TRUE(t.waitForText("Open error: core.dbf"));
  EXPECT_EQ(t.display("#{alternate_on} #{mouse_any_flag} #{cursor_flag}"), "1 1 0");
  pid_t pid = atoi(readFile(dir + "/vorlix.pid").c_str());
  ASSERT_GT(pid, 0);
  kill(pid, SIGTERM);
  ASSERT_TRUE(t.waitForText("EXIT=143 MODES=same"));
  // The shell may have reported the signal on a line of its own.
  expectNumberedLinesAbove(t, t.rowOf("before 30") + 1, 30);
  expectModesGivenBack(t);
}

TEST_F(TerminalRun, CtrlCInTheDialogCancels) {
  unlink((dir + "/core.dbf").c_str());
  Tmux t(dir, command());
  ASSERT_TRUE(t.waitForText("Open error: core.dbf"));
  t.keys("C-c");
  ASSERT_TRUE(t.waitForText("EXIT=0 MODES=same"));
  EXPECT_GE(t.rowOf("Cancelled at: "), 0);
  expectModesGivenBack(t);
}

TEST_F(TerminalRun, ConversionScrollsAndKeepsWhatWasOnTheScreen) {
  Tmux t(dir, command());
  ASSERT_TRUE(t.waitForText("EXIT=0 MODES=same"));
  EXPECT_EQ(readFile(dir + "/isi.txt"), readFile(sourcePath("examples/sample/expected_isi.txt")));

  // What the terminal must hold, scrollback included: the numbered lines,
  // the row the cursor was on, then the console output with its lines
  // wrapped at 80 columns, and the shell's last line where the cursor ended.
  std::vector<std::string> expected;
  for (int i = 1; i <= 30; ++i) expected.push_back("before " + std::to_string(i));
  expected.push_back("");
  std::string console = readFile(dir + "/isi.txt");
  console.pop_back();  // the final 0x1A goes to the file only
  std::string row;
  int width = 0;
  for (size_t i = 0; i < console.size(); ++i) {
    if (console[i] == '\r' && i + 1 < console.size() && console[i + 1] == '\n') {
      ++i;
      expected.back() = row;
      expected.push_back("");
      row.clear();
      width = 0;
      continue;
    }
    char32_t c = hostToUnicode(static_cast<uint8_t>(console[i]));
    std::string utf8;
    if (c < 0x80)
      utf8 = static_cast<char>(c);
    else if (c < 0x800)
      utf8 = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    else
      utf8 = {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
              static_cast<char>(0x80 | (c & 0x3F))};
    row += utf8;
    if (++width == 80) {
      expected.back() = row;
      expected.push_back("");
      row.clear();
      width = 0;
    }
  }
  expected.back() = "EXIT=0 MODES=same";
  for (std::string& r : expected) r.erase(r.find_last_not_of(' ') + 1);

  // The scrollback: the numbered lines first, then rows of the console in
  // their order; the final screen row for row as the whole output leaves it.
  std::vector<std::string> shown = t.history();
  ASSERT_GE(shown.size(), 30u + 25u);
  for (size_t i = 0; i < 30; ++i) ASSERT_EQ(shown[i], expected[i]) << "row " << i;
  size_t at = 30;
  EXPECT_EQ(firstOutOfOrder(shown, 30, shown.size(), expected, at), -1);
  for (size_t i = 1; i <= 25; ++i)
    ASSERT_EQ(shown[shown.size() - i], expected[expected.size() - i]) << "row -" << i;
  expectModesGivenBack(t);
}

// Keys from standard input -----------------------------------------------------

// The dialog on the terminal, its keys from standard input whenever that is
// not the terminal; at the end of the input, Quit.
struct InputCase {
  const char* name;
  std::string before, after;  // around the program in the pane's shell
  int exitCode;
  bool quitMessage;
};

void PrintTo(const InputCase& c, std::ostream* os) { *os << c.name; }

class KeysFromStandardInput : public TerminalRun,
                              public ::testing::WithParamInterface<InputCase> {};

TEST_P(KeysFromStandardInput, AnswerTheDialogOnTheTerminal) {
  const InputCase& c = GetParam();
  unlink((dir + "/core.dbf").c_str());
  FileSnapshot inputs = snapshotInputs(dir);
  Tmux t(dir, command({c.before, "", c.after, false}));
  std::string end = "EXIT=" + std::to_string(c.exitCode) + " MODES=same";
  ASSERT_TRUE(t.waitForText(end));
  int row = t.rowOf(end);
  if (c.quitMessage) {
    int error = t.rowOf("Error DBFNTX/1001  Open error: core.dbf (DOS Error 2)");
    ASSERT_GT(error, 0);
    // The shell goes on at the start of the line after the program's last one.
    EXPECT_EQ(t.screen()[static_cast<size_t>(error) + 2], "Called from VORLIX(2)");
    EXPECT_EQ(t.screen()[static_cast<size_t>(error) + 3], end);
    row = error - 1;  // the row the cursor started on
  } else {
    // Default: the run goes on without core and writes the empty file.
    EXPECT_EQ(readFile(dir + "/isi.txt"), "\x1a");
  }
  expectNumberedLinesAbove(t, row, 30);
  expectModesGivenBack(t);
  EXPECT_EQ(inputProblems(dir, inputs), "");
}

INSTANTIATE_TEST_SUITE_P(
    Terminal, KeysFromStandardInput,
    ::testing::Values(InputCase{"TheNullDeviceEndsAtOnce", "", "< /dev/null", 1, true},
                      InputCase{"ALetterFromAPipe", "printf d |", "", 0, false},
                      InputCase{"ArrowKeysFromAFile", "printf '\\033[C\\033[C\\r' > keys;",
                                "< keys", 0, false},
                      InputCase{"RetryThenTheEndOfThePipe", "printf r |", "", 1, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TerminalRun, CtrlCAtTheTerminalCancelsWhileKeysComeFromAPipe) {
  unlink((dir + "/core.dbf").c_str());
  // The pipe stays open and empty: the dialog waits for it.
  Tmux t(dir, command({"sleep 600 |", "", "", false}));
  ASSERT_TRUE(t.waitForText("Open error: core.dbf"));
  t.keys("x");  // typed at the terminal: not a key of the dialog's
  t.keys("C-c");
  ASSERT_TRUE(t.waitForText("EXIT=0 MODES=same"));
  EXPECT_GE(t.rowOf("Cancelled at: "), 0);
  expectModesGivenBack(t);
}

// Signals ---------------------------------------------------------------------

class EndingSignal : public TerminalRun, public ::testing::WithParamInterface<int> {};

TEST_P(EndingSignal, WhileTheDialogWaitsGivesTheTerminalBackAndEndsByTheSignal) {
  const int sig = GetParam();
  unlink((dir + "/core.dbf").c_str());
  FileSnapshot inputs = snapshotInputs(dir);
  Tmux t(dir, command({}));
  ASSERT_TRUE(t.waitForText("Open error: core.dbf"));
  EXPECT_EQ(t.display("#{alternate_on} #{mouse_any_flag} #{cursor_flag}"), "1 1 0");
  pid_t pid = programPid();
  ASSERT_GT(pid, 0);
  kill(pid, sig);
  ASSERT_TRUE(t.waitForText("EXIT=" + std::to_string(128 + sig) + " MODES=same"));
  expectNumberedLinesAbove(t, t.rowOf("before 30") + 1, 30);
  expectModesGivenBack(t);
  EXPECT_EQ(inputProblems(dir, inputs), "");
  EXPECT_FALSE(testing::fileExists(dir + "/isi.txt"));
}

INSTANTIATE_TEST_SUITE_P(Terminal, EndingSignal,
                         ::testing::Values(SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
                                           SIGXFSZ, SIGIO, SIGQUIT, SIGSYS, SIGTRAP, SIGRTMIN + 2,
                                           SIGRTMAX),
                         [](const auto& info) { return std::to_string(info.param); });

// The keyboard buffer, the text form, terminals without the alternate screen -----

TEST_F(TerminalRun, AKeyTypedBeforeTheDialogOpensAnswersIt) {
  unlink((dir + "/core.dbf").c_str());
  Tmux t(dir, command({"", "", "", true}));
  ASSERT_TRUE(t.waitForText("before 30"));
  t.keys("d");  // into the terminal's input before the program runs
  ASSERT_TRUE(t.waitForText("d"));
  go();
  ASSERT_TRUE(t.waitForText("EXIT=0 MODES=same"));
  EXPECT_EQ(readFile(dir + "/isi.txt"), "\x1a");  // Default
  expectModesGivenBack(t);
}

TEST_F(TerminalRun, WithTheConsoleInAFileTheQuestionShowsOnTheTerminal) {
  unlink((dir + "/core.dbf").c_str());
  Tmux t(dir, command({"", "", "> log", false}));
  ASSERT_TRUE(t.waitForText("(DOS Error 2) (Quit, Retry, Default)"));
  int question = t.rowOf("(DOS Error 2) (Quit, Retry, Default)");
  EXPECT_EQ(t.screen()[static_cast<size_t>(question) - 1],
            "Error DBFNTX/1001  Open error: core.dbf");
  expectNumberedLinesAbove(t, question - 1, 30);
  t.keys("d");
  t.keys("Enter");  // the terminal reads lines: the keys are not the console's
  ASSERT_TRUE(t.waitForText("EXIT=0 MODES=same"));
  EXPECT_EQ(readFile(dir + "/log"),
            "Error DBFNTX/1001  Open error: core.dbf\r\n(DOS Error 2) (Quit, Retry, Default) d");
  EXPECT_EQ(readFile(dir + "/isi.txt"), "\x1a");
}

// The console into a pipe (vorlix | tail): the question shows on the
// terminal all the same, and one key typed there answers it; with a pipe
// into the program as well, the pipe answers.
struct PipeCase {
  const char* name;
  std::string before;  // in front of the program in the pane's shell
  const char* key;     // typed at the terminal once the question shows; none: ""
  int exitCode;
  std::string isi;
};

void PrintTo(const PipeCase& c, std::ostream* os) { *os << c.name; }

class QuestionBehindAPipe : public TerminalRun, public ::testing::WithParamInterface<PipeCase> {};

TEST_P(QuestionBehindAPipe, ShowsOnTheTerminalAndOneKeyAnswers) {
  const PipeCase& c = GetParam();
  unlink((dir + "/core.dbf").c_str());
  const std::string question = "(DOS Error 2) (Quit, Retry, Default)";
  Tmux t(dir, "cd '" + dir + "' && unset MORVANE TESSKIN QX_GT; trap : INT; A=$(stty -g); " +
                  c.before +
                  " sh -c '" VORLIX_BINARY "; echo $? > exit.txt' | tail -n 2 > tail.txt; " +
                  "B=$(stty -g); [ \"$A\" = \"$B\" ] && M=same || M=changed; " +
                  "echo \"DONE MODES=$M\"; exec sleep 600");
  ASSERT_TRUE(t.waitForText(question));
  int row = t.rowOf(question);
  EXPECT_EQ(t.screen()[static_cast<size_t>(row) - 1], "Error DBFNTX/1001  Open error: core.dbf");
  if (*c.key) t.keys(c.key);  // no Enter
  ASSERT_TRUE(t.waitForText("DONE MODES=same"));
  EXPECT_EQ(readFile(dir + "/exit.txt"), std::to_string(c.exitCode) + "\n");
  EXPECT_EQ(readFile(dir + "/isi.txt"), c.isi);
  // The stream itself as ever: the question and the answer went into the pipe.
  EXPECT_NE(readFile(dir + "/tail.txt").find(question), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Terminal, QuestionBehindAPipe,
                         ::testing::Values(PipeCase{"OneKeyDefault", "", "d", 0, "\x1a"},
                                           PipeCase{"OneKeyQuit", "", "q", 1, ""},
                                           PipeCase{"APipeIntoItAnswers", "printf d |", "", 0,
                                                    "\x1a"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A terminal without the alternate screen, or one that cannot address the
// cursor, gets the question in the text form at the cursor; what was on the
// screen stays.
struct TermCase {
  const char* name;
  const char* env;
  bool lineInput;  // keys in lines: the stream console on a terminal that cannot address
};

void PrintTo(const TermCase& c, std::ostream* os) { *os << c.name; }

class TerminalKind : public TerminalRun, public ::testing::WithParamInterface<TermCase> {};

TEST_P(TerminalKind, AsksInTheTextFormWhereTheBoxCouldNotBeTakenAwayExactly) {
  const TermCase& c = GetParam();
  unlink((dir + "/core.dbf").c_str());
  Tmux t(dir, command({"", c.env, "", true}));
  ASSERT_TRUE(t.waitForText("before 30"));
  t.record(dir + "/shown.raw");
  go();
  ASSERT_TRUE(t.waitForText("(DOS Error 2) (Quit, Retry, Default)"));
  EXPECT_EQ(t.display("#{alternate_on} #{mouse_any_flag} #{cursor_flag}"), "0 0 1");
  int question = t.rowOf("(DOS Error 2) (Quit, Retry, Default)");
  EXPECT_EQ(t.screen()[static_cast<size_t>(question) - 1],
            "Error DBFNTX/1001  Open error: core.dbf");
  expectNumberedLinesAbove(t, question - 1, 30);
  t.keys("d");
  if (c.lineInput) t.keys("Enter");
  ASSERT_TRUE(t.waitForText("EXIT=0 MODES=same"));
  EXPECT_EQ(readFile(dir + "/isi.txt"), "\x1a");
  expectNumberedLinesAbove(t, t.rowOf("Error DBFNTX/1001"), 30);  // scrolled by now
  if (c.lineInput) {
    // Nothing but text and line ends reached the terminal: no cursor addressing.
    ASSERT_TRUE(
        t.waitFor([&] { return readFile(dir + "/shown.raw").find("EXIT=") != std::string::npos; }));
    EXPECT_EQ(readFile(dir + "/shown.raw").find('\x1b'), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Terminal, TerminalKind,
                         ::testing::Values(TermCase{"Vt100", "env TERM=vt100", false},
                                           TermCase{"Vt220", "env TERM=vt220", false},
                                           TermCase{"LinuxConsole", "env TERM=linux", false},
                                           TermCase{"Dumb", "env TERM=dumb", true},
                                           TermCase{"NoTerm", "env -u TERM", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Job control -------------------------------------------------------------------

// An interactive shell with job control in the pane, as a user has it; the
// commands are typed at it.
class JobControl : public TerminalRun {
 protected:
  std::string shell() const {
    return "cd '" + dir + "' && exec env -u MORVANE -u TESSKIN -u QX_GT PS1='$ ' " +
           "HISTFILE=/dev/null VORLIX='" VORLIX_BINARY "' bash --norc --noprofile -i";
  }
  // The job as typed, short enough for one row wherever the program is.
  static constexpr const char* kJob = "sh -c 'echo $$ > vorlix.pid; exec \"$VORLIX\"'";
  // Types a command line and waits for the word it echoes when done (the
  // word is typed split, so that the command line itself does not show it).
  static void runAndWait(Tmux& t, const std::string& commands, const std::string& word) {
    std::string split = word.substr(0, 1) + "''" + word.substr(1);
    t.typeLine(commands + "; echo " + split);
    ASSERT_TRUE(t.waitForText(word)) << commands;
  }
  void prepare(Tmux& t) const {
    runAndWait(t, "for i in $(seq 1 30); do echo \"before $i\"; done; stty -a > modes.before",
               "READY");
  }
  static void startProgram(Tmux& t) { t.typeLine(kJob); }
  // The modes of the terminal as the shell has them now, against those before the run.
  void expectShellModes(Tmux& t, const std::string& name) const {
    runAndWait(t, "stty -a > " + name, "MODES-" + name);
    EXPECT_EQ(readFile(dir + "/" + name), readFile(dir + "/modes.before")) << name;
  }
  // Waits until the program has ended and the shell has taken it in.
  static bool ended(pid_t pid) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
      if (kill(pid, 0) != 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  static bool stopped(pid_t pid) {
    std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'T';
  }
};

struct StopCase {
  const char* name;
  bool byKey;  // Ctrl+Z at the terminal, else kill -TSTP
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StopAtTheDialog : public JobControl, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopAtTheDialog, GivesTheTerminalBackAndFgBringsTheWholeDialogBack) {
  unlink((dir + "/core.dbf").c_str());
  FileSnapshot inputs = snapshotInputs(dir);
  Tmux t(dir, shell());
  prepare(t);
  startProgram(t);
  ASSERT_TRUE(t.waitForText("Open error: core.dbf"));
  pid_t pid = programPid();
  ASSERT_GT(pid, 0);
  t.keys("Right");
  ASSERT_TRUE(t.waitFor([&] { return highlighted(t) == 1; }));
  std::vector<std::string> dialog = t.screen(true);
  EXPECT_EQ(t.display("#{alternate_on} #{mouse_any_flag} #{cursor_flag}"), "1 1 0");

  if (GetParam().byKey)
    t.keys("C-z");
  else
    kill(pid, SIGTSTP);
  ASSERT_TRUE(t.waitForText("Stopped"));
  EXPECT_TRUE(stopped(pid));
  // The shell has its screen and its modes back.
  expectModesGivenBack(t);
  expectNumberedLinesAbove(t, t.rowOf("READY"), 30);
  expectShellModes(t, "modes.stopped");

  t.typeLine("fg");
  // The whole dialog again, as it was, selection included; one key answers.
  ASSERT_TRUE(t.waitFor([&] { return t.screen(true) == dialog; }));
  EXPECT_EQ(t.display("#{alternate_on} #{mouse_any_flag} #{cursor_flag}"), "1 1 0");
  t.keys("Left");
  ASSERT_TRUE(t.waitFor([&] { return highlighted(t) == 0; }));
  t.keys("d");
  ASSERT_TRUE(ended(pid));
  runAndWait(t, "echo EXIT=$?", "DONE");
  EXPECT_GE(t.rowOf("EXIT=0"), 0);
  expectModesGivenBack(t);
  expectShellModes(t, "modes.after");
  EXPECT_EQ(readFile(dir + "/isi.txt"), "\x1a");  // Default
  EXPECT_EQ(inputProblems(dir, inputs), "");
}

INSTANTIATE_TEST_SUITE_P(Terminal, StopAtTheDialog,
                         ::testing::Values(StopCase{"CtrlZ", true}, StopCase{"KillTstp", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A database whose conversion takes a while on a terminal: every
// publication has the same key, so the searches are quick and the output long.
void writeLongDatabase(const std::string& dir, int publications) {
  testing::DbfWriter core;
  core.field("NR", 'C', 4);
  for (const char* f :
       {"TI", "SO", "LA", "DT", "PU", "SN", "J9", "PD", "PY", "VL", "IS", "BP", "EP", "PG"})
    core.field(f, 'C', 20);
  core.field("TC", 'N', 4);
  for (int i = 0; i < publications; ++i)
    core.row({"K", "Title " + std::to_string(i), "Source", "English", "Article", "", "", "", "",
              "2001", "", "", "", "", "", "   1"});
  testing::DbfWriter au, cs, cr;
  au.field("NR", 'C', 4).field("AU", 'C', 30);
  cs.field("NR", 'C', 4).field("CSNR", 'N', 4).field("CS", 'C', 40);
  cr.field("NR", 'C', 4).field("CR", 'C', 60);
  for (int i = 0; i < 10; ++i) {
    au.row({"K", "Author " + std::to_string(i)});
    cr.row({"K", "Reference " + std::to_string(i) + ", 1999, J TESTS, V1, P1"});
  }
  for (int i = 1; i <= 4; ++i) cs.row({"K", "   " + std::to_string(i), "Institute"});
  core.write(dir + "/core.dbf");
  au.write(dir + "/au.dbf");
  cs.write(dir + "/cs.dbf");
  cr.write(dir + "/cr.dbf");
}

// The console's rows as an 80-column terminal shows them: lines wrapped,
// trailing blanks dropped; the first row is the one the cursor started on.
std::vector<std::string> consoleRows(const std::string& console) {
  std::vector<std::string> rows{""};
  std::string row;
  int width = 0;
  for (size_t i = 0; i < console.size(); ++i) {
    if (console[i] == '\r' && i + 1 < console.size() && console[i + 1] == '\n') {
      ++i;
      rows.back() = row;
      rows.push_back("");
      row.clear();
      width = 0;
      continue;
    }
    row += console[i];  // the database is ASCII
    if (++width == 80) {
      rows.back() = row;
      rows.push_back("");
      row.clear();
      width = 0;
    }
  }
  rows.back() = row;
  for (std::string& r : rows) r.erase(r.find_last_not_of(' ') + 1);
  return rows;
}

// An error in the middle of a fast run: the dialog comes over the rows the
// conversion wrote just before it, as the file has them, not over an older
// picture of the screen. Record 2500's title is a memo reference that is
// no number, the only failure of the run.
TEST_F(TerminalRun, TheDialogInTheMiddleOfAFastRunStandsOverTheLastRowsWritten) {
  writeLongDatabase(dir, 3000);
  testing::DbfWriter core;
  core.version = 0x83;  // dBase III with a memo file
  core.field("NR", 'C', 4).field("TI", 'M', 10);
  for (const char* f :
       {"SO", "LA", "DT", "PU", "SN", "J9", "PD", "PY", "VL", "IS", "BP", "EP", "PG"})
    core.field(f, 'C', 20);
  core.field("TC", 'N', 4);
  for (int i = 0; i < 3000; ++i)
    core.row({"K", i == 2499 ? "not-a-ref!" : "", "Source", "English", "Article", "", "", "", "",
              "2001", "", "", "", "", "", "   1"});
  core.write(dir + "/core.dbf");
  ASSERT_TRUE(testing::MemoWriter::dbt().write(dir + "/core.dbt"));
  Tmux t(dir, command());
  ASSERT_TRUE(t.waitForText("Corruption detected: core.dbf"));
  std::vector<std::string> rows = t.screen();
  int top = -1, bottom = -1;
  for (int r = 0; r < 25; ++r) {
    if (rows[static_cast<size_t>(r)].find("┌") != std::string::npos) top = r;
    if (rows[static_cast<size_t>(r)].find("└") != std::string::npos) bottom = r;
  }
  ASSERT_GE(top, 0);
  ASSERT_GT(bottom, top);
  // What the file holds, every line up to the failing one, is what the
  // screen shows around the box: its last rows, the cursor's row at the bottom.
  std::string written = readFile(dir + "/isi.txt");
  ASSERT_GT(written.size(), 0u);
  std::vector<std::string> console = consoleRows(written);
  ASSERT_GE(console.size(), 25u);
  for (int r = 0; r < 25; ++r) {
    if (r >= top && r <= bottom) continue;
    EXPECT_EQ(rows[static_cast<size_t>(r)], console[console.size() - 25 + static_cast<size_t>(r)])
        << "row " << r;
  }
  t.keys("q");
  ASSERT_TRUE(t.waitForText("EXIT=1 MODES=same"));
  expectModesGivenBack(t);
}

// Stopped while the question waits for its one key behind a pipe: the shell
// gets its modes back, and after fg one key still answers.
TEST_F(JobControl, StoppedWhileTheQuestionWaitsForAKey) {
  unlink((dir + "/core.dbf").c_str());
  Tmux t(dir, shell());
  prepare(t);
  t.typeLine(std::string(kJob) + " | tail -n 1 > tail.txt");
  ASSERT_TRUE(t.waitForText("(DOS Error 2) (Quit, Retry, Default)"));
  pid_t pid = programPid();
  ASSERT_GT(pid, 0);
  t.keys("C-z");
  ASSERT_TRUE(t.waitForText("Stopped"));
  ASSERT_TRUE(stopped(pid));
  expectShellModes(t, "modes.stopped");
  t.typeLine("fg");
  ASSERT_TRUE(t.waitFor([&] { return !stopped(pid); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the wait takes the terminal again
  t.keys("d");                                                  // no Enter
  ASSERT_TRUE(ended(pid));
  runAndWait(t, "echo EXIT=$?", "DONE");
  expectShellModes(t, "modes.after");
  EXPECT_EQ(readFile(dir + "/isi.txt"), "\x1a");  // Default
}

TEST_F(JobControl, StoppedDuringTheConversionItGoesOnBelowTheShellsLines) {
  std::string reference = makeScratchDir("long-reference");
  writeLongDatabase(reference, 3000);
  ASSERT_EQ(testing::runProgram(reference).exitCode, 0);
  const std::string full = readFile(reference + "/isi.txt");
  std::filesystem::remove_all(reference);
  writeLongDatabase(dir, 3000);
  FileSnapshot inputs = snapshotInputs(dir);

  Tmux t(dir, shell(), 200000);  // the whole run stays in the scrollback
  prepare(t);
  startProgram(t);
  pid_t pid = programPid();
  ASSERT_GT(pid, 0);
  // As soon as the conversion writes, Ctrl+Z.
  struct stat st {};
  for (int i = 0; i < 10000; ++i) {
    if (stat((dir + "/isi.txt").c_str(), &st) == 0 && st.st_size > 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  t.keys("C-z");
  ASSERT_TRUE(t.waitForText("Stopped"));
  ASSERT_TRUE(stopped(pid));
  size_t written = readFile(dir + "/isi.txt").size();
  ASSERT_LT(written, full.size()) << "the run ended before the stop";
  expectModesGivenBack(t);
  expectShellModes(t, "modes.stopped");
  EXPECT_EQ(readFile(dir + "/isi.txt").size(), written);  // nothing goes on while stopped

  t.typeLine("fg");
  ASSERT_TRUE(ended(pid));
  runAndWait(t, "echo EXIT=$?", "DONE");
  expectShellModes(t, "modes.after");
  EXPECT_EQ(readFile(dir + "/isi.txt"), full);
  EXPECT_EQ(inputProblems(dir, inputs), "");

  // What the user sees: rows of the console up to the stop, the shell's
  // lines, then rows of the console below them, all in the console's order,
  // nothing written over; the rows not yet shown at the stop come after the
  // shell's lines, and the last screen of the run is whole.
  std::vector<std::string> shown = t.history();
  std::vector<std::string> console = consoleRows(full.substr(0, full.size() - 1));
  size_t start = 0;
  while (start < shown.size() && shown[start] != std::string("$ ") + kJob) ++start;
  ASSERT_LT(start, shown.size());
  ++start;
  EXPECT_EQ(shown[start], console[0]);  // the row the cursor was on
  size_t stop = start;
  while (stop < shown.size() && shown[stop].rfind("[1]+  Stopped", 0) != 0) ++stop;
  ASSERT_LT(stop, shown.size());
  size_t at = 0;
  ASSERT_EQ(firstOutOfOrder(shown, start, stop, console, at), -1);
  size_t fg = stop;
  while (fg < shown.size() && shown[fg] != "$ fg") ++fg;
  ASSERT_LT(fg + 2, shown.size());
  EXPECT_EQ(shown[fg + 1], kJob);  // the job, resumed
  size_t rest = fg + 2;
  if (shown[rest].empty()) ++rest;  // the row the cursor was on, when nothing was left to show
  size_t end = rest;
  while (end < shown.size() && shown[end].rfind("$ echo EXIT=", 0) != 0) ++end;
  ASSERT_LT(end, shown.size());
  ASSERT_EQ(firstOutOfOrder(shown, rest, end, console, at), -1);
  // The console's last row, empty, is where the shell's prompt came.
  ASSERT_GE(end - rest, 24u);
  for (size_t i = 1; i <= 24; ++i)
    ASSERT_EQ(shown[end - i], console[console.size() - 1 - i]) << "row -" << i;
}

}  // namespace
}  // namespace vorlix

// The program on a real terminal: runs under tmux at 80 x 25, reads the
// screen back with capture-pane and presses keys with send-keys. Skipped when
// tmux is not installed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/codepage.h"
#include "support/program_run.h"

#ifndef VORLIX_BINARY
#define VORLIX_BINARY "vorlix"
#endif

namespace vorlix {
namespace {

using testing::copySample;
using testing::makeScratchDir;
using testing::readFile;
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

class Tmux {
 public:
  static bool available() {
    int status = 0;
    run({"tmux", "-V"}, &status);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  // A server of its own, with its socket in the scratch directory.
  Tmux(const std::string& dir, const std::string& command) : socket_(dir + "/tmux.sock") {
    std::string config = dir + "/tmux.conf";
    writeFile(config, "set -g history-limit 10000\n");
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
  EXPECT_EQ(rows[static_cast<size_t>(error) + 1].rfind("Called from ", 0), 0u);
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

  std::vector<std::string> shown = t.history();
  ASSERT_EQ(shown.size(), expected.size());
  for (size_t i = 0; i < shown.size(); ++i) ASSERT_EQ(shown[i], expected[i]) << "row " << i;
  expectModesGivenBack(t);
}

}  // namespace
}  // namespace vorlix

// The built program in a hostile process environment, started the way a shell
// or a pipeline starts it: closed standard descriptors, a console reader that
// goes away (or is stopped by Ctrl+C), SIGPIPE sent by another process, files
// held by another program with flock(2), and a symbolic link in place of
// isi.txt. Every case checks the tables byte for byte, isi.txt, the exit
// status and what the user sees.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_layer.h"
#include "platform/process_environment.h"
#include "support/dbf_writer.h"
#include "support/fd_check.h"
#include "support/program_run.h"
#include "support/sanitizers.h"

namespace vorlix::testing {
namespace {

// How a run ended, and what it wrote to its standard output and error when
// those were files.
struct Outcome {
  int exitCode = -1;  // -1 when ended by a signal
  int signal = 0;
  std::string out, err;
};

Outcome waitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  Outcome o;
  if (WIFEXITED(status)) o.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) o.signal = WTERMSIG(status);
  return o;
}

// Starts argv in dir with the given descriptors as its standard input,
// output and error (-1 gives the null device), as a shell starts a command:
// default signal dispositions, nothing blocked, only those three descriptors
// inherited. With group >= 0 it joins that process group (0: a new one of its
// own). $V names the program.
pid_t spawn(const std::vector<std::string>& argv, const std::string& dir, int in, int out, int err,
            pid_t group = -1) {
  pid_t pid = fork();
  if (pid == 0) {
    if (group >= 0) setpgid(0, group);
    for (int sig : {SIGPIPE, SIGINT, SIGHUP, SIGTERM, SIGQUIT}) signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // The test's own 0, 1 and 2 are open, so every descriptor here is above them.
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    int fds[3] = {in < 0 ? null : in, out < 0 ? null : out, err < 0 ? null : err};
    for (int i = 0; i < 3; ++i) dup2(fds[i], i);
    if (chdir(dir.c_str()) != 0) _exit(127);
    unsetenv("MORVANE");
    unsetenv("TESSKIN");
    unsetenv("QX_GT");
    setenv("V", programPath().c_str(), 1);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  if (group >= 0) setpgid(pid, group == 0 ? pid : group);
  return pid;
}

// Ends a child that a failed assertion left running (with its process group
// when it leads one) and reaps it; one already reaped is left alone.
class Reaper {
 public:
  explicit Reaper(pid_t pid) : pid_(pid) {}
  ~Reaper() {
    if (pid_ <= 0 || waitpid(pid_, nullptr, WNOHANG) != 0) return;
    kill(getpgid(pid_) == pid_ ? -pid_ : pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  Reaper(const Reaper&) = delete;
  Reaper& operator=(const Reaper&) = delete;

 private:
  pid_t pid_;
};

int openFile(const std::string& path, int flags) {
  int fd = open(path.c_str(), flags | O_CLOEXEC, 0644);
  if (fd < 0) ADD_FAILURE() << "cannot open " << path;
  return fd;
}

// Pipe ends that no child inherits unless given one as a standard descriptor.
struct Pipe {
  int read = -1, write = -1;
  Pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe";
    read = fds[0];
    write = fds[1];
  }
  ~Pipe() { closeRead(), closeWrite(); }
  void closeRead() {
    if (read >= 0) close(read);
    read = -1;
  }
  void closeWrite() {
    if (write >= 0) close(write);
    write = -1;
  }
};

bool waitUntil(const std::function<bool()>& done, int timeoutMs = 20000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

int64_t fileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

bool isSymlink(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Compares whole files and streams of megabytes without a line diff (which
// would take time and memory quadratic in their size): the sizes and the
// first bytes that differ.
::testing::AssertionResult sameBytes(const std::string& a, const std::string& b) {
  if (a == b) return ::testing::AssertionSuccess();
  size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  auto show = [&](const std::string& s) {
    std::string out;
    for (char ch : s.substr(at, 40)) {
      unsigned char u = static_cast<unsigned char>(ch);
      if (u >= 32 && u < 127) {
        out += ch;
      } else {
        char hex[8];
        snprintf(hex, sizeof hex, "\\x%02x", u);
        out += hex;
      }
    }
    return out;
  };
  return ::testing::AssertionFailure()
         << a.size() << " and " << b.size() << " bytes, first difference at " << at << ": \""
         << show(a) << "\" against \"" << show(b) << "\"";
}

// A database of `count` publications with 3 authors, an address and a reprint
// address and 4 cited references each: its console stream is several
// megabytes, far more than pipes and the console's own gathering hold, and
// the conversion polls the keyboard many times on the way.
void writePublications(const std::string& dir, int count) {
  DbfWriter core, au, cs, cr;
  core.field("NR", 'C', 8);
  for (const char* f : {"TI", "SO"}) core.field(f, 'C', 60);
  for (const char* f : {"LA", "DT", "PU", "SN", "J9", "PD", "PY", "VL", "IS", "BP", "EP", "PG"})
    core.field(f, 'C', 12);
  core.field("TC", 'N', 5);
  au.field("NR", 'C', 8).field("AU", 'C', 30);
  cs.field("NR", 'C', 8).field("CSNR", 'N', 4).field("CS", 'C', 60);
  cr.field("NR", 'C', 8).field("CR", 'C', 80);
  for (int i = 1; i <= count; ++i) {
    std::string nr = "P" + std::to_string(i), n = std::to_string(i);
    core.row({nr, "Title of publication " + n, "JOURNAL OF TESTS", "English", "Article",
              "PUBLISHER", "1234-5678", "J TESTS", "JAN", "2001", "12", "3", "100", "110", "11",
              std::to_string(i % 1000)});
    for (int a = 1; a <= 3; ++a) au.row({nr, "Author" + std::to_string(a) + ", A" + n});
    cs.row({nr, "1", "Institute " + n + ", Town, Country"});
    cs.row({nr, "999", "Institute " + n + ", Reprint Street, Town"});
    for (int r = 1; r <= 4; ++r)
      cr.row({nr, "Reference " + std::to_string(r) + " of " + n + ", 1999, J TESTS, V1, P1"});
  }
  core.write(dir + "/core.dbf");
  au.write(dir + "/au.dbf");
  cs.write(dir + "/cs.dbf");
  cr.write(dir + "/cr.dbf");
}

// The databases of these tests.
enum class Db {
  Sample,            // the sample database
  SampleNoCr,        // the sample without cr.dbf: an open error before isi.txt exists
  Publications,      // 5,000 publications
  PublicationsNoAu,  // without au.dbf: with the key "d" the run fails after isi.txt is open
};

const char* dbName(Db db) {
  switch (db) {
    case Db::Sample:
      return "sample";
    case Db::SampleNoCr:
      return "sample_without_cr";
    case Db::Publications:
      return "publications";
    case Db::PublicationsNoAu:
      return "publications_without_au";
  }
  return "";
}

// Each test gets a database directory, and beside it (not in it, where every
// file counts as an input) a directory for captures. Whatever a test did, the
// inputs are byte for byte as they were and no longer locked.
class HostileProcess : public ::testing::Test {
 protected:
  void TearDown() override {
    if (dir.empty()) return;
    EXPECT_EQ(inputProblems(dir, inputs), "");
    std::filesystem::remove_all(dir);
    std::filesystem::remove_all(side);
  }

  void makeDb(Db db) {
    dir = makeScratchDir(std::string("env-") + dbName(db));
    side = makeScratchDir("env-side");
    if (db == Db::Sample || db == Db::SampleNoCr) copySample(dir);
    if (db == Db::Publications || db == Db::PublicationsNoAu) writePublications(dir, 5000);
    if (db == Db::SampleNoCr) unlink(path("cr.dbf").c_str());
    if (db == Db::PublicationsNoAu) unlink(path("au.dbf").c_str());
    inputs = snapshotInputs(dir);
  }

  std::string path(const std::string& name) const { return dir + "/" + name; }
  std::string sidePath(const std::string& name) const { return side + "/" + name; }

  // Runs `script` with sh in the database directory; keys on standard input,
  // standard output and error into capture files.
  Outcome shell(const std::string& script, const std::string& keys = "") {
    writeFile(sidePath("keys"), keys);
    int in = openFile(sidePath("keys"), O_RDONLY);
    int out = openFile(sidePath("out"), O_WRONLY | O_CREAT | O_TRUNC);
    int err = openFile(sidePath("err"), O_WRONLY | O_CREAT | O_TRUNC);
    pid_t pid = spawn({"/bin/sh", "-c", script}, dir, in, out, err);
    for (int fd : {in, out, err}) close(fd);
    Outcome o = waitFor(pid);
    o.out = readFile(sidePath("out"));
    o.err = readFile(sidePath("err"));
    return o;
  }

  // isi.txt, or "<none>".
  std::string isi() const {
    return fileExists(path("isi.txt")) ? readFile(path("isi.txt")) : "<none>";
  }

  std::string dir, side;
  FileSnapshot inputs;
};

// A run whose isi.txt ended early: the lines of the complete file up to a line
// end, with the final 0x1A when `closed`.
void expectCutAtALine(const std::string& isi, const std::string& full, bool closed) {
  ASSERT_FALSE(isi.empty());
  std::string body = isi;
  if (closed) {
    ASSERT_EQ(body.back(), '\x1a');
    body.pop_back();
  }
  ASSERT_LT(body.size(), full.size() - 1) << "the run was not cut short";
  EXPECT_EQ(full.compare(0, body.size(), body), 0) << "not a prefix of the complete file";
  EXPECT_EQ(full.compare(body.size(), 2, "\r\n"), 0) << "cut inside a line";
}

// Closed standard descriptors ------------------------------------------------

struct ClosedCase {
  Db db;
  const char* keys;
  bool in, out, err;  // the standard descriptors the shell closes
  int exitCode;
};

// The shell's redirections that close the case's descriptors, or that put the
// null device on them instead.
std::string redirections(const ClosedCase& c, bool nullDevice) {
  std::string r;
  if (c.in) r += nullDevice ? " </dev/null" : " <&-";
  if (c.out) r += nullDevice ? " >/dev/null" : " >&-";
  if (c.err) r += nullDevice ? " 2>/dev/null" : " 2>&-";
  return r;
}

std::string caseName(const ClosedCase& c) {
  return std::string(dbName(c.db)) + (c.in ? "_in" : "") + (c.out ? "_out" : "") +
         (c.err ? "_err" : "");
}

void PrintTo(const ClosedCase& c, std::ostream* os) { *os << caseName(c); }

class ClosedDescriptors : public HostileProcess,
                          public ::testing::WithParamInterface<ClosedCase> {};

// A closed descriptor behaves as one open on the null device: the same run
// with the null device in its place gives the same isi.txt, exit code and
// messages, and the tables are never written.
TEST_P(ClosedDescriptors, BehaveAsTheNullDevice) {
  const ClosedCase& c = GetParam();
  makeDb(c.db);
  Outcome reference = shell("exec \"$V\"" + redirections(c, true), c.keys);
  std::string referenceIsi = isi();
  EXPECT_EQ(reference.exitCode, c.exitCode);
  unlink(path("isi.txt").c_str());

  Outcome closed = shell("exec \"$V\"" + redirections(c, false), c.keys);
  EXPECT_EQ(closed.exitCode, c.exitCode);
  EXPECT_EQ(closed.signal, 0);
  EXPECT_TRUE(sameBytes(closed.out, reference.out));
  EXPECT_TRUE(sameBytes(closed.err, reference.err));
  EXPECT_TRUE(sameBytes(isi(), referenceIsi));
  EXPECT_EQ(inputProblems(dir, inputs), "");
  // What an open channel shows: the dialog on the console, the Quit message
  // on standard error.
  if (c.exitCode == 1 && !c.err) {
    EXPECT_NE(closed.err.find("Called from VORLIX("), std::string::npos);
  }
  if (c.exitCode == 1 && !c.out) {
    EXPECT_NE(closed.out.find("(Quit"), std::string::npos);
  }
}

std::vector<ClosedCase> closedCases() {
  std::vector<ClosedCase> cases;
  const bool closings[][3] = {
      {false, true, false}, {false, false, true}, {true, true, true}, {true, false, false}};
  for (const auto& k : closings) {
    cases.push_back({Db::SampleNoCr, "", k[0], k[1], k[2], 1});
    cases.push_back({Db::Publications, "", k[0], k[1], k[2], 0});
    cases.push_back({Db::PublicationsNoAu, "d", k[0], k[1], k[2], 1});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Shell, ClosedDescriptors, ::testing::ValuesIn(closedCases()),
                         [](const auto& info) { return caseName(info.param); });

TEST_F(HostileProcess, ClosedDescriptorsGiveNoOutputAndTheNormalFile) {
  makeDb(Db::Sample);
  Outcome r = shell("exec \"$V\" <&- >&- 2>&-");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(sameBytes(isi(), readFile(sourcePath("examples/sample/expected_isi.txt"))));
}

// The guards behind the program's start: what fills a closed descriptor, and
// the file layer's refusal to take 0, 1 or 2 when one is closed all the same.
// Each runs in a child of its own, whose standard descriptors it may close.
TEST(StandardDescriptors, FilledWithTheNullDeviceOrRefused) {
  auto inChild = [](const std::function<int()>& body) {
    pid_t pid = fork();
    if (pid == 0) _exit(body());
    return waitFor(pid).exitCode;
  };
  EXPECT_EQ(inChild([] {
              close(1);
              if (!fillClosedStandardDescriptors()) return 1;
              struct stat a, b;
              if (fstat(1, &a) != 0 || stat("/dev/null", &b) != 0) return 2;
              return a.st_rdev == b.st_rdev && (fcntl(1, F_GETFL) & O_ACCMODE) == O_WRONLY ? 0 : 3;
            }),
            0);
  EXPECT_EQ(inChild([] {
              close(0);
              return fillClosedStandardDescriptors("/nonexistent/null") ? 1 : 0;
            }),
            0);
  const std::string core = sourcePath("examples/sample/core.dbf");
  const std::string scratch = makeScratchDir("env-fds");
  EXPECT_EQ(inChild([&] {
              for (int fd = 0; fd <= 2; ++fd) close(fd);
              FileSystem& fs = posixFileSystem();
              int os = 0;
              auto table = fs.open(core, Access::ReadOnly, Sharing::Exclusive, true, os);
              auto created = fs.create(scratch + "/isi.txt", os);
              if (!table || !created) return 1;
              return table->descriptor() > 2 && created->descriptor() > 2 ? 0 : 2;
            }),
            0);
}

// A console reader that goes away --------------------------------------------

struct ReaderCase {
  const char* name;
  Db db;
  const char* keys;
  std::vector<std::string> args;
  std::vector<std::string> reader;  // reads the console; empty: the console goes to a file
  bool errorReaderGone;             // standard error is a pipe whose reader has gone
  int exitCode;
};

void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.name; }

class VanishingReader : public HostileProcess, public ::testing::WithParamInterface<ReaderCase> {};

// The run goes on to its normal end, with the same isi.txt (0x1A included),
// messages and exit code as when the console goes to a file; only the
// console bytes after the reader left are lost.
TEST_P(VanishingReader, RunEndsAsItWould) {
  const ReaderCase& c = GetParam();
  makeDb(c.db);
  std::vector<std::string> argv = {programPath()};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  writeFile(sidePath("keys"), c.keys);

  auto run = [&](bool withReaders, std::string* readerOut) {
    int in = openFile(sidePath("keys"), O_RDONLY);
    int err = openFile(sidePath("err"), O_WRONLY | O_CREAT | O_TRUNC);
    int readerFile = openFile(sidePath("reader"), O_WRONLY | O_CREAT | O_TRUNC);
    Pipe console, errors;
    pid_t reader = -1;
    int out = readerFile;
    if (withReaders && !c.reader.empty()) {
      reader = spawn(c.reader, side, console.read, readerFile, -1);
      console.closeRead();
      out = console.write;
    }
    if (withReaders && c.errorReaderGone) {
      errors.closeRead();
      close(err);
      err = errors.write;
      errors.write = -1;
    }
    pid_t pid = spawn(argv, dir, in, out, err);
    for (int fd : {in, err, readerFile}) close(fd);
    console.closeWrite();
    Outcome o = waitFor(pid);
    if (reader > 0) {
      EXPECT_EQ(waitFor(reader).exitCode, 0);
    }
    o.err = withReaders && c.errorReaderGone ? "" : readFile(sidePath("err"));
    *readerOut = readFile(sidePath("reader"));
    return o;
  };

  std::string console;
  Outcome reference = run(false, &console);
  std::string referenceIsi = isi();
  EXPECT_EQ(reference.exitCode, c.exitCode);
  unlink(path("isi.txt").c_str());

  std::string seen;
  Outcome r = run(true, &seen);
  EXPECT_EQ(r.signal, 0) << "ended by a signal";
  EXPECT_EQ(r.exitCode, c.exitCode);
  if (!c.errorReaderGone) {
    EXPECT_TRUE(sameBytes(r.err, reference.err));
  }
  EXPECT_TRUE(sameBytes(isi(), referenceIsi));
  ASSERT_FALSE(referenceIsi.empty());
  EXPECT_EQ(referenceIsi.back(), '\x1a');
  if (c.reader.empty()) {
    EXPECT_TRUE(sameBytes(seen, console));
  } else if (c.reader[0] == "head") {
    EXPECT_TRUE(sameBytes(seen, console.substr(0, 100)));
  }
}

std::vector<ReaderCase> readerCases() {
  const std::vector<std::string> head = {"head", "-c", "100"};
  return {
      {"head_full_run", Db::Publications, "", {}, head, false, 0},
      {"reader_that_reads_nothing", Db::Publications, "", {}, {"true"}, false, 0},
      {"head_quit_after_an_error", Db::PublicationsNoAu, "d", {}, head, false, 1},
      {"head_messages_on_the_console", Db::PublicationsNoAu, "d", {"//STDERR"}, head, false, 1},
      {"error_reader_gone", Db::PublicationsNoAu, "d", {}, {}, true, 1},
      {"both_readers_gone", Db::Publications, "", {}, {"true"}, true, 0},
  };
}

INSTANTIATE_TEST_SUITE_P(Pipeline, VanishingReader, ::testing::ValuesIn(readerCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A full run, for the cases below that cut it short.
class PublicationsRun : public HostileProcess {
 protected:
  void SetUp() override {
    makeDb(Db::Publications);
    Outcome r = shell("exec \"$V\"");
    ASSERT_EQ(r.exitCode, 0);
    full = isi();
    ASSERT_GT(full.size(), 1000000u);
    unlink(path("isi.txt").c_str());
  }
  // The run has started, and its handlers are in place, once isi.txt is
  // past its first lines.
  bool started() { return fileSize(path("isi.txt")) > 32768; }
  std::string full;
};

// `vorlix | tee log | ...` and Ctrl+C: the terminal sends SIGINT to the whole
// pipeline, and tee dies of it before the program has written its next
// piece. The program still cancels at its next check as on a terminal.
TEST_F(PublicationsRun, CtrlCOnAPipelineWhoseReaderDiesFirst) {
  Pipe console, teeOut;
  int err = openFile(sidePath("err"), O_WRONLY | O_CREAT | O_TRUNC);
  // tee's own output is never read, so the pipeline stops once the pipes
  // are full and the program cannot end before the break.
  pid_t program = spawn({programPath()}, dir, -1, console.write, err, 0);
  pid_t tee = spawn({"tee", sidePath("tee.log")}, side, console.read, teeOut.write, -1, program);
  Reaper endProgram(program), endTee(tee);
  console.closeRead();
  console.closeWrite();
  teeOut.closeWrite();
  close(err);
  ASSERT_TRUE(waitUntil([&] { return started(); }));
  kill(-program, SIGINT);
  Outcome r = waitFor(program);
  EXPECT_EQ(waitFor(tee).signal, SIGINT);
  EXPECT_EQ(r.signal, 0) << "ended by a signal";
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(std::regex_match(readFile(sidePath("err")),
                               std::regex("\r\nCancelled at: VORLIX \\([0-9]+\\) in vorlix\r\n")))
      << readFile(sidePath("err"));
  expectCutAtALine(isi(), full, true);
  std::string teeLog = readFile(sidePath("tee.log"));
  EXPECT_EQ(full.compare(0, teeLog.size(), teeLog), 0);
}

// SIGPIPE from another process is not the program's own write meeting a
// vanished reader: it ends the process by that signal, as SIGTERM does.
TEST_F(PublicationsRun, SigpipeSentByAnotherProcessStillEndsTheRun) {
  // Once, under ThreadSanitizer in a CI run of the whole suite, this run did
  // not end in 120 s; not seen again in 45 runs of it (up to 14 at a time), and the
  // other builds run it. ThreadSanitizer delivers a signal at a point of its
  // own choosing, which with a write that waits for ever for its reader may
  // never come.
  if (testing::kThreadSanitizer) GTEST_SKIP() << "a signal to a run that waits for its reader";
  Pipe console;  // never read
  int err = openFile(sidePath("err"), O_WRONLY | O_CREAT | O_TRUNC);
  pid_t program = spawn({programPath()}, dir, -1, console.write, err);
  Reaper end(program);
  console.closeWrite();
  close(err);
  ASSERT_TRUE(waitUntil([&] { return started(); }));
  kill(program, SIGPIPE);
  Outcome r = waitFor(program);
  EXPECT_EQ(r.signal, SIGPIPE);
  EXPECT_EQ(readFile(sidePath("err")), "");
  expectCutAtALine(isi(), full, false);
}

// The same while the dialog holds a terminal (under tmux): the terminal's
// modes and screen are given back before the signal ends the process.
TEST_F(HostileProcess, SigpipeFromAnotherProcessGivesTheTerminalBack) {
  makeDb(Db::SampleNoCr);
  const std::string socket = sidePath("tmux.sock");
  auto tmux = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"tmux", "-S", socket});
    int out = openFile(sidePath("tmux.out"), O_WRONLY | O_CREAT | O_TRUNC);
    pid_t pid = spawn(args, side, -1, out, -1);
    close(out);
    Outcome o = waitFor(pid);
    o.out = readFile(sidePath("tmux.out"));
    while (!o.out.empty() && o.out.back() == '\n') o.out.pop_back();
    return o;
  };
  if (tmux({"-V"}).exitCode != 0) GTEST_SKIP() << "tmux is not installed";
  struct KillServer {
    std::function<void()> kill;
    ~KillServer() { kill(); }
  } killServer{[&] { tmux({"kill-server"}); }};
  const std::string command =
      "cd '" + dir + "' && unset MORVANE TESSKIN QX_GT; A=$(stty -g); " + "sh -c 'echo $$ > \"" +
      sidePath("pid") + "\"; exec \"$V\"'; E=$?; B=$(stty -g); " +
      "[ \"$A\" = \"$B\" ] && M=same || M=changed; echo \"EXIT=$E MODES=$M\" > \"" +
      sidePath("result") + "\"; exec sleep 600";
  ASSERT_EQ(
      tmux({"-f", "/dev/null", "new-session", "-d", "-x", "80", "-y", "25", "-s", "main", command})
          .exitCode,
      0);
  auto modes = [&] {
    return tmux({"display-message", "-p", "-t", "main",
                 "#{alternate_on} #{mouse_any_flag} #{cursor_flag}"})
        .out;
  };
  EXPECT_TRUE(waitUntil([&] { return modes() == "1 1 0"; })) << "no dialog: " << modes();
  pid_t pid = atoi(readFile(sidePath("pid")).c_str());
  ASSERT_GT(pid, 0);
  kill(pid, SIGPIPE);
  EXPECT_TRUE(waitUntil([&] { return fileExists(sidePath("result")); }));
  EXPECT_EQ(readFile(sidePath("result")), "EXIT=141 MODES=same\n");
  EXPECT_EQ(modes(), "0 0 1");
  EXPECT_EQ(isi(), "<none>");
}

// While the program converts, it holds isi.txt and the tables with both kinds
// of lock: flock(1) cannot take them.
TEST_F(PublicationsRun, TheRunHoldsItsFilesAgainstFlock) {
  Pipe console;  // never read: the run waits in the middle
  pid_t program = spawn({programPath()}, dir, -1, console.write, -1);
  Reaper end(program);
  console.closeWrite();
  ASSERT_TRUE(waitUntil([&] { return started(); }));
  for (const char* file : {"isi.txt", "core.dbf", "au.dbf", "cr.dbf"}) {
    for (const char* kind : {"-x", "-s"}) {
      pid_t probe = spawn({"flock", "-n", kind, file, "true"}, dir, -1, -1, -1);
      EXPECT_EQ(waitFor(probe).exitCode, 1) << "flock " << kind << " " << file << " got the lock";
    }
  }
  console.closeRead();
  Outcome r = waitFor(program);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(sameBytes(isi(), full));
}

// Files held with flock(2) --------------------------------------------------

// Holds a file the way another program does, with a record lock over the whole
// file or with flock(2); the descriptor is not inherited.
class Holder {
 public:
  Holder(const std::string& file, bool flockKind, bool exclusive) {
    fd_ = open(file.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) {
      ADD_FAILURE() << "cannot open " << file;
      return;
    }
    if (flockKind) {
      if (flock(fd_, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) ADD_FAILURE() << "flock";
    } else {
      struct flock fl = {};
      fl.l_type = exclusive ? F_WRLCK : F_RDLCK;
      fl.l_whence = SEEK_SET;
      if (fcntl(fd_, F_OFD_SETLK, &fl) != 0) ADD_FAILURE() << "F_OFD_SETLK";
    }
  }
  ~Holder() {
    if (fd_ >= 0) close(fd_);
  }

 private:
  int fd_ = -1;
};

struct HeldCase {
  const char* file;
  bool exclusive;
};

void PrintTo(const HeldCase& c, std::ostream* os) {
  *os << c.file << (c.exclusive ? " exclusive" : " shared");
}

class HeldFile : public HostileProcess, public ::testing::WithParamInterface<HeldCase> {};

// A file held with flock(2) is in use exactly like one held with a record
// lock: the same "(DOS Error 32)" message, exit code and (untouched) isi.txt.
TEST_P(HeldFile, FlockIsInUseLikeARecordLock) {
  const HeldCase& c = GetParam();
  makeDb(Db::Sample);
  writeFile(path("isi.txt"), "held by another program");
  Outcome byRecordLock, byFlock;
  {
    Holder h(path(c.file), false, c.exclusive);
    byRecordLock = shell("exec \"$V\"");
  }
  EXPECT_EQ(isi(), "held by another program");
  {
    Holder h(path(c.file), true, c.exclusive);
    byFlock = shell("exec \"$V\"");
  }
  EXPECT_EQ(isi(), "held by another program");
  EXPECT_EQ(byFlock.exitCode, 1);
  EXPECT_EQ(byFlock.exitCode, byRecordLock.exitCode);
  EXPECT_TRUE(sameBytes(byFlock.out, byRecordLock.out));
  EXPECT_TRUE(sameBytes(byFlock.err, byRecordLock.err));
  EXPECT_NE(byFlock.err.find(std::string(c.file) + " (DOS Error 32)"), std::string::npos)
      << byFlock.err;
}

INSTANTIATE_TEST_SUITE_P(Lock, HeldFile,
                         ::testing::Values(HeldCase{"core.dbf", true}, HeldCase{"core.dbf", false},
                                           HeldCase{"au.dbt", true}, HeldCase{"cr.fpt", false},
                                           HeldCase{"cs.dbf", true}, HeldCase{"isi.txt", true},
                                           HeldCase{"isi.txt", false}),
                         [](const auto& info) {
                           std::string n = info.param.file;
                           n[n.find('.')] = '_';
                           return n + (info.param.exclusive ? "_exclusive" : "_shared");
                         });

// The shapes of the report: flock(1) holding the file while it runs the
// program, and while another program runs beside it.
TEST_F(HostileProcess, FlockCommandHoldingTheFile) {
  makeDb(Db::Sample);
  Outcome core = shell("exec flock -x core.dbf \"$V\"");
  EXPECT_EQ(core.exitCode, 1);
  EXPECT_EQ(core.err,
            "\r\nError DBFNTX/1001  Open error: core.dbf (DOS Error 32)"
            "\r\nCalled from DBUSEAREA(0)  \r\nCalled from VORLIX(2)  ");
  EXPECT_EQ(isi(), "<none>");

  writeFile(path("isi.txt"), "held");
  Outcome held = shell("exec flock -x isi.txt \"$V\"");
  EXPECT_EQ(held.exitCode, 1);
  EXPECT_EQ(held.err,
            "\r\nError TERM/2013  Create error: isi.txt (DOS Error 32)"
            "\r\nCalled from SET(0)  \r\nCalled from VORLIX(11)  ");
  EXPECT_EQ(isi(), "held");

  // Retry once the other program has let go: the conversion runs.
  Pipe keys;
  int out = openFile(sidePath("out"), O_WRONLY | O_CREAT | O_TRUNC);
  Pipe ready;
  // -o: the lock is flock(1)'s own, not inherited by its command.
  pid_t holder = spawn({"flock", "-o", "-x", "isi.txt", "sh", "-c", "echo held; exec sleep 600"},
                       dir, -1, ready.write, -1, 0);
  Reaper endHolder(holder);
  ready.closeWrite();
  char c = 0;
  ASSERT_EQ(read(ready.read, &c, 1), 1);
  pid_t program = spawn({programPath()}, dir, keys.read, out, -1);
  Reaper endProgram(program);
  keys.closeRead();
  close(out);
  ASSERT_TRUE(waitUntil(
      [&] { return readFile(sidePath("out")).find("(DOS Error 32)") != std::string::npos; }));
  EXPECT_EQ(isi(), "held");
  kill(-holder, SIGTERM);
  waitFor(holder);
  ASSERT_EQ(write(keys.write, "r", 1), 1);
  keys.closeWrite();
  EXPECT_EQ(waitFor(program).exitCode, 0);
  EXPECT_TRUE(sameBytes(isi(), readFile(sourcePath("examples/sample/expected_isi.txt"))));
}

// A symbolic link named isi.txt ------------------------------------------------

enum class Target { Missing, File, ReadOnlyFile, HeldFile, Folder, Table };

struct LinkCase {
  const char* name;
  const char* target;  // where the link leads, relative to the database
  Target kind;
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class LinkedIsi : public HostileProcess, public ::testing::WithParamInterface<LinkCase> {};

// FERASE removes the link itself, never its target, and isi.txt is then
// created as a file of its own; the conversion runs as usual.
TEST_P(LinkedIsi, TheLinkIsErasedAndTheFileCreated) {
  const LinkCase& c = GetParam();
  makeDb(Db::Sample);
  const std::string target = path(c.target);
  if (c.kind == Target::File || c.kind == Target::ReadOnlyFile || c.kind == Target::HeldFile)
    writeFile(target, "kept");
  if (c.kind == Target::ReadOnlyFile) chmod(target.c_str(), 0444);
  if (c.kind == Target::Folder) std::filesystem::create_directory(target);
  const std::string before =
      c.kind == Target::Missing || c.kind == Target::Folder ? "" : readFile(target);
  ASSERT_EQ(symlink(c.target, path("isi.txt").c_str()), 0);
  inputs = snapshotInputs(dir);
  std::unique_ptr<Holder> holder;
  if (c.kind == Target::HeldFile) holder = std::make_unique<Holder>(target, true, true);

  Outcome r = shell("exec \"$V\"");
  holder.reset();
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(isSymlink(path("isi.txt")));
  const std::string expected = readFile(sourcePath("examples/sample/expected_isi.txt"));
  EXPECT_TRUE(sameBytes(isi(), expected));
  EXPECT_TRUE(sameBytes(r.out, expected.substr(0, expected.size() - 1)));
  switch (c.kind) {
    case Target::Missing:
      EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(target)))
          << "the create followed the link";
      break;
    case Target::Folder:
      EXPECT_TRUE(std::filesystem::is_empty(target));
      break;
    default:
      EXPECT_TRUE(sameBytes(readFile(target), before));
  }
  chmod(target.c_str(), 0644);
}

INSTANTIATE_TEST_SUITE_P(
    Link, LinkedIsi,
    ::testing::Values(LinkCase{"dangling_into_a_missing_folder", "missing/out.txt",
                               Target::Missing},
                      LinkCase{"dangling_in_this_folder", "out.txt", Target::Missing},
                      LinkCase{"to_a_file", "kept.txt", Target::File},
                      LinkCase{"to_a_read_only_file", "kept.txt", Target::ReadOnlyFile},
                      LinkCase{"to_a_held_file", "kept.txt", Target::HeldFile},
                      LinkCase{"to_a_folder", "folder", Target::Folder},
                      LinkCase{"to_a_table", "core.dbf", Target::Table}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorlix::testing

/*
 * Drives ExportFile through begin, appends to its buffer, flushes and a closing commit or abandon,
 * and looks between the steps at what another program would find in the directory: the named file
 * whole, old or new, and a temporary while the export is open. The fixture gives a test its own
 * scratch directory, and comparing the full listing makes a leftover under an unexpected name fail
 * too. Results are 0 or a DOS error code. FaultyFs passes calls on to the real file system and
 * fails chosen ones, for errors a healthy disk will not give on request. Ends by signal or exit()
 * are played in a forked child, and the parent inspects the directory once the child is reaped.
 */
#include "conversion/export/export_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "support/files.h"

namespace vorlix {
namespace {

using testing::fileExists;
using testing::readFile;
using testing::writeFile;

// A set, because directory_iterator gives names in no particular order. Hidden names are included,
// "." and ".." are not, so a hidden temporary shows up in the comparison.
std::set<std::string> listDir(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.insert(e.path().filename().string());
  return names;
}

// A pattern of bytes that shows any byte lost, doubled or moved.
std::string pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  // Unsigned 32-bit arithmetic wraps, so a seed gives the same bytes on every run.
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of such a generator have short periods: the
    // lowest byte repeats after 256 steps, and a block moved by 256 bytes would then go unnoticed.
    s[i] = static_cast<char>(x >> 24);
  }
  return s;
}

class ExportFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "export_file_test.XXXXXX").string();
    // mkdtemp writes the chosen name over the XXXXXX in place, so it needs the writable data() and
    // tmpl holds the real path only afterwards.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
    target = dir + "/isi.txt";
  }
  void TearDown() override {
    // A test may leave the directory at 0555, and entries of a directory without write access
    // cannot be removed.
    chmod(dir.c_str(), 0755);
    std::filesystem::remove_all(dir);
  }
  std::string dir, target;
};

TEST_F(ExportFileTest, ReplacesTheNamedFileOnlyAtCommit) {
  writeFile(target, "old export");
  ExportFile f;
  ASSERT_EQ(f.begin(target), 0);
  EXPECT_TRUE(f.isOpen());
  // The temporary is hidden, beside the named file, and named after it.
  std::string temp = f.temporaryName();
  // rfind with position 0 looks only at the start of the string, so this is a prefix test.
  EXPECT_EQ(temp.rfind(dir + "/.isi.txt.vorlix-", 0), 0u) << temp;
  EXPECT_TRUE(temp.ends_with(".tmp")) << temp;
  // The temporary's name carries the directory as given to begin; substr drops it and the slash to
  // match the bare names of listDir.
  EXPECT_EQ(listDir(dir), (std::set<std::string>{"isi.txt", temp.substr(dir.size() + 1)}));

  // Writes of about 1 MiB while the named file stays as it was.
  std::string data = pattern(3 * ExportFile::kBufferSize + 12345, 1);
  // The extra 12345 bytes make sure of the third full buffer. Pieces are 4000 bytes, so a buffer
  // is found full with under 4000 bytes too many; even if all of it is written each time, three
  // writes overshoot by less than 12000 and the data still reaches them.
  size_t at = 0;
  while (at < data.size()) {
    size_t n = std::min<size_t>(4000, data.size() - at);
    f.buffer().append(std::string_view(data).substr(at, n));
    at += n;
    ASSERT_EQ(f.writeIfFull(), 0);
    EXPECT_LT(f.buffer().size(), ExportFile::kBufferSize);
    EXPECT_EQ(readFile(target), "old export");
  }
  // Whole buffers reached the file; the rest waits for the commit.
  EXPECT_GE(f.bytesWritten(), 3 * ExportFile::kBufferSize);
  // Written and still buffered bytes add up to what was appended: none lost on the way, none
  // counted twice.
  EXPECT_EQ(f.bytesWritten() + f.buffer().size(), data.size());
  ASSERT_EQ(f.commit(), 0);
  EXPECT_FALSE(f.isOpen());
  EXPECT_EQ(readFile(target), data);
  EXPECT_EQ(listDir(dir), std::set<std::string>{"isi.txt"});
}

TEST_F(ExportFileTest, CreatesTheNamedFileWhenThereIsNone) {
  ExportFile f;
  ASSERT_EQ(f.begin(target), 0);
  // begin makes the temporary but not the named file, which must stay absent until the commit.
  EXPECT_FALSE(fileExists(target));
  f.buffer().append("FN x\r\nEF");
  ASSERT_EQ(f.commit(), 0);
  EXPECT_EQ(readFile(target), "FN x\r\nEF");
  EXPECT_EQ(listDir(dir), std::set<std::string>{"isi.txt"});
}

TEST_F(ExportFileTest, AbandonAndDestructionLeaveTheOldFileAndNoTemporary) {
  writeFile(target, "old");
  {
    ExportFile f;
    ASSERT_EQ(f.begin(target), 0);
    f.buffer().append(pattern(2 * ExportFile::kBufferSize, 2));
    // flush writes what is buffered without waiting for a full buffer, so abandon has a temporary
    // with content to remove.
    ASSERT_EQ(f.flush(), 0);
    f.abandon();
    EXPECT_FALSE(f.isOpen());
    f.abandon();  // a second time changes nothing
    EXPECT_EQ(listDir(dir), std::set<std::string>{"isi.txt"});
    // The same object may begin again.
    ASSERT_EQ(f.begin(target), 0);
    // These bytes are on disk in the temporary when the scope ends, so the destructor has a
    // partial export to clear away.
    f.buffer().append("partial");
    ASSERT_EQ(f.flush(), 0);
  }  // destroyed without commit: the run did not complete
  EXPECT_EQ(readFile(target), "old");
  EXPECT_EQ(listDir(dir), std::set<std::string>{"isi.txt"});
}

TEST_F(ExportFileTest, KeepsThePermissionBitsOfTheFileItReplaces) {
  writeFile(target, "old");
  chmod(target.c_str(), 0640);
  ExportFile f;
  ASSERT_EQ(f.begin(target), 0);
  // Nothing was appended: an empty export is still committed and replaces the old content, hence
  // the size 0 below.
  ASSERT_EQ(f.commit(), 0);
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(st.st_size, 0);
}

// The named file is refused where the ISI form's create refuses it, with the
// same codes, and nothing is left behind.
TEST_F(ExportFileTest, RefusesTheNamedFileAsTheIsiFormDoes) {
  // One object serves for all the refusals, so each further begin also shows that a refused one
  // leaves nothing open in it.
  ExportFile f;
  EXPECT_EQ(f.begin(dir + "/missing/isi.txt"), 3);

  writeFile(target, "read-only");
  chmod(target.c_str(), 0444);
  EXPECT_EQ(f.begin(target), 5);
  EXPECT_EQ(readFile(target), "read-only");
  chmod(target.c_str(), 0644);
  std::filesystem::remove(target);

  std::filesystem::create_directory(target);
  EXPECT_EQ(f.begin(target), 5);
  std::filesystem::remove(target);

  // A FIFO is no file to replace, and opening it must not wait for a writer.
  ASSERT_EQ(mkfifo(target.c_str(), 0644), 0);
  EXPECT_EQ(f.begin(target), 5);
  std::filesystem::remove(target);

  // Held by another program.
  writeFile(target, "held");
  int fd = open(target.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  // Zeroed on purpose: start and length 0 lock the whole file, and an open file description lock
  // requires l_pid to be 0.
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  // An F_OFD_SETLK lock belongs to the open file description, not to the process. A plain F_SETLK
  // lock would not conflict with one asked for by this same process, and the test could not stand
  // in for another program.
  ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &fl), 0);
  EXPECT_EQ(f.begin(target), 32);
  // Closing the only descriptor of the description drops the lock, which the last begin of this
  // test relies on.
  close(fd);
  EXPECT_EQ(readFile(target), "held");

  EXPECT_FALSE(f.isOpen());
  EXPECT_EQ(listDir(dir), std::set<std::string>{"isi.txt"});
  ASSERT_EQ(f.begin(target), 0);  // free again
}

TEST_F(ExportFileTest, ASecondRunOnTheSameNameIsRefusedWhileTheFirstHoldsIt) {
  writeFile(target, "old");
  ExportFile first, second;
  ASSERT_EQ(first.begin(target), 0);
  EXPECT_EQ(second.begin(target), 32);
  // The commit must also let go of the name, or the second begin below would still get 32.
  ASSERT_EQ(first.commit(), 0);
  ASSERT_EQ(second.begin(target), 0);
  second.abandon();
}

TEST_F(ExportFileTest, ADirectoryWithoutWriteAccessIsRefusedWith5) {
  // Root passes the permission check, so the mode set below would refuse nothing.
  if (geteuid() == 0) GTEST_SKIP() << "root may write any directory";
  chmod(dir.c_str(), 0555);
  ExportFile f;
  EXPECT_EQ(f.begin(target), 5);
}

TEST_F(ExportFileTest, AtMostFourAtOnce) {
  ExportFile f[ExportFile::kMaxOpen + 1];
  for (int i = 0; i < ExportFile::kMaxOpen; ++i)
    ASSERT_EQ(f[i].begin(dir + "/out" + std::to_string(i)), 0);
  // The names all differ, so the 4 can come only from the number of files open, not from a name
  // being held.
  EXPECT_EQ(f[ExportFile::kMaxOpen].begin(dir + "/outx"), 4);
  // Giving up one export must free its place for the one just refused.
  f[0].abandon();
  EXPECT_EQ(f[ExportFile::kMaxOpen].begin(dir + "/outx"), 0);
}

TEST_F(ExportFileTest, RemoveTemporaryNowRemovesEveryOpenTemporary) {
  writeFile(target, "old");
  ExportFile a, b;
  ASSERT_EQ(a.begin(target), 0);
  ASSERT_EQ(b.begin(dir + "/other.txt"), 0);
  a.buffer().append("x");
  ASSERT_EQ(a.flush(), 0);
  removeTemporaryNow();
  // The second call finds the temporaries already gone and must do no harm, as when a signal
  // handler and an exit path both get here.
  removeTemporaryNow();
  EXPECT_EQ(listDir(dir), std::set<std::string>{"isi.txt"});
  // Both objects are still open although their files were removed beneath them; abandon has to
  // cope with that.
  a.abandon();
  b.abandon();
  EXPECT_EQ(readFile(target), "old");
}

// SIGTERM in the middle of a run: the handler removes the temporary and the
// old file survives whole.
TEST_F(ExportFileTest, SigtermRemovesTheTemporary) {
  writeFile(target, "old export");
  // The child writes a byte here once its temporary has content; without it the parent could send
  // the signal before there is anything to remove.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    struct sigaction sa = {};
    sa.sa_handler = [](int sig) {
      removeTemporaryNow();
      // Back to the default action and raised again, so that the process really dies of the signal
      // and the parent sees WIFSIGNALED. The signal is blocked while its handler runs, so it takes
      // effect when the handler returns.
      signal(sig, SIG_DFL);
      raise(sig);
    };
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    ExportFile f;
    // _exit keeps the child out of the exit handlers and of the parent's test run; the different
    // codes tell which step failed.
    if (f.begin(target) != 0) _exit(3);
    // One byte more than a buffer, so that writeIfFull has to write.
    f.buffer().append(pattern(ExportFile::kBufferSize + 1, 3));
    if (f.writeIfFull() != 0) _exit(4);
    if (write(ready[1], "r", 1) != 1) _exit(5);
    for (;;) pause();
  }
  // With the parent's own write end closed, the read below ends with 0 bytes if the child dies
  // early, instead of waiting forever.
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  EXPECT_EQ(listDir(dir).size(), 2u);  // the named file and the temporary
  kill(child, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_EQ(readFile(target), "old export");
  EXPECT_EQ(listDir(dir), std::set<std::string>{"isi.txt"});
}

// exit() without a commit (a path that skips the destructors) also removes it.
TEST_F(ExportFileTest, ExitRemovesTheTemporary) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // exit() runs exit handlers and static destructors but not those of heap objects, so the
    // removal cannot come from the destructor of ExportFile.
    auto* f = new ExportFile;  // never destroyed
    if (f->begin(target) != 0) _exit(3);
    std::exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(listDir(dir).empty());
}

// The real file system with failures on demand.
class FaultyFs : public ReplaceFileSystem {
 public:
  int holdTarget(const std::string& p, NativeFile& h) override { return real.holdTarget(p, h); }
  void releaseTarget(NativeFile h) override { real.releaseTarget(h); }
  // The name is recorded before any failure is played, so created lists refused attempts too.
  // failCreate wins over takenNames and does not use it up.
  int createNew(const std::string& p, NativeFile like, NativeFile& c) override {
    created.push_back(p);
    if (failCreate != 0) return failCreate;
    if (takenNames > 0) {
      --takenNames;
      return kExists;
    }
    return real.createNew(p, like, c);
  }
  // Of 300 bytes offered to a failing call, 100 go through the real call, which also fills in w,
  // and then 112 is returned; the caller has to go on from byte 100. A real error comes before the
  // played one.
  int writeAll(NativeFile f, const char* d, size_t n, size_t& w) override {
    if (failWrites > 0) {
      --failWrites;
      // Part of the bytes reach the file before the disk is full.
      size_t part = n / 3;
      int os = real.writeAll(f, d, part, w);
      return os ? os : 112;
    }
    return real.writeAll(f, d, n, w);
  }
  int close(NativeFile f) override {
    // The file is really closed even when a failure is to be reported, so no descriptor leaks.
    int os = real.close(f);
    return failClose ? 112 : os;
  }
  int replace(const std::string& a, const std::string& b) override {
    // Fails before touching either file, so the temporary and the named file are both as they
    // were.
    if (failReplace > 0) {
      --failReplace;
      return 5;
    }
    return real.replace(a, b);
  }
  void remove(const std::string& p) override { real.remove(p); }
  // A fixed number, so that a test can look for it in the temporary's name.
  unsigned long processId() override { return 4242; }
  NativeFile keepHeld(NativeFile f) override { return real.keepHeld(f); }
  uint64_t randomBits() override { return real.randomBits(); }
  bool listDirectory(const std::string& d, std::vector<std::string>& names) override {
    return real.listDirectory(d, names);
  }
  bool removeIfUnheld(const std::string& p) override {
    removed.push_back(p);
    return real.removeIfUnheld(p);
  }

  ReplaceFileSystem& real = systemReplaceFileSystem();
  std::vector<std::string> created, removed;
  // The first three count down, one per affected call, and then the calls work again; failCreate
  // is a code that is returned until it is set back to 0, and failClose likewise stays on.
  int takenNames = 0, failWrites = 0, failReplace = 0, failCreate = 0;
  bool failClose = false;
};

TEST_F(ExportFileTest, ADiskFullWriteIsReportedAndARetryGoesOnWhereItStopped) {
  writeFile(target, "old");
  FaultyFs fs;
  ExportFile f(fs);
  ASSERT_EQ(f.begin(target), 0);
  std::string data = pattern(ExportFile::kBufferSize + 100, 4);
  f.buffer().append(data);
  // One failure for writeIfFull and one for flush. Of 900 bytes offered, the first would leave 600
  // and the second, offered those, 400: both take bytes out of the buffer, and the sum below must
  // hold after that.
  fs.failWrites = 2;
  EXPECT_EQ(f.writeIfFull(), 112);
  EXPECT_EQ(f.flush(), 112);
  EXPECT_GT(f.bytesWritten(), 0u);
  EXPECT_EQ(f.bytesWritten() + f.buffer().size(), data.size());
  // Appended behind the unwritten rest; the commit has to write the rest first and then this.
  f.buffer().append("tail");
  ASSERT_EQ(f.commit(), 0);
  EXPECT_EQ(readFile(target), data + "tail");
  EXPECT_EQ(listDir(dir), std::set<std::string>{"isi.txt"});
}

// The hints of a replace: while an existing file is to be replaced, its
// cache may be dropped and what reaches the temporary goes to writeback in
// whole pages, in order; a new file gets neither hint. The files are the same.
TEST_F(ExportFileTest, AReplaceHandsWhatIsWrittenToWritebackAsItGoes) {
  // FaultyFs leaves these two hints to the base class. They are recorded here and not passed on.
  struct HintedFs : FaultyFs {
    void dropCache(NativeFile h) override { dropped.push_back(h); }
    void startWriteback(NativeFile, uint64_t offset, uint64_t length) override {
      ranges.emplace_back(offset, length);
    }
    std::vector<NativeFile> dropped;
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
  };
  const std::string data = pattern(3 * ExportFile::kBufferSize + 777, 9);
  for (bool exists : {true, false}) {
    SCOPED_TRACE(exists);
    std::error_code ignored;
    // The second round needs the name free, and the first round has just committed a file there.
    std::filesystem::remove(target, ignored);
    if (exists) writeFile(target, "old");
    HintedFs fs;
    ExportFile f(fs);
    ASSERT_EQ(f.begin(target), 0);
    // Called in both rounds; with no file to replace it must not reach dropCache.
    f.dropTargetCache();
    for (size_t at = 0; at < data.size(); at += ExportFile::kBufferSize) {
      f.buffer().append(std::string_view(data).substr(at, ExportFile::kBufferSize));
      ASSERT_EQ(f.flush(), 0);
    }
    ASSERT_EQ(f.commit(), 0);
    EXPECT_EQ(readFile(target), data);
    EXPECT_EQ(fs.dropped.size(), exists ? 1u : 0u);
    uint64_t next = 0;
    for (const auto& [offset, length] : fs.ranges) {
      // Each range starts where the one before ended: no gap, no overlap, no step back.
      EXPECT_EQ(offset, next);
      EXPECT_EQ((offset + length) % 4096, 0u);
      next = offset + length;
    }
    // The last, partly filled page is not announced: 10000 bytes would give 8192. A new file gives
    // no ranges, so next stays 0.
    EXPECT_EQ(next, exists ? data.size() / 4096 * 4096 : 0u);
  }
}

TEST_F(ExportFileTest, AFailedCommitWriteLeavesTheOldFile) {
  writeFile(target, "old");
  FaultyFs fs;
  ExportFile f(fs);
  ASSERT_EQ(f.begin(target), 0);
  f.buffer().append("new");
  fs.failWrites = 1;
  EXPECT_EQ(f.commit(), 112);
  EXPECT_EQ(readFile(target), "old");
  f.abandon();  // the answer Quit
  EXPECT_EQ(readFile(target), "old");
  EXPECT_EQ(listDir(dir), std::set<std::string>{"isi.txt"});
}

TEST_F(ExportFileTest, AFailedCloseNeverReplacesTheNamedFile) {
  writeFile(target, "old");
  FaultyFs fs;
  ExportFile f(fs);
  ASSERT_EQ(f.begin(target), 0);
  f.buffer().append("new");
  fs.failClose = true;
  EXPECT_EQ(f.commit(), 112);
  EXPECT_EQ(f.commit(), 112);  // Retry cannot bring the lost bytes back
  EXPECT_EQ(readFile(target), "old");
  // The temporary is gone before abandon is called: unlike after a failed replace, there is
  // nothing worth keeping for a retry.
  EXPECT_EQ(listDir(dir), std::set<std::string>{"isi.txt"});
  f.abandon();
  EXPECT_FALSE(f.isOpen());
}

TEST_F(ExportFileTest, AFailedReplaceKeepsTheTemporaryForARetry) {
  writeFile(target, "old");
  FaultyFs fs;
  ExportFile f(fs);
  ASSERT_EQ(f.begin(target), 0);
  f.buffer().append("new");
  fs.failReplace = 1;
  EXPECT_EQ(f.commit(), 5);
  EXPECT_EQ(readFile(target), "old");
  EXPECT_EQ(listDir(dir).size(), 2u);
  // Nothing is appended again; the second commit must make do with the temporary that was kept.
  ASSERT_EQ(f.commit(), 0);
  EXPECT_EQ(readFile(target), "new");
  EXPECT_EQ(listDir(dir), std::set<std::string>{"isi.txt"});
}

TEST_F(ExportFileTest, ATakenTemporaryNameIsSkippedNotOpened) {
  FaultyFs fs;
  fs.takenNames = 3;
  ExportFile f(fs);
  ASSERT_EQ(f.begin(target), 0);
  // Three names reported as taken and the fourth made. All four must differ, since trying a taken
  // name again could not succeed.
  ASSERT_EQ(fs.created.size(), 4u);
  EXPECT_EQ(std::set<std::string>(fs.created.begin(), fs.created.end()).size(), 4u);
  EXPECT_EQ(f.temporaryName(), fs.created.back());
  EXPECT_NE(f.temporaryName().find(".vorlix-4242-"), std::string::npos);
  ASSERT_EQ(f.commit(), 0);
}

TEST_F(ExportFileTest, AVeryLongNameGetsAShortTemporaryBesideIt) {
  // The name is 244 bytes long. With a dot before it and ".vorlix-" and ".tmp" behind, it would
  // reach 257 even without the numbers, over the 255 bytes common file systems allow, so the
  // temporary leaves the name out.
  std::string longName = dir + "/" + std::string(240, 'n') + ".txt";
  ExportFile f;
  ASSERT_EQ(f.begin(longName), 0);
  EXPECT_EQ(f.temporaryName().rfind(dir + "/.vorlix-", 0), 0u) << f.temporaryName();
  f.buffer().append("x");
  ASSERT_EQ(f.commit(), 0);
  EXPECT_EQ(readFile(longName), "x");
}

TEST_F(ExportFileTest, ANameWithoutDirectoryStaysInTheCurrentOne) {
  std::string cwd = std::filesystem::current_path().string();
  ASSERT_EQ(chdir(dir.c_str()), 0);
  ExportFile f;
  // Results are kept and checked after the return to the old directory: an ASSERT failing here
  // would leave the process in a directory that TearDown deletes.
  int os = f.begin("isi.txt");
  std::string temp = f.temporaryName();
  int committed = f.commit();
  EXPECT_EQ(chdir(cwd.c_str()), 0);
  EXPECT_EQ(os, 0);
  EXPECT_EQ(committed, 0);
  EXPECT_EQ(temp.rfind(".isi.txt.vorlix-", 0), 0u) << temp;
  EXPECT_EQ(listDir(dir), std::set<std::string>{"isi.txt"});
}

TEST(ExportTemporaryName, IsThePatternOfTheTemporariesAndNothingElse) {
  // The rows vary one part at a time: the leading dot, ".vorlix-" in lower case, a decimal number,
  // a dash, lower-case hex digits, and ".tmp" as the very end. An empty number on either side of
  // the dash is refused.
  const std::pair<const char*, bool> cases[] = {
      {".isi.txt.vorlix-12-0123456789abcdef.tmp", true},
      {".isi.txt.vorlix-1-0.tmp", true},  // the decimal count of earlier versions
      {".vorlix-4242-ff.tmp", true},      // beside a very long name
      {".a.b.vorlix-7-a.tmp", true},
      {"isi.txt.vorlix-12-ab.tmp", false},  // not hidden
      {".isi.txt.vorlix--ab.tmp", false},
      {".isi.txt.vorlix-12-.tmp", false},
      {".isi.txt.vorlix-1x-ab.tmp", false},
      {".isi.txt.vorlix-12-AB.tmp", false},
      {".isi.txt.vorlix-12-ab.tmp~", false},
      {".isi.txtvorlix-12-ab.tmp", false},
      {".isi.txt.Vorlix-12-ab.tmp", false},
      {".isi.tmp", false},
      {".tmp", false},
      {"isi.txt", false},
  };
  for (const auto& [name, is] : cases) EXPECT_EQ(isExportTemporaryName(name), is) << name;
}

// A killed run's temporaries go with the next run's begin; what a live run
// holds, and whatever is not a temporary of this program, stays.
TEST_F(ExportFileTest, StaleTemporariesGoAndHeldOnesStay) {
  writeFile(target, "old");
  // Nobody holds these. Those made for another export name, or with no name in them, have to go as
  // well, although the runs below write other files.
  const std::set<std::string> stale = {".isi.txt.vorlix-1-0.tmp", ".isi.txt.vorlix-1-1.tmp",
                                       ".isi.txt.vorlix-99999-0123456789abcdef.tmp",
                                       ".other.txt.vorlix-7-ab.tmp", ".vorlix-7-cd.tmp"};
  for (const std::string& name : stale) writeFile(dir + "/" + name, "left by a killed run");
  // Not this program's, or not a file to remove.
  const std::set<std::string> others = {"isi.txt",
                                        ".isi.txt.tmp",
                                        "notes.vorlix-1-0.tmp",
                                        ".link.vorlix-1-0.tmp",
                                        ".dir.vorlix-1-0.tmp",
                                        ".flocked.vorlix-1-0.tmp"};
  writeFile(dir + "/.isi.txt.tmp", "a user's");
  writeFile(dir + "/notes.vorlix-1-0.tmp", "a user's");
  // Lies beside the scratch directory, so TearDown does not reach it and the test removes it
  // itself.
  const std::string outside = dir + "-outside";
  writeFile(outside, "the link's target");
  // The link's name fits the pattern, yet neither the link nor the file it points to may be
  // removed.
  ASSERT_EQ(symlink(outside.c_str(), (dir + "/.link.vorlix-1-0.tmp").c_str()), 0);
  std::filesystem::create_directory(dir + "/.dir.vorlix-1-0.tmp");
  writeFile(dir + "/.flocked.vorlix-1-0.tmp", "held by another program");
  int held = open((dir + "/.flocked.vorlix-1-0.tmp").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  // Even a shared lock has to count as held. flock locks go with the open file description, so
  // this one also stands against a lock tried from this same process.
  ASSERT_EQ(flock(held, LOCK_SH), 0);

  // A live run's temporary, held by another export file.
  ExportFile live;
  ASSERT_EQ(live.begin(dir + "/live.txt"), 0);
  const std::string liveTemp = live.temporaryName().substr(dir.size() + 1);

  ExportFile f;
  ASSERT_EQ(f.begin(target), 0);
  std::set<std::string> want = others;
  want.insert(liveTemp);
  want.insert(f.temporaryName().substr(dir.size() + 1));
  // The whole listing is compared: all stale names gone, all others kept, and the two temporaries
  // of the open exports.
  EXPECT_EQ(listDir(dir), want);
  EXPECT_EQ(readFile(outside), "the link's target");
  f.buffer().append("new");
  ASSERT_EQ(f.commit(), 0);
  live.abandon();
  close(held);
  EXPECT_EQ(readFile(target), "new");
  std::filesystem::remove(outside);
}

// From its close to its replace the temporary is still held: a run that
// begins meanwhile (a failed replace waits for Retry) leaves it alone.
TEST_F(ExportFileTest, AClosedTemporaryWaitingForItsReplaceIsStillHeld) {
  writeFile(target, "old");
  FaultyFs fs;
  ExportFile f(fs);
  ASSERT_EQ(f.begin(target), 0);
  f.buffer().append("new");
  fs.failReplace = 1;
  EXPECT_EQ(f.commit(), 5);
  const std::string temp = f.temporaryName();
  ExportFile other;
  // Another export name in the same directory, so that this begin is not refused for the held name
  // and gets as far as clearing stale temporaries.
  ASSERT_EQ(other.begin(dir + "/other.txt"), 0);
  other.abandon();
  EXPECT_TRUE(fileExists(temp));
  ASSERT_EQ(f.commit(), 0);
  EXPECT_EQ(readFile(target), "new");
  EXPECT_EQ(listDir(dir), std::set<std::string>{"isi.txt"});
}

// A temporary that cannot be made is told apart from a named file that is
// refused, so that the message can name what failed.
TEST_F(ExportFileTest, SaysWhenItIsTheTemporaryThatCannotBeMade) {
  writeFile(target, "old");
  FaultyFs fs;
  ExportFile f(fs);
  fs.failCreate = 5;
  EXPECT_EQ(f.begin(target), 5);
  // The code 5 is the same as for a read-only named file, so the caller can tell the two apart
  // only by this flag.
  EXPECT_TRUE(f.temporaryRefused());
  fs.failCreate = 0;
  EXPECT_EQ(f.begin(dir + "/missing/isi.txt"), 3);
  // The flag was set by the begin before; a refusal of the named file has to clear it again.
  EXPECT_FALSE(f.temporaryRefused());
  chmod(target.c_str(), 0444);
  EXPECT_EQ(f.begin(target), 5);
  EXPECT_FALSE(f.temporaryRefused());
  chmod(target.c_str(), 0644);
  ASSERT_EQ(f.begin(target), 0);
  EXPECT_FALSE(f.temporaryRefused());
  f.abandon();
  EXPECT_EQ(readFile(target), "old");
  EXPECT_EQ(listDir(dir), std::set<std::string>{"isi.txt"});
}

}  // namespace
}  // namespace vorlix

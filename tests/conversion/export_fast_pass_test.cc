// The fast pass of both forms against the statements it stands for, in this
// process, on generated databases: the same export (or isi.txt) byte for
// byte, the same polls (each at the same step: the same trace on the same
// core record), the same steps left at the end, the same errors, messages and
// exit code, and no file left but the tables and the output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "conversion/vorlix.h"
#include "runtime/runtime.h"
#include "support/files.h"
#include "support/program_run.h"

namespace vorlix {
namespace {

std::string traceOf(const ProcStack& procs) {
  std::string s;
  const auto& frames = procs.frames();
  for (auto it = frames.rbegin(); it != frames.rend(); ++it)
    s += (s.empty() ? "" : " / ") + ProcStack::displayName(*it) + " (" + std::to_string(it->line) +
         ")";
  return s;
}

struct Conversion {
  int exitCode = -1;
  std::string console, err;
  std::string isi;  // "" when there is none
  std::vector<std::string> polls;
  uint32_t stepsLeft = 0;
  uint64_t fast = 0;
  std::set<std::string> files;  // in the directory afterwards
};

// The exit status of a shell command.
int shell(const std::string& command) { return std::system(command.c_str()); }

std::set<std::string> filesIn(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.insert(e.path().filename().string());
  return names;
}

// Converts `dir` with --format=wos in this process, recording every poll;
// `keys` are the keyboard (then its end, which answers Quit), `files` the
// export file's system calls.
Conversion convert(const std::string& dir, bool fastPass, OutputForm form = OutputForm::Export,
                   const std::string& keys = "", ReplaceFileSystem* files = nullptr) {
  char here[4096];
  EXPECT_NE(getcwd(here, sizeof here), nullptr);
  EXPECT_EQ(chdir(dir.c_str()), 0);
  const std::string errPath = dir + "/../err-" + (fastPass ? "fast" : "statements");
  const std::string outPath = dir + "/../out-" + (fastPass ? "fast" : "statements");
  const std::string keysPath = dir + "/../keys";
  testing::writeFile(keysPath, keys);
  int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int in = ::open(keysPath.c_str(), O_RDONLY);
  RuntimeEnvironment env;
  env.args = {"vorlix"};
  env.getenv = [](const char*) -> const char* { return nullptr; };
  env.inFd = in;
  env.outFd = out;
  env.errFd = err;
  Conversion c;
  c.exitCode = runProgram(std::move(env), [&](Runtime& rt) {
    VorlixOptions options;
    options.form = form;
    options.fastPass = fastPass;
    options.fastPublications = &c.fast;
    options.exportFiles = files;
    registerVorlixWith(rt, options);
    // VORLIX itself, and the steps it leaves before the next poll.
    Procedure vorlix = rt.procedures["VORLIX"];
    rt.procedures["MAIN"] = [vorlix, &c](Runtime& r, const std::vector<std::string>& args) {
      struct End {
        Runtime& r;
        Conversion& c;
        ~End() { c.stepsLeft = r.procs.stepsToPoll(); }
      } end{r, c};
      vorlix(r, args);
    };
    rt.procs.setPollHook([&rt, &c] {
      std::string poll = traceOf(rt.procs);
      if (WorkArea* core = rt.areas.area(1); core && core->table)
        poll += " at core record " + std::to_string(core->table->recordNumber());
      c.polls.push_back(poll);
    });
  });
  ::close(out);
  ::close(err);
  ::close(in);
  EXPECT_EQ(chdir(here), 0);
  c.err = testing::readFile(errPath);
  c.console = testing::readFile(outPath);
  if (testing::fileExists(dir + "/isi.txt")) c.isi = testing::readFile(dir + "/isi.txt");
  c.files = filesIn(dir);
  return c;
}

std::string generate(const std::string& label, int publications, bool memo,
                     const std::string& more = "") {
  std::string db = testing::makeScratchDir(label) + "/db";
  std::filesystem::create_directories(db);
  EXPECT_EQ(shell(std::string(VORLIX_GEN_DB) + " --publications " + std::to_string(publications) +
                  " --out '" + db + "'" + (memo ? " --memo" : "") + more + " > /dev/null"),
            0);
  return db;
}

// The tables and memo files of a database, in a directory of their own.
void copyDatabase(const std::string& from, const std::string& to) {
  std::filesystem::create_directories(to);
  for (const auto& e : std::filesystem::directory_iterator(from)) {
    const std::string ext = e.path().extension().string();
    if (ext == ".dbf" || ext == ".fpt") std::filesystem::copy(e.path(), to);
  }
}

// Both ways on copies of one database.
void expectTheSame(const std::string& db, const std::string& expectedIsi, int minFast,
                   OutputForm form = OutputForm::Export) {
  copyDatabase(db, db + "-statements");
  copyDatabase(db, db + "-fast");
  Conversion slow = convert(db + "-statements", false, form);
  Conversion fast = convert(db + "-fast", true, form);
  EXPECT_EQ(slow.exitCode, fast.exitCode);
  EXPECT_EQ(slow.err, fast.err);
  EXPECT_TRUE(slow.isi == fast.isi) << "the exports differ";
  if (!expectedIsi.empty()) {
    EXPECT_TRUE(fast.isi == expectedIsi) << "not the expected export";
  }
  EXPECT_EQ(slow.polls, fast.polls);
  EXPECT_GT(slow.polls.size(), 20u);
  EXPECT_EQ(slow.stepsLeft, fast.stepsLeft);
  EXPECT_EQ(slow.files, fast.files);
  EXPECT_EQ(slow.fast, 0u);
  EXPECT_GE(fast.fast, static_cast<uint64_t>(minFast));
}

TEST(ExportFastPass, SamePublicationsPollsAndStepsAsTheStatements) {
  std::string db = generate("fast-plain", 20000, false);
  expectTheSame(db, testing::readFile(db + "/expected_wos.txt"), 19000);
}

TEST(ExportFastPass, MemoTextsReadInPlaceAsTheStatementsReadThem) {
  std::string db = generate("fast-memo", 20000, true);
  expectTheSame(db, testing::readFile(db + "/expected_wos.txt"), 19000);
}

// Detail tables in core's order: their pages are given back as the key
// indexes are built and behind the pass; nothing a read gives changes.
TEST(ExportFastPass, DetailTablesInCoresOrder) {
  std::string db = generate("fast-in-order", 20000, true, " --details-in-order");
  expectTheSame(db, testing::readFile(db + "/expected_wos.txt"), 19000);
}

TEST(ExactFastPass, DetailTablesInCoresOrder) {
  std::string db = generate("exact-fast-in-order", 20000, true, " --details-in-order");
  expectTheSame(db, testing::readFile(db + "/expected_isi.txt"), 19000, OutputForm::Exact);
}

// A memo in the middle of cr.fpt that is no text: the fast pass leaves its
// publication to the statements, which stop there with the error; the
// publications before it were made by the fast pass, and nothing is left but
// the tables (the export of the run before stays as it was).
TEST(ExportFastPass, AnErrorInTheMiddleIsTheStatementsError) {
  std::string db = generate("fast-error", 20000, true);
  std::string fpt = testing::readFile(db + "/cr.fpt");
  const size_t block = (static_cast<uint8_t>(fpt[6]) << 8) | static_cast<uint8_t>(fpt[7]);
  ASSERT_GT(block, 0u);
  size_t at = fpt.size() / 2 / block * block;
  while (at + 8 <= fpt.size() && std::memcmp(fpt.data() + at, "\0\0\0\1", 4) != 0) at += block;
  ASSERT_LT(at + 8, fpt.size());
  fpt[at + 3] = 7;  // a type of no text
  testing::writeFile(db + "/cr.fpt", fpt);
  testing::writeFile(db + "/isi.txt", "the export before\r\nEF");
  copyDatabase(db, db + "-statements");
  copyDatabase(db, db + "-fast");
  testing::writeFile(db + "-statements/isi.txt", "the export before\r\nEF");
  testing::writeFile(db + "-fast/isi.txt", "the export before\r\nEF");
  Conversion slow = convert(db + "-statements", false);
  Conversion fast = convert(db + "-fast", true);
  EXPECT_EQ(fast.exitCode, 1);
  EXPECT_EQ(slow.exitCode, fast.exitCode);
  EXPECT_NE(fast.err.find("Error BASE/1100  Argument error: TRIM"), std::string::npos) << fast.err;
  EXPECT_EQ(slow.err, fast.err);
  EXPECT_EQ(fast.isi, "the export before\r\nEF");
  EXPECT_EQ(slow.isi, fast.isi);
  EXPECT_EQ(slow.polls, fast.polls);
  EXPECT_EQ(slow.files, fast.files);
  EXPECT_GT(fast.fast, 100u);
}

// The system's calls for the export file, but that the write numbered
// `failAt` (from 1) gets a third of its bytes into the file and then finds
// the disk full, once.
class FullOnceFs : public ReplaceFileSystem {
 public:
  explicit FullOnceFs(int failAt) : failAt_(failAt) {}
  int holdTarget(const std::string& path, NativeFile& held) override {
    return real_.holdTarget(path, held);
  }
  void releaseTarget(NativeFile held) override { real_.releaseTarget(held); }
  void dropCache(NativeFile held) override { real_.dropCache(held); }
  void startWriteback(NativeFile f, uint64_t offset, uint64_t length) override {
    real_.startWriteback(f, offset, length);
  }
  int createNew(const std::string& path, NativeFile like, NativeFile& created) override {
    return real_.createNew(path, like, created);
  }
  NativeFile keepHeld(NativeFile f) override { return real_.keepHeld(f); }
  int writeAll(NativeFile f, const char* data, size_t size, size_t& written) override {
    if (++writes_ != failAt_) return real_.writeAll(f, data, size, written);
    ++failed;
    const int os = real_.writeAll(f, data, size / 3, written);
    return os ? os : 112;
  }
  int close(NativeFile f) override { return real_.close(f); }
  int replace(const std::string& from, const std::string& to) override {
    return real_.replace(from, to);
  }
  void remove(const std::string& path) override { real_.remove(path); }
  unsigned long processId() override { return real_.processId(); }
  uint64_t randomBits() override { return real_.randomBits(); }
  bool listDirectory(const std::string& dir, std::vector<std::string>& names) override {
    return real_.listDirectory(dir, names);
  }
  bool removeIfUnheld(const std::string& path) override { return real_.removeIfUnheld(path); }

  std::atomic<int> failed{0};

 private:
  ReplaceFileSystem& real_ = systemReplaceFileSystem();
  const int failAt_;
  std::atomic<int> writes_{0};
};

// A write of the export that fails in the midst of the run (the disk full)
// on the file's thread, the first, the second or a later one: the write error
// once, raised by the procedure; Retry goes on where the write stopped and
// the export is whole; Default gives the file up, the export of the run
// before stays and the run goes on to its end.
TEST(ExportFastPass, AWriteThatFailsMidwayIsRetriedWhereItStopped) {
  std::string db = generate("fast-full", 20000, false);
  const std::string expected = testing::readFile(db + "/expected_wos.txt");
  const std::string before = "the export before\r\nEF";
  const std::string dialog =
      "Error TERM/2016  Write error: isi.txt\r\n(DOS Error 112) (Quit, Retry, Default) ";
  struct Case {
    int failAt;
    const char* keys;
  };
  for (const Case& c : {Case{1, "r"}, Case{2, "r"}, Case{12, "r"}, Case{12, "d"}}) {
    SCOPED_TRACE(std::to_string(c.failAt) + c.keys);
    const std::string dir = db + "-full-" + std::to_string(c.failAt) + c.keys;
    copyDatabase(db, dir);
    testing::writeFile(dir + "/isi.txt", before);
    const std::set<std::string> files = filesIn(dir);  // no temporary is left
    FullOnceFs fs(c.failAt);
    Conversion r = convert(dir, true, OutputForm::Export, c.keys, &fs);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(fs.failed, 1);
    const size_t at = r.console.find(dialog + c.keys);
    EXPECT_NE(at, std::string::npos) << r.console.substr(0, 300);
    EXPECT_EQ(r.console.find(dialog, at + 1), std::string::npos);
    EXPECT_TRUE(r.isi == (c.keys[0] == 'r' ? expected : before)) << r.isi.size();
    EXPECT_EQ(r.files, files);
  }
}

// The exact form: the fast pass makes the lines, the procedure writes them one
// QOUT at a time; the same file, polls, steps and messages as the statements.
TEST(ExactFastPass, SameLinesPollsAndStepsAsTheStatements) {
  std::string db = generate("exact-fast-plain", 20000, false);
  expectTheSame(db, testing::readFile(db + "/expected_isi.txt"), 19000, OutputForm::Exact);
}

TEST(ExactFastPass, MemoTextsReadInPlaceAsTheStatementsReadThem) {
  std::string db = generate("exact-fast-memo", 20000, true);
  expectTheSame(db, testing::readFile(db + "/expected_isi.txt"), 19000, OutputForm::Exact);
}

// A memo in the middle of cr.fpt that is no text: the statements stop there
// with the error; the file holds every line before it and the closing byte.
TEST(ExactFastPass, AnErrorInTheMiddleIsTheStatementsError) {
  std::string db = generate("exact-fast-error", 20000, true);
  std::string fpt = testing::readFile(db + "/cr.fpt");
  const size_t block = (static_cast<uint8_t>(fpt[6]) << 8) | static_cast<uint8_t>(fpt[7]);
  ASSERT_GT(block, 0u);
  size_t at = fpt.size() / 2 / block * block;
  while (at + 8 <= fpt.size() && std::memcmp(fpt.data() + at, "\0\0\0\1", 4) != 0) at += block;
  ASSERT_LT(at + 8, fpt.size());
  fpt[at + 3] = 7;  // a type of no text
  testing::writeFile(db + "/cr.fpt", fpt);
  copyDatabase(db, db + "-statements");
  copyDatabase(db, db + "-fast");
  Conversion slow = convert(db + "-statements", false, OutputForm::Exact);
  Conversion fast = convert(db + "-fast", true, OutputForm::Exact);
  EXPECT_EQ(fast.exitCode, 1);
  EXPECT_EQ(slow.exitCode, fast.exitCode);
  EXPECT_NE(fast.err.find("Error BASE/1100  Argument error: TRIM"), std::string::npos) << fast.err;
  EXPECT_EQ(slow.err, fast.err);
  EXPECT_GT(fast.isi.size(), 100000u);  // the lines before the error
  EXPECT_TRUE(slow.isi == fast.isi) << "the files differ";
  EXPECT_EQ(slow.polls, fast.polls);
  EXPECT_EQ(slow.files, fast.files);
  EXPECT_GT(fast.fast, 100u);
}

}  // namespace
}  // namespace vorlix

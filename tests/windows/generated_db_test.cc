// vorlix.exe on the generated databases of the benchmark (bench/gen_db.cc,
// cross-built with the tests): up to ten thousand publications, plain and
// with a memo file, each converted to exactly the isi.txt the generator says,
// the console bytes the same bytes without the final 0x1A, the tables as
// they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/fd_check.h"
#include "support/program_run.h"

#ifndef VORLIX_GEN_DB
#define VORLIX_GEN_DB "gen_db.exe"
#endif

namespace vorlix::testing {
namespace {

struct Database {
  int publications;
  bool memo;
};

class GeneratedDatabase : public ::testing::TestWithParam<Database> {};

TEST_P(GeneratedDatabase, ConvertsToExactlyTheExpectedFile) {
  const Database& db = GetParam();
  const std::string dir = makeScratchDir("generated");
  std::vector<std::string> args = {
      "--publications", std::to_string(db.publications), "--out", dir, "--seed", "7"};
  if (db.memo) args.push_back("--memo");
  RunResult made = runProgram(dir, "", args, {}, VORLIX_GEN_DB);
  ASSERT_EQ(made.exitCode, 0) << made.err;
  const std::string expected = readFile(dir + "/expected_isi.txt");
  ASSERT_GT(expected.size(), static_cast<size_t>(db.publications));
  const FileSnapshot inputs = snapshotInputs(dir);

  RunResult r = runProgram(dir);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  const std::string isi = readFile(dir + "/isi.txt");
  EXPECT_EQ(isi.size(), expected.size());
  EXPECT_TRUE(isi == expected) << "isi.txt differs from the generator's expected_isi.txt";
  EXPECT_TRUE(r.out == expected.substr(0, expected.size() - 1))
      << "the console bytes differ from isi.txt without its 0x1A";
  EXPECT_EQ(inputProblems(dir, inputs), "");
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

INSTANTIATE_TEST_SUITE_P(Bench, GeneratedDatabase,
                         ::testing::Values(Database{100, false}, Database{100, true},
                                           Database{10000, false}, Database{10000, true}),
                         [](const ::testing::TestParamInfo<Database>& info) {
                           return std::to_string(info.param.publications) +
                                  (info.param.memo ? "_memo" : "_plain");
                         });

}  // namespace
}  // namespace vorlix::testing

// Fuzz target: a table file of arbitrary bytes, opened and read through the
// work-area layer.
//
// The input is the table file t.dbf; when it contains the line "--memo--"
// (with its line feeds), the bytes after it become the memo file beside the
// table under every memo extension (t.dbt, t.fpt, t.smt), so a table that
// declares memo fields finds one. The table is read twice: exclusively, then
// shared and read-only.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "harness.h"

using namespace vorlix;
using namespace vorlix::fuzzing;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  constexpr std::string_view kSeparator = "\n--memo--\n";
  size_t cut = input.find(kSeparator);
  testing::FakeFileSystem fs, before;
  for (testing::FakeFileSystem* f : {&fs, &before}) {
    f->put("t.dbf", std::string(input.substr(0, cut)));
    if (cut != std::string_view::npos) {
      std::string memo(input.substr(cut + kSeparator.size()));
      for (const char* name : {"t.dbt", "t.fpt", "t.smt"}) f->put(name, memo);
    }
  }
  CheckingLauncher errors({"t.dbf", "t.dbt", "t.fpt", "t.smt", "t"});
  walkTable(fs, errors, "t", false);
  walkTable(fs, errors, "t", true);
  expectUnchanged(fs, before);
  return 0;
}

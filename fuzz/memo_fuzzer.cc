// Fuzz target: memo files (DBT, FPT, SMT) and variant fields with arbitrary
// headers, references and blocks.
//
// The input chooses the table's flavour, gives its records as raw bytes and
// then the whole memo file:
//   byte 0      flavour: 0 DBT, 1 FPT, 2 SMT, 3 extended layout with FPT
//   byte 1      the number of records n
//   n records   raw record bytes (deletion byte first), as many as the input holds
//   the rest    the memo file
// The table itself is well formed; its fields cover every memo reference form
// (10-byte ASCII or SMT, 4-byte binary), binary and wide memo fields, and
// variant fields short and long.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "harness.h"
#include "support/dbf_writer.h"

using namespace vorlix;
using namespace vorlix::fuzzing;

namespace {

struct Flavour {
  uint8_t version;
  uint8_t tableFlags;
  bool smt;
  std::vector<testing::DbfField> fields;
};

const Flavour& flavour(uint8_t selector) {
  static const std::vector<testing::DbfField> standard = {
      {"A", 'M', 10}, {"B", 'M', 4},  {"C", 'W', 10}, {"D", 0x1C, 10}, {"E", 'V', 6},
      {"F", 'V', 10}, {"G", 'V', 13}, {"H", 'P', 4},  {"I", 'V', 3},   {"J", 'G', 10}};
  static const std::vector<Flavour> flavours = {
      {0x83, 0, false, standard},
      {0xF5, 0, false, standard},
      {0xE5, 0, true, standard},
      {0x30,
       2,
       false,
       {{"A", 'M', 10},
        {"B", 'M', 4},
        {"C", 'W', 4},
        {"D", 0x1C, 4},
        {"E", 'G', 10},
        {"F", 'V', 10},
        {"_NullFlags", '0', 1, 0, 1}}},
  };
  return flavours[selector % flavours.size()];
}

// The record length the table reader computes for these fields: SMT tables
// hold 10-byte references in every M, P, W and G field.
size_t recordLength(const Flavour& f) {
  size_t n = 1;
  for (const auto& d : f.fields) {
    bool memo = d.type == 'M' || d.type == 'P' || d.type == 'W' || d.type == 'G';
    n += (f.smt && memo) ? 10 : d.length;
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const Flavour& f = flavour(data[0]);
  size_t length = recordLength(f);
  size_t count = std::min<size_t>(data[1], (size - 2) / length);
  testing::DbfWriter table;
  table.version = f.version;
  table.tableFlags = f.tableFlags;
  table.fields = f.fields;
  const char* p = reinterpret_cast<const char*>(data) + 2;
  for (size_t i = 0; i < count; ++i, p += length) table.record(std::string(p, length));
  std::string memo(p, reinterpret_cast<const char*>(data) + size);

  testing::FakeFileSystem fs, before;
  for (testing::FakeFileSystem* m : {&fs, &before}) {
    m->put("t.dbf", table.bytes());
    for (const char* name : {"t.dbt", "t.fpt", "t.smt"}) m->put(name, memo);
  }
  CheckingLauncher errors({"t.dbf", "t.dbt", "t.fpt", "t.smt"});
  walkTable(fs, errors, "t", false);
  walkTable(fs, errors, "t", true);
  expectUnchanged(fs, before);
  return 0;
}

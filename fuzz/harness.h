// What the table and memo fuzz targets share: an error launcher that checks
// every error against the ones the readers may raise, and a walk over an open
// table that reads every field of every record through the work-area layer.
//
// A target that finds something wrong calls `fail`, which aborts: libFuzzer
// then keeps the input as a crash. The checks are the readers' contract for
// hostile files: only their own errors, every file closed again, and the
// files that were only read left byte for byte as they were.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "base/error_record.h"
#include "runtime/core/memvars.h"
#include "runtime/core/procedure_stack.h"
#include "runtime/core/settings.h"
#include "runtime/data/work_areas.h"
#include "support/fake_file_system.h"

namespace vorlix::fuzzing {

[[noreturn]] void fail(const char* what, const std::string& detail = "");

// Answers Retry to the first few records that offer it, then Default, so the
// retry loops run but always end. Every record must be one the table and memo
// readers define, naming one of `fileNames` when it names a file.
class CheckingLauncher : public ErrorLauncher {
 public:
  explicit CheckingLauncher(std::set<std::string> fileNames) : fileNames_(std::move(fileNames)) {}

  Answer launch(ErrorRecord& record) override;
  Value launchSubstitute(ErrorRecord& record) override;
  bool ending() const override { return false; }

  int launched = 0;

 private:
  static constexpr int kRetries = 4;
  std::set<std::string> fileNames_;
  int retries_ = 0;
};

// Opens table `name` (exclusively, or shared and read-only) in work area 1 and
// reads it: every field of every record forwards, the deleted flags, a few
// steps backwards, a search whose condition reads the first field, and the
// same walk again with deleted records hidden. Closes everything at the end.
void walkTable(FileSystem& fs, ErrorLauncher& errors, const std::string& name, bool shared);

// Fails unless every file in `fs` still holds what `before` holds, and no file
// is open.
void expectUnchanged(const testing::FakeFileSystem& fs, const testing::FakeFileSystem& before);

}  // namespace vorlix::fuzzing

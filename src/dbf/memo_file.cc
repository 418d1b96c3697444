#include "dbf/memo_file.h"

#include <cstring>

#include "base/bytes.h"
#include "dbf/memo_formats.h"

namespace vorlix {

namespace {

// The extension starts at the last dot of the name part, unless that dot is
// the name part's first character (".profile" has no extension).
std::string withoutExtension(const std::string& name) {
  size_t slash = name.find_last_of("/\\");
  size_t start = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot <= start) return name;
  return name.substr(0, dot);
}

}  // namespace

std::unique_ptr<MemoFile> MemoFile::open(MemoType memoType, const std::string& tableName,
                                         bool shared, bool readOnly, TableContext ctx) {
  std::string base = withoutExtension(tableName);
  if (memoType == MemoType::None) {
    if (!ctx.errors.ending()) {
      ErrorRecord r = fileError(kTableDriver, gen::kOpen, 1056, base, 0, false, false);
      ctx.errors.launch(r);
    }
    return nullptr;
  }

  std::string ext = ".dbt";
  if (memoType == MemoType::Smt) ext = ".smt";
  if (memoType == MemoType::Fpt) {
    ext = ctx.options.fptExtension();
    if (ext.empty()) ext = ".fpt";
  }
  std::string name = base + ext;

  int osError = 0;
  std::unique_ptr<File> file;
  ErrorRecord record;  // one record for every retry: it keeps the first OS error
  bool raised = false;
  auto attempt = [&] {
    file = ctx.fs.open(name, readOnly ? Access::ReadOnly : Access::ReadWrite,
                       shared ? Sharing::Shared : Sharing::Exclusive,
                       /*allowReadOnlyFallback=*/true, osError);
    return file != nullptr;
  };
  auto failed = [&](ErrorRecord& r) {
    if (!raised) r = fileError(kTableDriver, gen::kOpen, 1002, name, osError, true, true);
    raised = true;
    // A name that only files in other letter case have is named with them.
    r.filename = nameWithCaseVariants(
        name, osError == kOsFileNotFound ? ctx.fs.caseVariants(name) : std::vector<std::string>{});
  };
  if (!retryWhileFailing(ctx.errors, record, attempt, failed)) return nullptr;

  uint32_t blockSize = memo::kDbtBlockSize;
  int subVariant = 1;
  osError = 0;
  if (memoType != MemoType::Dbt) {
    // Other programs writing the file in shared mode would take a shared lock
    // on byte 0 around this read; the file layer offers no byte locks, and
    // this program only ever opens tables exclusively.
    uint8_t head[1024] = {};
    size_t got = file->readAt(0, head, sizeof head, &osError);
    blockSize = 0;
    if (got >= 512) {
      blockSize = memoType == MemoType::Fpt ? readBE32(head + 4) : readLE32(head + 4);
      if (blockSize > 65536 && (blockSize & 0xFFFF) != 0) blockSize &= 0xFFFF;
      if (std::memcmp(head + 8, "SIxMemo", 7) == 0) {
        subVariant = 2;
      } else if (std::memcmp(head + 512, "FlexFile3\x03", 10) == 0) {
        subVariant = 3;
        if (blockSize == 0) blockSize = readLE16(head + 540);
      }
    }
    if (blockSize == 0) {
      if (!ctx.errors.ending()) {
        ErrorRecord r =
            fileError(kTableDriver, gen::kCorruption, 1012, name, osError, false, false);
        ctx.errors.launch(r);
      }
      return nullptr;
    }
  }

  std::unique_ptr<memo::Reader> memo = memo::makeReader(memoType, std::move(file), ctx);
  memo->setup(std::move(name), blockSize, subVariant);
  return memo;
}

}  // namespace vorlix

/*
 * Fills error records for callers to launch, and words the file name that an open error shows.
 * Both record builders set severity 2 and take their description from one table indexed by
 * genCode, so code and text agree. Nothing is launched here, and fields a builder leaves alone
 * keep the defaults of ErrorRecord.
 */
#include "base/error_record.h"

namespace vorlix {

// The position in the table is the code, so the empty entries hold places: dropping one would
// shift the text of every later code.
const char* genericDescription(int genCode) {
  // By genCode, from 0.
  // clang-format off
  static const char* const kTexts[] = {
      "Unknown error", "Argument error", "Bound error", "String overflow", "Numeric overflow",
      "Zero divisor", "Numeric error", "Syntax error", "Operation too complex", "", "",
      "Memory low", "Undefined function", "No exported method", "Variable does not exist",
      "Alias does not exist", "No exported variable", "Illegal characters in alias",
      "Alias already in use", "", "Create error", "Open error", "Close error", "Read error",
      "Write error", "Print error", "", "", "", "", "Operation not supported",
      "Limit exceeded", "Corruption detected", "Data type error", "Data width error",
      "Workarea not in use", "Workarea not indexed", "Exclusive required", "Lock required",
      "Write not allowed", "Append lock failed", "Lock failure", "", "", "",
      "Object destructor failure", "array access", "array assign", "array dimension",
      "not an array", "conditional"};
  // clang-format on
  constexpr int kCount = sizeof kTexts / sizeof kTexts[0];
  // The table ends at 50, so -1 and 51 both give "", never a null pointer.
  if (genCode < 0 || genCode >= kCount) return "";
  return kTexts[genCode];
}

ErrorRecord fileError(const std::string& subSystem, int genCode, int subCode,
                      const std::string& filename, int osCode, bool canRetry, bool canDefault) {
  ErrorRecord r;
  r.severity = 2;
  r.subSystem = subSystem;
  r.genCode = genCode;
  r.subCode = subCode;
  r.description = genericDescription(genCode);
  r.filename = filename;
  r.osCode = osCode;
  r.canRetry = canRetry;
  r.canDefault = canDefault;
  return r;
}

ErrorRecord runtimeError(const std::string& subSystem, int genCode, int subCode,
                         const std::string& operation, int osCode) {
  ErrorRecord r;
  r.severity = 2;
  // An empty subsystem is recorded as "BASE"; fileError keeps its own as given.
  r.subSystem = subSystem.empty() ? "BASE" : subSystem;
  r.genCode = genCode;
  r.subCode = subCode;
  r.description = genericDescription(genCode);
  r.operation = operation;
  r.osCode = osCode;
  return r;
}

std::string nameWithCaseVariants(const std::string& name,
                                 const std::vector<std::string>& variants) {
  if (variants.empty()) return name;
  std::string out = name + " (";
  for (size_t i = 0; i < variants.size(); ++i) {
    // The last variant is joined with "and", earlier ones with commas: three give "A, B and C",
    // two "A and B".
    if (i > 0) out += i + 1 == variants.size() ? " and " : ", ";
    out += variants[i];
  }
  return out + " differ only in letter case)";
}

}  // namespace vorlix

// The conversion procedure: opens core, au, cs and cr in the work areas 1 to
// 4, writes one tagged record per core record into isi.txt (through the
// output channel, so the console shows every line) and closes everything.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "conversion/command_line.h"
#include "platform/atomic_replace.h"
#include "runtime/runtime.h"

namespace vorlix {

void VORLIX(Runtime& rt, const std::vector<std::string>& args);

// What a conversion that came to its end did, in the words of the export
// form's summary line ("5 publications written to isi.txt in 0.1 s"), for a
// console window of the program's own, which shows it before it closes
// (main.cc). `shown`: the console shows that line already (the export form's
// progress line on a screen ends with it). Left empty when the run ended
// early (Quit, the cancel key).
struct ConversionSummary {
  std::string text;
  bool shown = false;
};

// What the program's options ask of VORLIX (the defaults are the exact form
// into isi.txt), and how it makes the publications, for comparing its two
// ways: fastPass false makes every one statement by statement;
// fastPublications, when given, counts those the fast pass made.
struct VorlixOptions {
  OutputForm form = OutputForm::Exact;
  std::string outputName = "isi.txt";  // the file-name rules of SET 19 apply
  // --output: the name is taken as it stands (no ".txt" added; a device or a
  // FIFO written into directly; "-" standard output in the export form).
  bool outputAsGiven = false;
  std::optional<int> codePage;  // --codepage, for every table
  bool fastPass = true;
  uint64_t* fastPublications = nullptr;
  ConversionSummary* summary = nullptr;  // filled at the end, when given
  // The export file's system calls; none: the system's (a test gives its own).
  ReplaceFileSystem* exportFiles = nullptr;
};
void VORLIX(Runtime& rt, const std::vector<std::string>& args, const VorlixOptions& options);

// Registers the module's procedures; VORLIX is the program's main procedure.
void registerVorlix(Runtime& rt);
void registerVorlixWith(Runtime& rt, const VorlixOptions& options);

}  // namespace vorlix

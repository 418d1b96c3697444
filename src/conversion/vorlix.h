// The conversion procedure: opens core, au, cs and cr in the work areas 1 to
// 4, writes one tagged record per core record into isi.txt (through the
// output channel, so the console shows every line) and closes everything.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/runtime.h"

namespace vorlix {

void VORLIX(Runtime& rt, const std::vector<std::string>& args);

// How VORLIX makes the publications of the export form, for comparing its two
// ways: fastPass false makes every one statement by statement, as the exact
// form does; fastPublications, when given, counts those the fast pass made.
struct VorlixOptions {
  bool fastPass = true;
  uint64_t* fastPublications = nullptr;
};
void VORLIX(Runtime& rt, const std::vector<std::string>& args, const VorlixOptions& options);

// Registers the module's procedures; VORLIX is the program's main procedure.
void registerVorlix(Runtime& rt);
void registerVorlixWith(Runtime& rt, const VorlixOptions& options);

}  // namespace vorlix

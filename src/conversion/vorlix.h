// The conversion procedure: opens core, au, cs and cr in the work areas 1 to
// 4, writes one tagged record per core record into isi.txt (through the
// output channel, so the console shows every line) and closes everything.
#pragma once

#include <string>
#include <vector>

#include "runtime/runtime.h"

namespace vorlix {

void VORLIX(Runtime& rt, const std::vector<std::string>& args);

// Registers the module's procedures; VORLIX is the program's main procedure.
void registerVorlix(Runtime& rt);

}  // namespace vorlix

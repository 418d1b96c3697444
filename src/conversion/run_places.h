// The places a command line names, made sure of before the run starts, so
// that a wrong one is a usage error (exit code 2, the usage on standard
// error) with nothing opened or written:
// - DIR must be a directory ("... is not a directory").
// - An --output name that is an existing directory is refused ("... is a
//   directory"); so is one that leads to one of the input files, the four
//   tables and their memo files in DIR, in any letter case, through any link
//   ("... would overwrite the table core.dbf", "... the memo file au.dbt").
// - With DIR, an --output name that is not absolute is taken from the
//   directory the program was started in, as the shell completed it: it is
//   made absolute (and so named in messages).
// Then the current directory becomes DIR, so the run works there as if it had
// been started there (isi.txt and qx_out.log go there).
#pragma once

#include "conversion/command_line.h"

namespace vorlix {

// The command line as parsed (Action::Run); gives it back to run, or a usage
// error to end with.
CommandLine settlePlaces(CommandLine command);

}  // namespace vorlix

/*
 * Checks a parsed command line's directory and output name, then moves the process into that
 * directory. Both names are resolved from the starting directory, so the move comes last. The
 * first failed check returns a usage error in place of the command, with the current directory
 * unchanged.
 */
#include "conversion/run_places.h"

#include <string>

#include "platform/file_places.h"

namespace vorlix {

namespace {

// The input files a conversion may open: each table and the memo files of
// every kind beside it.
struct Input {
  const char* name;
  const char* kind;
};
constexpr Input kInputs[] = {
    {"core.dbf", "the table"},     {"au.dbf", "the table"},       {"cs.dbf", "the table"},
    {"cr.dbf", "the table"},       {"core.dbt", "the memo file"}, {"core.fpt", "the memo file"},
    {"core.smt", "the memo file"}, {"au.dbt", "the memo file"},   {"au.fpt", "the memo file"},
    {"au.smt", "the memo file"},   {"cs.dbt", "the memo file"},   {"cs.fpt", "the memo file"},
    {"cs.smt", "the memo file"},   {"cr.dbt", "the memo file"},   {"cr.fpt", "the memo file"},
    {"cr.smt", "the memo file"},
};

std::string joined(const std::string& directory, const std::string& name) {
  // With no directory the bare name stays relative; adding a separator would turn "core.dbf" into
  // "/core.dbf", a file at the root.
  if (directory.empty()) return name;
  const char last = directory.back();
  if (last == '/' || last == '\\') return directory + name;
#ifdef _WIN32
  return directory + "\\" + name;
#else
  return directory + "/" + name;
#endif
}

}  // namespace

CommandLine settlePlaces(CommandLine command) {
  CommandLineOptions& o = command.options;
  const std::string directory = o.directory.value_or("");
  if (o.directory && placeKind(directory) != PlaceKind::Directory)
    return usageError(directory + " is not a directory");

  // "-" skips the checks and the rewriting below, so it is still "-" afterwards, even with a
  // directory given.
  if (o.outputGiven && o.outputName != "-") {
    if (placeKind(o.outputName) == PlaceKind::Directory)
      return usageError("--output " + o.outputName + " is a directory");
    FileIdentity output;
    // An output without an identity to compare skips the loop and is accepted.
    if (fileIdentity(o.outputName, output)) {
      for (const Input& input : kInputs) {
        FileIdentity id;
        if (fileIdentity(joined(directory, input.name), id) && id == output)
          return usageError("--output " + o.outputName + " would overwrite " + input.kind + " " +
                            input.name);
      }
    }
    if (o.directory && !isAbsolutePath(o.outputName)) {
      // Must be read before changeDirectory below: started in /home with directory "data",
      // "out.txt" becomes "/home/out.txt", not "/home/data/out.txt".
      const std::string here = currentDirectory();
      if (here.empty()) return usageError("the current directory cannot be had for --output");
      o.outputName = joined(here, o.outputName);
    }
  }

  if (o.directory && !changeDirectory(directory))
    return usageError(directory + " cannot be made the current directory");
  return command;
}

}  // namespace vorlix

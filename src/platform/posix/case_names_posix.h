// Names in any letter case. The program was made for a system whose file
// names have no letter case, and its users bring their tables from there
// (CORE.DBF, Au.Dbt). On POSIX a name that is missing is looked for among the
// entries of its directory that differ from it only in ASCII letter case; the
// file layer and the export file's replace both go through here.
//
// Contract of lookUpAnyCase(path):
// - The name as given always wins: when an entry of exactly that name exists
//   (a symbolic link that leads nowhere included), or the name cannot be
//   looked at for another reason than its absence, the result is AsGiven and
//   no directory is read.
// - Otherwise the directory part of the name (as given; "." when there is
//   none) is read, and only the last part is matched: one entry gives
//   Variant with `path` the directory part and that entry's name; two or more
//   give Ambiguous with their names (sorted by bytes) in `names`; none, or a
//   directory that cannot be read, give AsGiven.
// - "." and ".." never match; letters other than the 26 of ASCII match only
//   themselves.
#pragma once

#include <string>
#include <vector>

namespace vorlix {

enum class CaseMatch { AsGiven, Variant, Ambiguous };

struct CaseLookup {
  CaseMatch match = CaseMatch::AsGiven;
  std::string path;                // Variant: the name to use
  std::vector<std::string> names;  // Ambiguous: the entries that match
};

CaseLookup lookUpAnyCase(const std::string& path);

}  // namespace vorlix

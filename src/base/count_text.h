// Counts as every text of the program writes them for people to read: the
// digits in groups of three, with a comma between the groups ("7", "354",
// "161,006", "1,234,567"), in the progress line, the summary, the check's
// report and the messages alike. (Numbers that are data, such as the values
// written into isi.txt, are never written this way.)
#pragma once

#include <cstdint>
#include <string>

namespace vorlix {

std::string countText(uint64_t n);

}  // namespace vorlix

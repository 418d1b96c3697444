// Whole-file reading and writing for tests and test tools.
#pragma once

#include <string>

namespace vorlix::testing {

std::string readFile(const std::string& path);
// Replaces the file's content; throws when it cannot be written.
void writeFile(const std::string& path, const std::string& bytes);
bool fileExists(const std::string& path);

}  // namespace vorlix::testing

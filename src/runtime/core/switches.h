// Run-time switches: command-line arguments beginning with "//", "--qx:" or
// "//qx:" (any letter case), with the environment variable MORVANE (or else
// TESSKIN) as a fallback word list.
//
// Looking up NAME takes the first switch whose text after the prefix begins
// with NAME, letters compared without regard to case; its value is the rest
// of the argument without one ":" directly behind NAME.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vorlix {

class Switches {
 public:
  using GetEnv = std::function<const char*(const char*)>;
  // `args` is the whole command line, argument 0 included.
  Switches(std::vector<std::string> args, const GetEnv& getenv);

  bool present(const std::string& name) const { return value(name).has_value(); }
  // The switch's text value ("" when present without one); nothing when absent.
  std::optional<std::string> value(const std::string& name) const;
  // The leading decimal integer of the value (0 when it has none); -1 when absent.
  long number(const std::string& name) const;

  // True when the argument is a run-time switch.
  static bool isSwitch(const std::string& arg);
  // The command-line words after argument 0 that are not switches.
  std::vector<std::string> plainArguments() const;

 private:
  std::vector<std::string> args_;
  std::vector<std::string> envWords_;
};

}  // namespace vorlix

#include "runtime/core/switches.h"

#include <climits>
#include <string_view>

#include "base/ascii.h"

namespace vorlix {

namespace {

// The length of the switch prefix that `word` begins with, 0 when none. The
// longer prefixes are tried first, so "//qx:INFO" yields "INFO" and not "qx:INFO".
size_t prefixLength(std::string_view word) {
  if (startsWithIgnoringCase(word, "//qx:") || startsWithIgnoringCase(word, "--qx:")) return 5;
  if (word.starts_with("//")) return 2;
  return 0;
}

// The value of switch `name` in `body` (the word without its prefix), or
// nothing when `body` does not begin with `name`.
std::optional<std::string> matchBody(std::string_view body, const std::string& name) {
  if (!startsWithIgnoringCase(body, name)) return std::nullopt;
  std::string_view rest = body.substr(name.size());
  if (!rest.empty() && rest.front() == ':') rest.remove_prefix(1);
  return std::string(rest);
}

std::vector<std::string> splitWords(std::string_view text) {
  std::vector<std::string> words;
  constexpr std::string_view kSeparators = " \t;,";
  size_t pos = 0;
  while (pos < text.size()) {
    size_t start = text.find_first_not_of(kSeparators, pos);
    if (start == std::string_view::npos) break;
    size_t end = text.find_first_of(kSeparators, start);
    if (end == std::string_view::npos) end = text.size();
    words.emplace_back(text.substr(start, end - start));
    pos = end;
  }
  return words;
}

}  // namespace

Switches::Switches(std::vector<std::string> args, const GetEnv& getenv) : args_(std::move(args)) {
  // The environment is read once: a switch lookup later in the run sees the
  // same list that start-up saw.
  if (!getenv) return;
  const char* env = getenv("MORVANE");
  if (env == nullptr || *env == '\0') env = getenv("TESSKIN");
  if (env != nullptr) envWords_ = splitWords(env);
}

bool Switches::isSwitch(const std::string& arg) { return prefixLength(arg) != 0; }

std::optional<std::string> Switches::value(const std::string& name) const {
  for (size_t i = 1; i < args_.size(); ++i) {
    size_t p = prefixLength(args_[i]);
    if (p == 0) continue;
    if (auto v = matchBody(std::string_view(args_[i]).substr(p), name)) return v;
  }
  // The environment's words need no prefix, but may carry one.
  for (const std::string& word : envWords_) {
    if (auto v = matchBody(std::string_view(word).substr(prefixLength(word)), name)) return v;
  }
  return std::nullopt;
}

long Switches::number(const std::string& name) const {
  std::optional<std::string> v = value(name);
  if (!v) return -1;
  const std::string& s = *v;
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  long n = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    int digit = s[i] - '0';
    // A value too long for a long stays at the limit rather than wrapping.
    if (n > (LONG_MAX - digit) / 10) {
      n = LONG_MAX;
      break;
    }
    n = n * 10 + digit;
  }
  return negative ? -n : n;
}

std::vector<std::string> Switches::plainArguments() const {
  std::vector<std::string> plain;
  for (size_t i = 1; i < args_.size(); ++i)
    if (!isSwitch(args_[i])) plain.push_back(args_[i]);
  return plain;
}

}  // namespace vorlix

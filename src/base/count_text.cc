/*
 * Turns an unsigned count into comma-grouped text.
 */
#include "base/count_text.h"

namespace vorlix {

std::string countText(uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (size_t i = 0; i < digits.size(); ++i) {
    // Testing i > 0 keeps 354 from becoming ",354".
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace vorlix

/*
 * Converts console bytes for a terminal one at a time, keeping no state between calls.
 */
#include "runtime/console/terminal_text.h"

#include "base/codepage.h"

namespace vorlix {

void appendTerminalText(std::string& out, const char* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    // Unsigned, so bytes from 0x80 up stay positive where char is signed.
    unsigned char b = static_cast<unsigned char>(p[i]);
    if (b == '\r' || b == '\n' || b == '\a' || b == '\b')
      out += static_cast<char>(b);
    else if (b == 0)
      out += ' ';
    else
      appendUtf8(out, hostToUnicode(b));
  }
}

}  // namespace vorlix

// Host bytes as a terminal shows them. The screen is code page 437
// (base/codepage.h); a terminal takes UTF-8, so every byte goes out as the
// UTF-8 of the character it shows as.
#pragma once

#include <cstddef>
#include <string>

#include "base/code_pages.h"  // appendUtf8

namespace vorlix {

// Console bytes as a terminal shows them through code page 437: CR, LF, BEL
// and BS as they are, byte 0 as a blank, every other byte as the UTF-8 of
// its code page 437 character.
void appendTerminalText(std::string& out, const char* p, size_t n);

}  // namespace vorlix

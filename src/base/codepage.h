// The host code page: bytes of code page 437.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vorlix {

// UTF-16LE characters turned into host bytes; a character the code page lacks becomes "?".
std::string utf16leToHost(const uint8_t* p, size_t count);

// The Unicode code point that a host byte shows as on screen: bytes 1 to 31
// as their graphic symbols, byte 0 as a blank.
char32_t hostToUnicode(uint8_t byte);

}  // namespace vorlix

// The host code page, code page 437: what the screen shows for each byte and
// back, and wide (UTF-16LE) text brought into it. Bytes on their way from a table
// to the output file are never converted; only the screen and the wide
// fields of tables meet this table.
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

// The host byte a screen character shows: the byte whose glyph it is (the
// symbols of bytes 1 to 31 included), a raw control character (1 to 31) as
// itself; '?' for a character the code page lacks.
uint8_t hostByteOf(char32_t c);

}  // namespace vorlix

// Integers and doubles stored as bytes: the readers of every file format of
// the program. Table and memo files hold little-endian numbers, except the
// header and block headers of FPT memo files, which are big-endian.
//
// Each reader reads exactly the bytes it names from `p` and never more; the
// caller makes sure they are there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vorlix {

// An unsigned little-endian integer of n bytes (0 to 8).
inline uint64_t readUnsignedLE(const uint8_t* p, size_t n) {
  uint64_t v = 0;
  for (size_t k = n; k > 0; --k) v = (v << 8) | p[k - 1];
  return v;
}

// A signed little-endian integer of n bytes (0 to 8), sign-extended.
inline int64_t readSignedLE(const uint8_t* p, size_t n) {
  if (n == 0) return 0;
  uint64_t v = readUnsignedLE(p, n);
  if (n < 8 && (p[n - 1] & 0x80) != 0) v |= ~uint64_t{0} << (8 * n);
  return static_cast<int64_t>(v);
}

inline uint16_t readLE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

inline uint32_t readLE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline uint32_t readBE32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

// An IEEE double, little-endian.
inline double readDoubleLE(const uint8_t* p) {
  uint64_t bits = readUnsignedLE(p, 8);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

}  // namespace vorlix

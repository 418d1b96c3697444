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

// Whether the n bytes at a and at b are the same: memcmp's answer, made in
// place for the short fields of keys (up to 16 bytes in two words each),
// which a call would cost more than.
inline bool sameBytes(const void* a, const void* b, size_t n) {
  if (n < 8 || n > 16) return std::memcmp(a, b, n) == 0;
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
  uint64_t x0, x1, y0, y1;
  std::memcpy(&x0, x, 8);
  std::memcpy(&y0, y, 8);
  std::memcpy(&x1, x + n - 8, 8);
  std::memcpy(&y1, y + n - 8, 8);
  return ((x0 ^ y0) | (x1 ^ y1)) == 0;
}

}  // namespace vorlix

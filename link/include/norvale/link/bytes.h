// Fields of a block: little-endian and unaligned, so they are read and written byte by
// byte, never through a cast pointer.
#pragma once
#include <cstddef>
#include <cstdint>

namespace nv::link {

inline uint32_t get_le32(const uint8_t* b, size_t at = 0) {
  return uint32_t{b[at]} | (uint32_t{b[at + 1]} << 8) | (uint32_t{b[at + 2]} << 16) | (uint32_t{b[at + 3]} << 24);
}
inline uint16_t get_le16(const uint8_t* b, size_t at = 0) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }
inline void put_le32(uint8_t* b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void put_le16(uint8_t* b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace nv::link

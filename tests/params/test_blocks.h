// Builds 52-byte blocks field by field, little-endian, for the table tests.
#pragma once
#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace nv::serial::test {

struct Block {
  std::array<uint8_t, 52> b{};

  Block() = default;
  Block(uint8_t code, uint8_t id) {
    b[0] = code;
    b[1] = id;
  }
  Block& u8(size_t at, uint8_t v) {
    b[at] = v;
    return *this;
  }
  Block& u16(size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
    return *this;
  }
  Block& u32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    return *this;
  }
  Block& bytes(size_t at, std::initializer_list<uint8_t> v) {
    for (uint8_t x : v) b[at++] = x;
    return *this;
  }
  Block& text(size_t at, const char* s) {
    std::memcpy(b.data() + at, s, std::strlen(s));
    return *this;
  }
  // Two 12-bit values in three bytes, the way the armband's reports pack them.
  Block& pair12(size_t at, unsigned first, unsigned second) {
    b[at] = static_cast<uint8_t>(first >> 4);
    b[at + 1] = static_cast<uint8_t>((first & 15) << 4 | second >> 8);
    b[at + 2] = static_cast<uint8_t>(second);
    return *this;
  }
  const uint8_t* data() const { return b.data(); }
};

}  // namespace nv::serial::test

// The 52-byte command/reply block as the armband sees it: byte 0 the code (bit 7 set in
// commands), byte 1 the id, little-endian fields at unaligned offsets after that.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace nv::sim {

constexpr size_t kBlockSize = 52;
using Block = std::array<uint8_t, kBlockSize>;

constexpr uint8_t kCommandBit = 0x80;

// Block kinds the armband serves (the code without the command bit).
enum BlockKind : uint8_t {
  kKindNoop = 0,
  kKindDiscover = 1,
  kKindUpload = 2,
  kKindRemind = 3,
  kKindReboot = 4,
  kKindBootmode = 5,
  kKindParamSet = 6,
  kKindParamGet = 7,
  kKindFeedback = 8,
  kKindFile = 9,
  kKindCalib = 10,
  kKindChannel = 11,
  kKindRecord = 12,
  kKindLogData = 14,
  kKindLogText = 15,
  kKindBin = 18,
  kKindMemoryWrite = 0x13,  // also the diagnostic requests, in another layout
  kKindMemoryRead = 0x14,
};

// Field access; offsets past the block read as 0 and are not written.
inline uint32_t get_le(const Block& block, size_t offset, size_t width) {
  uint32_t value = 0;
  for (size_t i = 0; i < width && offset + i < kBlockSize; ++i) {
    value |= static_cast<uint32_t>(block[offset + i]) << (8 * i);
  }
  return value;
}
inline void put_le(Block& block, size_t offset, size_t width, uint32_t value) {
  for (size_t i = 0; i < width && offset + i < kBlockSize; ++i) {
    block[offset + i] = static_cast<uint8_t>(value >> (8 * i));
  }
}
inline uint16_t get_u16(const Block& b, size_t off) { return static_cast<uint16_t>(get_le(b, off, 2)); }
inline uint32_t get_u32(const Block& b, size_t off) { return get_le(b, off, 4); }
inline void put_u16(Block& b, size_t off, uint16_t v) { put_le(b, off, 2, v); }
inline void put_u32(Block& b, size_t off, uint32_t v) { put_le(b, off, 4, v); }
inline void put_s8(Block& b, size_t off, int v) { put_le(b, off, 1, static_cast<uint8_t>(v)); }

}  // namespace nv::sim

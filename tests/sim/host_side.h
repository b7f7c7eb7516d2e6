// What a host does on the wire, written here from the packet layout on its own so that
// the tests do not check the armband's codec against itself.
#pragma once
#include <cstdint>
#include <vector>

#include "norvale/sim/block.h"

namespace nv::sim::testing {

constexpr uint32_t kHost = 14;
constexpr uint32_t kAnyArmband = 0xFFFFFFFF;

inline Block command(uint8_t code, uint8_t id = 1) {
  Block block{};
  block[0] = code;
  block[1] = id;
  return block;
}

inline Block with(Block block, size_t offset, size_t width, uint32_t value) {
  put_le(block, offset, width, value);
  return block;
}

// 69-byte host packet.
inline std::vector<uint8_t> host_packet(const Block& block, uint32_t source = kHost,
                                        uint32_t destination = kAnyArmband, uint8_t type = 3) {
  std::vector<uint8_t> p = {0xAB, type, static_cast<uint8_t>(type == 3 ? 60 : 0), 0};
  for (uint32_t address : {source, destination}) {
    for (int shift = 24; shift >= 0; shift -= 8) p.push_back(static_cast<uint8_t>(address >> shift));
  }
  p.insert(p.end(), block.begin(), block.end());
  unsigned sum = 0;
  for (size_t i = 1; i < p.size(); ++i) sum += p[i];
  p.push_back(static_cast<uint8_t>(sum));
  p.insert(p.end(), 4, 0xBA);
  return p;
}

// One 66-byte armband packet as it came off the wire, fields read out.
struct Seen {
  std::vector<uint8_t> raw;
  uint8_t type = 0;
  uint8_t length = 0;
  uint32_t source = 0;
  uint32_t destination = 0;
  Block block{};
  bool checksum_ok = false;
  bool end_ok = false;
  bool valid() const { return type == 4 && length == 60 && checksum_ok && end_ok; }
};

struct Stream {
  std::vector<Seen> packets;
  size_t noise = 0;  // bytes before a start byte
};

// Cuts the armband's output into 66-byte packets, each starting at a start byte.
inline Stream split(const std::vector<uint8_t>& bytes) {
  Stream out;
  size_t i = 0;
  while (i < bytes.size()) {
    if (bytes[i] != 0xAB) {
      ++out.noise;
      ++i;
      continue;
    }
    if (bytes.size() - i < 66) break;
    Seen s;
    s.raw.assign(bytes.begin() + static_cast<long>(i), bytes.begin() + static_cast<long>(i) + 66);
    s.type = s.raw[1];
    s.length = s.raw[2];
    for (int k = 0; k < 4; ++k) {
      s.source = (s.source << 8) | s.raw[4 + static_cast<size_t>(k)];
      s.destination = (s.destination << 8) | s.raw[8 + static_cast<size_t>(k)];
    }
    std::copy(s.raw.begin() + 12, s.raw.begin() + 64, s.block.begin());
    unsigned sum = 0;
    for (size_t k = 1; k < 64; ++k) sum += s.raw[k];
    s.checksum_ok = s.raw[64] == static_cast<uint8_t>(sum);
    s.end_ok = s.raw[65] == 0xBA;
    out.packets.push_back(std::move(s));
    i += 66;
  }
  return out;
}

}  // namespace nv::sim::testing

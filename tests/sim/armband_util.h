// Talking to a VirtualArmband directly, the way a host would over the wire.
#pragma once
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "host_side.h"
#include "norvale/sim/virtual_armband.h"

namespace nv::sim::testing {

inline LineState protocol_line(uint32_t baud = 921600) {
  LineState line;
  line.baud = baud;
  line.stop_bits = 2;
  return line;
}

// Sends one block and returns the packets the armband wrote back at once.
inline Stream send(VirtualArmband& armband, const Block& block, uint32_t destination = kAnyArmband,
                   uint32_t source = kHost) {
  auto packet = host_packet(block, source, destination);
  LineState line = protocol_line();
  armband.receive(packet.data(), packet.size(), &line);
  return split(armband.take_output());
}

// The one valid reply to a block, or nothing when the armband stayed silent.
inline std::optional<Block> ask(VirtualArmband& armband, const Block& block, uint32_t destination = kAnyArmband) {
  Stream stream = send(armband, block, destination);
  if (stream.packets.empty()) return std::nullopt;
  EXPECT_EQ(stream.packets.size(), 1u);
  EXPECT_TRUE(stream.packets[0].valid());
  return stream.packets[0].block;
}

inline Block param_get(uint16_t code, uint8_t id = 1) { return with(command(0x87, id), 2, 2, code); }

inline Block param_set(uint16_t code, const std::vector<uint8_t>& value, uint8_t id = 1) {
  Block block = with(command(0x86, id), 50, 2, code);
  for (size_t i = 0; i < value.size() && i < 48; ++i) block[2 + i] = value[i];
  return block;
}

inline std::vector<uint8_t> words(std::initializer_list<int32_t> list) {
  std::vector<uint8_t> out;
  for (int32_t w : list) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(w) >> (8 * i)));
  }
  return out;
}

inline std::vector<uint8_t> text(const char* s) {
  std::vector<uint8_t> out(s, s + std::char_traits<char>::length(s));
  out.push_back(0);
  return out;
}

inline std::string text_at(const Block& block, size_t offset) {
  std::string s;
  for (size_t i = offset; i < kBlockSize && block[i]; ++i) s += static_cast<char>(block[i]);
  return s;
}

inline int8_t status_at(const Block& block, size_t offset) { return static_cast<int8_t>(block[offset]); }

// Polls cond until it holds, for at most `seconds` of real time.
template <class Cond>
bool eventually(Cond cond, double seconds = 20) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return cond();
}

}  // namespace nv::sim::testing

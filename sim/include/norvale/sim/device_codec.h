// The armband's side of the packet framing. Written apart from the host library's codec
// on purpose: a second implementation, so that one misreading cannot hide in both.
//
// Host packet (69 bytes): AB, type (3 data, 4 RX enable, 5 RX disable, 7 calibrate),
// length (60 data, 0 control), 0, source BE32, destination BE32, 52-byte block,
// checksum (sum of bytes 1..63), BA BA BA BA.
// Armband packet (66 bytes): AB, type (4 data, 5 ACK, 6 NACK), length, 0, source BE32,
// destination BE32, 52-byte block, checksum (sum of bytes 1..63), BA.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "norvale/sim/block.h"

namespace nv::sim {

constexpr uint8_t kStartByte = 0xAB;
constexpr uint8_t kEndByte = 0xBA;
constexpr size_t kHostPacketSize = 69;
constexpr size_t kArmbandPacketSize = 66;
constexpr uint8_t kDataLength = 60;

enum HostPacketType : uint8_t { kHostData = 3, kRxEnable = 4, kRxDisable = 5, kCalibrate = 7 };
enum ArmbandPacketType : uint8_t { kArmbandData = 4, kAck = 5, kNack = 6 };

constexpr uint32_t kBroadcast = 0xFFFFFFFF;
constexpr uint32_t kBroadcastBoot = 0xFFFFFFFE;

// Sum of bytes 1..63, the same rule in both directions.
uint8_t packet_checksum(const uint8_t* packet);

struct HostPacket {
  uint8_t type = 0;
  uint8_t length = 0;
  uint32_t source = 0;
  uint32_t destination = 0;
  Block block{};
};

// What the decoder found: a packet, or a run of bytes that began like one but was not.
struct DecodeResult {
  bool ok = false;
  HostPacket packet;                 // when ok
  std::string error;                 // when not ok
  std::vector<uint8_t> raw;          // the 69 bytes looked at
};

// Host packets from a byte stream. Bytes that cannot start a packet are skipped as
// noise; a candidate that fails its checks is reported and the search resumes one byte
// after its start, so a real packet hidden behind noise or a truncated one is found.
class HostPacketDecoder {
 public:
  using Sink = std::function<void(const DecodeResult&)>;
  void feed(const uint8_t* data, size_t size, const Sink& sink);
  void reset();
  uint64_t noise_bytes() const { return noise_bytes_; }
  size_t pending() const { return buffer_.size(); }

 private:
  std::vector<uint8_t> buffer_;
  uint64_t noise_bytes_ = 0;
};

using ArmbandPacket = std::array<uint8_t, kArmbandPacketSize>;

ArmbandPacket encode_armband_packet(uint8_t type, uint32_t source, uint32_t destination,
                                    const Block& block, uint8_t length = kDataLength);

// An acknowledgement packet (type 5 or 6): no data in use, the host must drop it.
ArmbandPacket encode_ack_packet(uint8_t type);

}  // namespace nv::sim

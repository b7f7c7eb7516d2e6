/*
 * Frames the 0x-start, end-byte-terminated packets of the armband link. HostPacketDecoder collects
 * bytes across feed calls and finds fixed-size host packets in them. It skips bytes that cannot
 * begin one and reports every full-size candidate, good or bad, to the sink. The encoders build
 * armband packets with the same layout: type at 1, length at 2, a zero byte at 3, big-endian
 * source and destination at 4 and 8, the block from 12, the checksum at 64 and the end byte at 65.
 * packet_checksum is shared by both directions.
 */
#include "norvale/sim/device_codec.h"

#include <algorithm>
#include <cstdio>

namespace nv::sim {
namespace {

// Big-endian: bytes 12 34 56 78 give 0x12345678.
uint32_t get_be32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

void put_be32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

bool is_host_type(uint8_t type) {
  return type == kHostData || type == kRxEnable || type == kRxDisable || type == kCalibrate;
}

// Empty when the 69 bytes at p are a well-formed host packet, else why not.
std::string check_candidate(const uint8_t* p) {
  char text[80];
  uint8_t type = p[1];
  uint8_t length = p[2];
  if (type == kHostData && length != kDataLength) {
    std::snprintf(text, sizeof text, "data packet with length %u", length);
    return text;
  }
  if (type != kHostData && length != 0) {
    std::snprintf(text, sizeof text, "control packet type %u with length %u", type, length);
    return text;
  }
  if (p[3] != 0) {
    std::snprintf(text, sizeof text, "byte 3 is 0x%02X, not 0", p[3]);
    return text;
  }
  uint8_t sum = packet_checksum(p);
  if (p[64] != sum) {
    std::snprintf(text, sizeof text, "bad checksum 0x%02X, expected 0x%02X", p[64], sum);
    return text;
  }
  // Every byte from offset 65 up to the end of the host packet must be kEndByte, not only the
  // first.
  for (size_t i = 65; i < kHostPacketSize; ++i) {
    if (p[i] != kEndByte) {
      std::snprintf(text, sizeof text, "bad end byte 0x%02X at offset %zu", p[i], i);
      return text;
    }
  }
  // Control packets must carry zeros in bytes 4 to 63, which also covers source and destination.
  if (type != kHostData && std::any_of(p + 4, p + 64, [](uint8_t b) { return b != 0; })) {
    std::snprintf(text, sizeof text, "control packet type %u with data", type);
    return text;
  }
  return {};
}

}  // namespace

// Sums bytes 1 through 63 modulo 256, leaving out the start byte and the checksum byte itself. A
// sum of 300 gives 44.
uint8_t packet_checksum(const uint8_t* packet) {
  unsigned sum = 0;
  for (size_t i = 1; i < 64; ++i) sum += packet[i];
  return static_cast<uint8_t>(sum);
}

// Keeps an unfinished candidate in buffer_ for the next call. A failed candidate only advances one
// byte, so a valid packet that starts inside it is still found. The sink may be called several
// times per feed, or not at all.
void HostPacketDecoder::feed(const uint8_t* data, size_t size, const Sink& sink) {
  buffer_.insert(buffer_.end(), data, data + size);
  size_t pos = 0;
  while (pos < buffer_.size()) {
    const uint8_t* p = buffer_.data() + pos;
    size_t avail = buffer_.size() - pos;
    if (p[0] != kStartByte) {
      ++noise_bytes_;
      ++pos;
      continue;
    }
    // A start byte followed by something no host sends is noise, not a broken packet.
    if (avail >= 2 && !is_host_type(p[1])) {
      ++noise_bytes_;
      ++pos;
      continue;
    }
    // Only 0 and kDataLength are lengths a host sends. Any other value means this start byte is
    // not a packet start.
    if (avail >= 3 && p[2] != 0 && p[2] != kDataLength) {
      ++noise_bytes_;
      ++pos;
      continue;
    }
    // Not enough bytes yet, so the candidate waits in buffer_ for the next feed.
    if (avail < kHostPacketSize) break;
    DecodeResult result;
    result.raw.assign(p, p + kHostPacketSize);
    result.error = check_candidate(p);
    if (result.error.empty()) {
      result.ok = true;
      result.packet.type = p[1];
      result.packet.length = p[2];
      result.packet.source = get_be32(p + 4);
      result.packet.destination = get_be32(p + 8);
      std::copy(p + 12, p + 64, result.packet.block.begin());
      pos += kHostPacketSize;
    } else {
      pos += 1;
    }
    sink(result);
  }
  // Drops only the bytes already consumed or skipped, which keeps any partial packet at the front
  // of buffer_.
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(pos));
}

// Drops buffered partial input. noise_bytes_ is left as it is.
void HostPacketDecoder::reset() { buffer_.clear(); }

// The packet starts zero-filled, and the checksum is computed last, after every field it covers is
// in place.
ArmbandPacket encode_armband_packet(uint8_t type, uint32_t source, uint32_t destination,
                                    const Block& block, uint8_t length) {
  ArmbandPacket packet{};
  packet[0] = kStartByte;
  packet[1] = type;
  packet[2] = length;
  packet[3] = 0;
  put_be32(&packet[4], source);
  put_be32(&packet[8], destination);
  std::copy(block.begin(), block.end(), packet.begin() + 12);
  packet[64] = packet_checksum(packet.data());
  packet[65] = kEndByte;
  return packet;
}

// Everything but the type is zero, so the checksum equals the type byte.
ArmbandPacket encode_ack_packet(uint8_t type) {
  ArmbandPacket packet{};
  packet[0] = kStartByte;
  packet[1] = type;
  packet[64] = packet_checksum(packet.data());
  packet[65] = kEndByte;
  return packet;
}

}  // namespace nv::sim

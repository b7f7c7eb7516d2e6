/*
 * Frames host packets for the armband line and decodes armband packets coming back. packet_frame
 * fills one fixed-size host packet: start byte, type, length, a zero-padded data area, a checksum,
 * then end bytes up to the packet size. build_data_area lays out the two big-endian addresses and
 * the block that make up a data packet's area. PacketDecoder is fed byte by byte and keeps a
 * partial frame in buffer_ across calls; on any failed check, rescan replays the bytes it took.
 * depacketize then checks a completed packet's length and destination before copying its block
 * out.
 */
#include "norvale/link/codec.h"

#include <cstring>

namespace nv::link {

uint32_t read_be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void write_be32(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value >> 24);
  p[1] = static_cast<uint8_t>(value >> 16);
  p[2] = static_cast<uint8_t>(value >> 8);
  p[3] = static_cast<uint8_t>(value);
}

size_t packet_frame(uint8_t type, const uint8_t* data, size_t length, uint8_t* out) {
  // Longer data is cut, so the length byte and the copy never exceed kDataAreaSize.
  if (length > kDataAreaSize) length = kDataAreaSize;
  // Zeroing first pads a short or empty data area with zeros, which add nothing to the checksum.
  std::memset(out, 0, kHostPacketSize);
  out[0] = kStartByte;
  out[kPacketTypeAt] = type;
  out[kPacketLengthAt] = static_cast<uint8_t>(length);
  if (length) std::memcpy(out + kPacketHeaderSize, data, length);
  uint8_t sum = 0;
  // The 8-bit sum wraps and covers the type, the length and the whole data area, padding included;
  // the start byte is left out.
  for (size_t i = kPacketTypeAt; i < kHostChecksumAt; ++i) sum = static_cast<uint8_t>(sum + out[i]);
  out[kHostChecksumAt] = sum;
  std::memset(out + kHostChecksumAt + 1, kEndByte, kHostPacketSize - kHostChecksumAt - 1);
  return kHostPacketSize;
}

void build_data_area(uint32_t source, uint32_t destination, const uint8_t* block, uint8_t* area) {
  write_be32(area, source);
  write_be32(area + kAddressSize, destination);
  std::memcpy(area + kAddressesSize, block, kBlockSize);
}

size_t PacketDecoder::feed(uint8_t byte, uint8_t* out) {
  switch (state_) {
    case State::WaitStart:
      if (byte == kStartByte) {
        sum_ = 0;
        buffer_[0] = byte;
        stored_ = 1;
        state_ = State::Type;
      }
      return 0;
    case State::Type:
      // Only the three reply types can follow a start byte; anything else means the start byte was
      // not a real one.
      if (byte != kPacketRadioRx && byte != kPacketAck && byte != kPacketNack) return rescan(byte, out);
      buffer_[stored_++] = byte;
      sum_ = static_cast<uint8_t>(sum_ + byte);
      state_ = State::Length;
      return 0;
    case State::Length:
      if (byte > kDataAreaSize) return rescan(byte, out);
      buffer_[stored_++] = byte;
      sum_ = static_cast<uint8_t>(sum_ + byte);
      // The whole data area is always collected; a short length fails later.
      expected_ = kDataAreaSize;
      state_ = State::Addr;
      return 0;
    case State::Addr:
      buffer_[stored_++] = byte;
      sum_ = static_cast<uint8_t>(sum_ + byte);
      state_ = State::Data;
      return 0;
    case State::Data:
      buffer_[stored_++] = byte;
      sum_ = static_cast<uint8_t>(sum_ + byte);
      // This count of kDataAreaSize follows the single byte taken in Addr.
      if (--expected_ == 0) state_ = State::Checksum;
      return 0;
    case State::Checksum:
      // sum_ holds type, length, the Addr byte and the data area, matching how packet_frame sums
      // its own packets.
      if (byte != sum_) return rescan(byte, out);
      buffer_[stored_++] = byte;
      state_ = State::End;
      return 0;
    case State::End:
      if (byte != kEndByte) return rescan(byte, out);
      state_ = State::WaitStart;
      buffer_[stored_++] = byte;
      // Acknowledgements are completed and the state reset, but nothing is handed out.
      if (buffer_[kPacketTypeAt] != kPacketRadioRx) return 0;
      std::memcpy(out, buffer_, kArmbandPacketSize);
      // stored_ is left as it is here; the next start byte resets it.
      return kArmbandPacketSize;
  }
  return 0;
}

size_t PacketDecoder::rescan(uint8_t byte, uint8_t* out) {
  // The frame failed: a real one may start at any later byte it took (a bogus header just
  // before a reply), so those bytes and this one are fed again from the waiting state.
  // Each pass starts one byte further on, so this ends; a frame is 66 bytes, so at most
  // one can complete, on the last byte.
  uint8_t again[kArmbandPacketSize];
  size_t count = 0;
  // Index 1 onward drops the start byte of the failed frame, so the same frame is not found again.
  for (size_t i = 1; i < stored_; ++i) again[count++] = buffer_[i];
  again[count++] = byte;
  state_ = State::WaitStart;
  stored_ = 0;
  size_t complete = 0;
  for (size_t i = 0; i < count; ++i) {
    size_t n = feed(again[i], out);
    if (n) complete = n;
  }
  return complete;
}

int depacketize(const uint8_t* packet, size_t length, uint8_t* block, uint32_t my_address,
                bool promiscuous, uint32_t* source, uint32_t* destination, std::FILE* err) {
  if (length < kPacketBlockAt) {
    std::fprintf(err, "depacketize: bad length (header) %d\n", static_cast<int>(length));
    return -1;
  }
  // The length byte counts the addresses with the block.
  constexpr int kAddresses = static_cast<int>(kAddressesSize);
  // For a data packet, a length byte of 60 minus the addresses size leaves the 52-byte block.
  int n = static_cast<int>(packet[kPacketLengthAt]) - kAddresses;
  // The total must match exactly, and a negative n is refused before it is used as a copy size.
  if (length != static_cast<size_t>(n) + kArmbandPacketOverhead || n < 0 || n > static_cast<int>(kBlockSize)) {
    std::fprintf(err, "depacketize: bad length (total) %d, %d %d\n", static_cast<int>(length), kAddresses, n);
    return -1;
  }
  uint32_t src = read_be32(packet + kSourceAt);
  uint32_t dst = read_be32(packet + kDestinationAt);
  // A packet for another host answers 0 without touching source or destination.
  if (!promiscuous && dst != my_address && dst != kBroadcast) return 0;
  if (source) *source = src;
  if (destination) *destination = dst;
  std::memcpy(block, packet + kPacketBlockAt, static_cast<size_t>(n));
  return n;
}

}  // namespace nv::link

// Packet framing of the armband line: 69-byte host packets out, 66-byte armband packets
// in, each carrying one 52-byte block between addresses, a checksum and end bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "norvale/link/protocol.h"

namespace nv::link {

// Builds a host packet of the given type around length data bytes (60 for data, 0 for
// control packets) into out (kHostPacketSize bytes); returns its size.
size_t packet_frame(uint8_t type, const uint8_t* data, size_t length, uint8_t* out);

// The data area of a data packet: source and destination, big-endian, then the block.
void build_data_area(uint32_t source, uint32_t destination, const uint8_t* block, uint8_t* area);

// Byte-by-byte decoder of armband packets; keeps a partial packet across reads of one
// connection (reset() when a new one begins). A frame that fails a check is searched for
// the next start byte among the bytes it had taken.
class PacketDecoder {
 public:
  // Feeds one byte; returns kArmbandPacketSize and copies the packet to out when a data
  // packet has been completed, otherwise 0 (acknowledgements are completed and dropped).
  size_t feed(uint8_t byte, uint8_t* out);
  void reset() {
    state_ = State::WaitStart;
    stored_ = 0;
  }

 private:
  enum class State { WaitStart, Type, Length, Addr, Data, Checksum, End };
  size_t rescan(uint8_t byte, uint8_t* out);

  State state_ = State::WaitStart;
  uint8_t buffer_[kArmbandPacketSize] = {};
  size_t stored_ = 0;
  size_t expected_ = 0;
  uint8_t sum_ = 0;
};

// Checks a completed armband packet and extracts its block into block (kBlockSize bytes).
// Returns the block length, 0 when the packet is not addressed to this host (neither
// my_address nor broadcast, unless promiscuous), -1 when malformed (reported on err).
// On success source and destination receive the packet's addresses.
int depacketize(const uint8_t* packet, size_t length, uint8_t* block, uint32_t my_address,
                bool promiscuous, uint32_t* source, uint32_t* destination, std::FILE* err);

uint32_t read_be32(const uint8_t* p);
void write_be32(uint8_t* p, uint32_t value);

}  // namespace nv::link

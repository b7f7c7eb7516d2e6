// The link to one armband: a port with its line settings, the radio/cradle medium with
// its reader thread, the packet layer with the two addresses, and the exchange of a
// command block for its reply (ids and attempts). The protocol library owns one; the
// upload libraries use a Link for the packets they send and a Port for the raw lines
// and blocks of the bootloaders.
//
//   nv::link::Link link(traits);
//   if (link.open("COM7", {.my_address = 14, .his_address = 0xFFFFFFFF}) != LinkError::None) ...
//   uint8_t command[kBlockSize], reply[kBlockSize];
//   start_block(command, CRB_NOOP);
//   if (link.exchange(command, reply) == LinkError::None) ...
//   link.close();
//
// One thread uses a link at a time; the reader thread inside is the link's own business.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "norvale/link/error.h"
#include "norvale/link/medium.h"
#include "norvale/link/protocol.h"
#include "norvale/link/traits.h"

namespace nv::link {

struct LinkOptions {
  uint32_t my_address = 0;   // 0 keeps the previous address
  uint32_t his_address = 0;  // 0 keeps the previous address
  int32_t medium = 0;        // 0 cradle, 1 radio; other values keep the previous mode
  uint32_t baud = 921600;    // 8N2 at this rate
};

class Link {
 public:
  static constexpr size_t kMaxPortName = 15;
  // Replies for other ids traced per exchange; the rest are counted in one line.
  static constexpr int kTracedUnmatched = 4;

  explicit Link(const LinkTraits& traits, Console console = {});
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // Opens the port by name ("COM7", "\\.\COM7" or a path) and starts the reader. An open
  // link stays as it is and answers None.
  LinkError open(const char* port, const LinkOptions& options);
  void close();
  bool is_open() const { return open_; }

  // Sends command (kBlockSize bytes, code with the command bit set) with a fresh id and
  // waits for the reply of the same kind and id that also repeats what was asked where
  // its kind does (the parameter of PARAMGET and PARAMSET, the function and index of
  // REMIND), resending as the traits allow; delay_ms is an extra wait after each send.
  // None with the reply in reply, NoReply, WriteFailed or NotOpen.
  LinkError exchange(uint8_t* command, uint8_t* reply, uint32_t delay_ms = 0);
  // One block out as a data packet, no reply awaited: the bytes written, or -1.
  int send(const uint8_t* block, size_t length = kBlockSize);
  // The next block addressed to this host, waiting about 300 ms: 0, or -1.
  int receive(uint8_t* block, size_t length = kBlockSize);

  uint8_t last_id() const { return id_; }
  const LinkTraits& traits() const { return traits_; }
  PacketLayer& packets() { return packets_; }

 private:
  const LinkTraits& traits_;
  Console console_;
  PacketLayer packets_;
  bool open_ = false;
  uint8_t id_ = 0;
};

// A command block: the code with the command bit, id 0, payload cleared.
inline void start_block(uint8_t* block, uint8_t kind) {
  for (size_t i = 0; i < kBlockSize; ++i) block[i] = 0;
  block[kKindAt] = static_cast<uint8_t>(kind | kCommandBit);
}

// The points where a block goes out and comes in. Its fields are little-endian and
// written and read byte by byte (bytes.h), whatever the host's own order, so a block is
// always in the armband's order and both leave it as it is.
inline uint8_t* crb_hton(uint8_t* block) { return block; }
inline uint8_t* crb_ntoh(uint8_t* block) { return block; }

}  // namespace nv::link

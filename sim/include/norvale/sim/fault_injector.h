// Turns one reply block into the bytes that go on the wire, with whatever faults are
// armed. Not locked itself: the armband calls it under its own lock.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "norvale/sim/block.h"
#include "norvale/sim/faults.h"

namespace nv::sim {

struct ShapedReply {
  Block block{};               // the reply as sent (a refusal changes its status)
  std::vector<uint8_t> bytes;  // everything to write for this reply, in order
  uint32_t delay_ms = 0;       // scaled ms before the bytes may leave
  uint32_t destination = 0;    // of the real reply packet
  int data_packets = 0;        // armband data packets among the bytes
  std::string faults;          // names of the faults applied, for the log
  std::optional<FaultKind> stream;  // flood or garbage: the armband streams from now on
};

class FaultInjector {
 public:
  void arm(const Fault& fault);
  void clear();
  std::vector<Fault> armed() const { return armed_; }

  // status_offset: where the reply carries its status byte, for refusals.
  ShapedReply shape(const Block& reply, std::optional<size_t> status_offset, uint32_t source,
                    uint32_t destination);

 private:
  std::optional<Fault> take(FaultKind kind);
  bool armed(FaultKind kind) const;
  void append_noise(std::vector<uint8_t>& out, int64_t count);

  std::vector<Fault> armed_;
  uint32_t noise_state_ = 0x2545F491u;
};

}  // namespace nv::sim

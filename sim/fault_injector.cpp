/*
 * Holds the armed faults and applies them to each reply. shape copies the reply block and consumes
 * faults through take in a fixed order: silence and stream faults first, then drop, then header
 * changes, extra bytes in front, corruption of the packet itself, and finally truncation or
 * duplication. A fault with count 1 is removed when used, a larger count is decremented, and count
 * 0 stays armed for every reply until clear.
 */
#include "norvale/sim/fault_injector.h"

#include "norvale/sim/device_codec.h"

namespace nv::sim {

void FaultInjector::arm(const Fault& fault) { armed_.push_back(fault); }

void FaultInjector::clear() { armed_.clear(); }

// Only looks and uses nothing up, unlike take.
bool FaultInjector::armed(FaultKind kind) const {
  for (const auto& fault : armed_) {
    if (fault.kind == kind) return true;
  }
  return false;
}

// Uses the first armed fault of this kind. With count 2 the first call leaves count 1 and the
// second removes it. With count 0 it returns the fault every time and never removes it.
std::optional<Fault> FaultInjector::take(FaultKind kind) {
  for (auto it = armed_.begin(); it != armed_.end(); ++it) {
    if (it->kind != kind) continue;
    Fault used = *it;
    if (it->count == 1) {
      armed_.erase(it);
    } else if (it->count > 1) {
      --it->count;
    }
    return used;
  }
  return std::nullopt;
}

// noise_state_ persists across calls, so successive noise continues one sequence. Each byte is the
// top 8 bits of the next state.
void FaultInjector::append_noise(std::vector<uint8_t>& out, int64_t count) {
  for (int64_t i = 0; i < count; ++i) {
    uint8_t byte;
    do {  // a start byte in the noise could legitimately swallow the reply behind it
      noise_state_ = noise_state_ * 1664525u + 1013904223u;
      byte = static_cast<uint8_t>(noise_state_ >> 24);
    } while (byte == kStartByte);
    out.push_back(byte);
  }
}

ShapedReply FaultInjector::shape(const Block& reply, std::optional<size_t> status_offset, uint32_t source,
                                 uint32_t destination) {
  ShapedReply shaped;
  shaped.block = reply;
  shaped.destination = destination;
  auto note = [&](FaultKind kind) {
    if (!shaped.faults.empty()) shaped.faults += ",";
    shaped.faults += fault_name(kind);
  };
  // Silence swallows replies without using up the other faults.
  if (armed(FaultKind::Silence)) {
    note(FaultKind::Silence);
    return shaped;
  }
  // Flood is checked before Garbage. Neither is taken, so the stream stays selected for later
  // replies too.
  for (FaultKind kind : {FaultKind::Flood, FaultKind::Garbage}) {
    if (armed(kind)) {
      note(kind);
      shaped.stream = kind;
      return shaped;
    }
  }
  // A dropped reply sends no bytes and uses up only the drop, leaving the other faults for later
  // replies.
  if (take(FaultKind::Drop)) {
    note(FaultKind::Drop);
    return shaped;
  }

  Block& block = shaped.block;
  // Refuse is used up even when the reply has no status offset, and then it changes nothing.
  if (auto refuse = take(FaultKind::Refuse); refuse && status_offset) {
    put_s8(block, *status_offset, static_cast<int>(fault_value_or_default(*refuse)));
    note(FaultKind::Refuse);
  }
  if (auto other = take(FaultKind::OtherHost)) {
    // A value of 0 means no address was given, so a reply to destination 7 goes to 8.
    shaped.destination = other->value ? static_cast<uint32_t>(other->value) : destination + 1;
    note(FaultKind::OtherHost);
  } else if (take(FaultKind::Broadcast)) {
    shaped.destination = kBroadcast;
    note(FaultKind::Broadcast);
  }
  if (auto delay = take(FaultKind::Delay)) {
    shaped.delay_ms = static_cast<uint32_t>(delay->value);
    note(FaultKind::Delay);
  }

  auto& out = shaped.bytes;
  // The noise goes before the reply, 8 bytes unless a count was given.
  if (auto noise = take(FaultKind::Noise)) {
    append_noise(out, fault_value_or_default(*noise));
    note(FaultKind::Noise);
  }
  for (FaultKind kind : {FaultKind::Ack, FaultKind::Nack}) {
    if (take(kind)) {
      auto ack = encode_ack_packet(kind == FaultKind::Ack ? kAck : kNack);
      out.insert(out.end(), ack.begin(), ack.end());
      note(kind);
    }
  }
  if (take(FaultKind::BogusHeader)) {
    // Just a start byte, the data type and a length, with no body, so the reader may take the
    // following bytes as part of this packet.
    out.insert(out.end(), {kStartByte, kArmbandData, static_cast<uint8_t>(kBlockSize + 8)});
    note(FaultKind::BogusHeader);
  }
  if (take(FaultKind::Stale)) {
    // Decrementing block byte 1 makes a copy of the reply that differs from the real one. It is
    // sent first and counts as a data packet.
    Block stale = block;
    stale[1] = static_cast<uint8_t>(stale[1] - 1);
    auto packet = encode_armband_packet(kArmbandData, source, shaped.destination, stale);
    out.insert(out.end(), packet.begin(), packet.end());
    ++shaped.data_packets;
    note(FaultKind::Stale);
  }

  auto packet = encode_armband_packet(kArmbandData, source, shaped.destination, block);
  // The untouched copy is kept so a duplicate is sent intact even when this packet is corrupted.
  auto clean = packet;
  // At most one corruption per reply, tried in the order checksum, end byte, length.
  if (take(FaultKind::CorruptChecksum)) {
    packet[64] = static_cast<uint8_t>(packet[64] + 1);
    note(FaultKind::CorruptChecksum);
  } else if (take(FaultKind::CorruptEnd)) {
    packet[65] = 0x00;
    note(FaultKind::CorruptEnd);
  } else if (take(FaultKind::CorruptLength)) {
    // Re-encoded with kBlockSize in the length field, so the checksum matches and only the length
    // is wrong.
    packet = encode_armband_packet(kArmbandData, source, shaped.destination, block, kBlockSize);
    note(FaultKind::CorruptLength);
  }
  // Sends the first half of the possibly corrupted packet and returns early. It does not count as
  // a data packet and leaves any duplicate armed.
  if (take(FaultKind::HalfPacket)) {
    out.insert(out.end(), packet.begin(), packet.begin() + packet.size() / 2);
    note(FaultKind::HalfPacket);
    return shaped;
  }
  out.insert(out.end(), packet.begin(), packet.end());
  ++shaped.data_packets;
  if (take(FaultKind::Duplicate)) {
    out.insert(out.end(), clean.begin(), clean.end());
    ++shaped.data_packets;
    note(FaultKind::Duplicate);
  }
  return shaped;
}

}  // namespace nv::sim

/*
 * Keeps two bounded logs for a simulated link: raw byte chunks tagged with a direction, and
 * decoded packet records. Each addition is turned into one text line and passed to an optional
 * observer. The observer's second argument is true for records and false for byte chunks. Once a
 * log grows past max_entries_, its oldest item is dropped.
 */
#include "norvale/sim/transcript.h"

#include <cstdio>

namespace nv::sim {

std::string to_string(PacketRecord::Kind kind) {
  switch (kind) {
    case PacketRecord::Kind::HostPacket: return "host";
    case PacketRecord::Kind::Malformed: return "malformed";
    case PacketRecord::Kind::Reply: return "reply";
    case PacketRecord::Kind::Event: return "event";
  }
  return "?";
}

// Malformed and event records print only the time and kind; other records also print the type,
// addresses, code and id, and replies add their status.
std::string format_record(const PacketRecord& r) {
  char text[160];
  if (r.kind == PacketRecord::Kind::Malformed || r.kind == PacketRecord::Kind::Event) {
    // snprintf cuts any line longer than the 160-byte buffer.
    std::snprintf(text, sizeof text, "%8llu # %s", static_cast<unsigned long long>(r.time_ms), to_string(r.kind).c_str());
  } else {
    std::snprintf(text, sizeof text, "%8llu # %s type %u 0x%08X->0x%08X code 0x%02X id %u",
                  static_cast<unsigned long long>(r.time_ms), to_string(r.kind).c_str(), r.packet_type,
                  r.source, r.destination, r.code, r.id);
  }
  std::string line = text;
  if (r.kind == PacketRecord::Kind::Reply) line += " status " + std::to_string(r.status);
  if (!r.note.empty()) line += " (" + r.note + ")";
  return line;
}

std::string format_entry(const TranscriptEntry& entry) {
  char head[32];
  std::snprintf(head, sizeof head, "%8llu %s", static_cast<unsigned long long>(entry.time_ms),
                entry.direction == Direction::HostToArmband ? "H>A" : "A>H");
  std::string line = head;
  for (uint8_t byte : entry.bytes) {
    char hex[4];
    std::snprintf(hex, sizeof hex, " %02X", byte);
    line += hex;
  }
  return line;
}

void Transcript::add_bytes(uint64_t time_ms, Direction direction, const uint8_t* data, size_t size) {
  // Empty chunks are neither stored nor reported.
  if (size == 0) return;
  entries_.push_back({time_ms, direction, std::vector<uint8_t>(data, data + size)});
  if (observer_) observer_(format_entry(entries_.back()), false);
  // The observer sees each chunk before eviction. The limit applies to each log separately.
  if (entries_.size() > max_entries_) entries_.pop_front();
}

void Transcript::add_record(PacketRecord record) {
  records_.push_back(std::move(record));
  if (observer_) observer_(format_record(records_.back()), true);
  if (records_.size() > max_entries_) records_.pop_front();
}

void Transcript::clear() {
  entries_.clear();
  records_.clear();
}

// Joins only the chunks still retained, in arrival order, so the oldest bytes may already be gone.
std::vector<uint8_t> Transcript::bytes(Direction direction) const {
  std::vector<uint8_t> all;
  for (const auto& entry : entries_) {
    if (entry.direction == direction) all.insert(all.end(), entry.bytes.begin(), entry.bytes.end());
  }
  return all;
}

}  // namespace nv::sim

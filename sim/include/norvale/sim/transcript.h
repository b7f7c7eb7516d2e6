// What the armband saw and said: every byte in both directions with its time, a decoded
// log of packets for tests to assert on, and counters.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace nv::sim {

enum class Direction { HostToArmband, ArmbandToHost };

struct TranscriptEntry {
  uint64_t time_ms = 0;  // scaled ms (platform tick count)
  Direction direction = Direction::HostToArmband;
  std::vector<uint8_t> bytes;
};

// One decoded packet (or malformed candidate) with what the armband made of it.
struct PacketRecord {
  enum class Kind {
    HostPacket,    // a well-formed host packet (data or control)
    Malformed,     // bytes that began like a host packet but failed a check
    Reply,         // a reply the armband produced (sent, or swallowed by a fault)
    Event,         // a change of the armband's own state (restart, running again)
  };
  uint64_t time_ms = 0;
  Kind kind = Kind::HostPacket;
  uint8_t packet_type = 0;  // host type 3/4/5/7, or 4 for replies
  uint32_t source = 0;
  uint32_t destination = 0;
  uint8_t code = 0;         // block byte 0
  uint8_t id = 0;           // block byte 1
  int status = 0;           // replies: the status carried (0 when the kind has none)
  std::string note;         // why it was ignored, malformed, or which faults applied
};

struct Counters {
  uint64_t bytes_received = 0;
  uint64_t bytes_sent = 0;
  uint64_t packets_decoded = 0;   // well-formed host packets, any type
  uint64_t commands = 0;          // data packets addressed to this armband and served
  uint64_t malformed = 0;
  uint64_t noise_bytes = 0;       // skipped bytes that could not start a packet
  uint64_t replies_sent = 0;      // reply packets written (stale copies and duplicates count)
  uint64_t replies_suppressed = 0;// replies swallowed by drop or silence
  uint64_t streamed_bytes = 0;    // flood or garbage, kept out of the transcript
  uint64_t line_violations = 0;
};

struct LineViolation {
  uint64_t time_ms = 0;
  uint64_t packet_index = 0;  // counts host data packets from 1
  std::string text;
};

std::string to_string(PacketRecord::Kind kind);
// One line for a decoded record, e.g. "  1200 host  data 14->0xFFFFFFFF code 0x87 id 3".
std::string format_record(const PacketRecord& record);
// One line for raw bytes: "  1200 H>A AB 03 3C ...".
std::string format_entry(const TranscriptEntry& entry);

// Bounded: a long-running armband keeps the newest entries.
class Transcript {
 public:
  // record: a decoded log line rather than raw bytes.
  using Observer = std::function<void(const std::string& line, bool record)>;
  explicit Transcript(size_t max_entries = 100000) : max_entries_(max_entries) {}

  void add_bytes(uint64_t time_ms, Direction direction, const uint8_t* data, size_t size);
  void add_record(PacketRecord record);
  void clear();
  // Called with every formatted line as it is added (under the armband's lock).
  void set_observer(Observer observer) { observer_ = std::move(observer); }

  std::vector<TranscriptEntry> entries() const { return {entries_.begin(), entries_.end()}; }
  std::vector<PacketRecord> records() const { return {records_.begin(), records_.end()}; }
  // Every byte in one direction, concatenated.
  std::vector<uint8_t> bytes(Direction direction) const;

 private:
  size_t max_entries_;
  std::deque<TranscriptEntry> entries_;
  std::deque<PacketRecord> records_;
  Observer observer_;
};

}  // namespace nv::sim

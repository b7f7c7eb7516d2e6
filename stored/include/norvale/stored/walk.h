// One decoding pass over a stored stream, session by session: the definitions and the
// serial number as the records give them, where each session starts and ends, what it
// holds, and whether its start is known. Observers see every record of a session as it
// is read (with the definitions then in force) and each session that holds data when it
// ends; the export text and the session model are both made from this one pass.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "norvale/stored/format.h"

namespace nv::stored {

// What the pass counted of one session; the export text's headers announce these.
struct SessionCounts {
  size_t start = 0;  // offset of its first record (its start record, when it has one)
  size_t end = 0;    // offset after its last record
  uint32_t epoch = 0;
  bool holds_data = false;
  std::array<uint32_t, kMaxChannels> samples{};
  std::array<uint16_t, kMaxChannels> divisor{};  // of the last record type seen per channel
  uint32_t beats = 0, delta_bytes = 0, stamps = 0, weights = 0, pressures = 0, glucose = 0, ecg = 0,
           diagnostics = 0;
  std::array<uint64_t, kRecordTypes> run{};  // running times in 1/32 s
  uint64_t ecg_run = 0;
  uint64_t last_time = 0;                    // of the last data or ECG record, 1/32 s

  void begin(size_t at, uint32_t start_epoch);
};

// The definitions and names as the pass has read them so far.
struct StreamState {
  int channel_count = 0;  // as the last count record gave it (record lengths use all of it)
  char names[kMaxChannels][9] = {};
  std::array<RecordDef, kRecordTypes> defs{};
  int32_t serial = -1;
  uint32_t reboots_total = 0;   // in the whole stream
  uint32_t reboots_passed = 0;

  // The length of a record with this tag, 0 when no record has it.
  size_t length_of(uint8_t tag) const;
  const RecordDef* definition_for(uint8_t tag) const;
  const char* channel_name(int channel) const { return channel < channel_count ? names[channel] : ""; }
  // The channel named RAWECG, or section::kNoEcgChannel.
  uint8_t ecg_channel() const;
  void load_channels(const uint8_t* record);
};

class WalkObserver {
 public:
  virtual ~WalkObserver() = default;
  // A session (re)starts at offset with this epoch: what was gathered for the last one
  // is dropped.
  virtual void begin(size_t /*offset*/, uint32_t /*epoch*/) {}
  // A record the current session reads (after the pass has counted it); def is the
  // record type of a data record, null for other records.
  virtual void record(const uint8_t* /*r*/, size_t /*n*/, const RecordDef* /*def*/, const StreamState&) {}
  // A session that holds data ended. known_begin: its label is SESSION-BEGIN. Returning
  // false stops the pass (the observer cannot take more).
  virtual bool session(const SessionCounts&, bool /*known_begin*/, const StreamState&) { return true; }
};

struct WalkOutcome {
  bool decoded_whole = true;  // false: a record that cannot be read stopped the pass
  bool stopped = false;       // the observer asked to stop
  size_t error_offset = 0;
  size_t sessions = 0;        // sessions handed to the observer
  int32_t serial = -1;
};

// Loads the definitions and counts the restarts of the whole stream: a session with no
// restart after it was recorded by the clock that the armband has now.
void prescan(const uint8_t* data, size_t size, StreamState& state);

// The pass. progress, when given, is told the offset reached every few hundredths of
// the stream.
WalkOutcome walk_stream(const uint8_t* data, size_t size, int32_t serial, WalkObserver& observer,
                        const std::function<void(size_t offset)>& progress = {});

}  // namespace nv::stored

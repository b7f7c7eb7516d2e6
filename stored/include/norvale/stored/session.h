// Recording sessions as values: what the exporters of recordings (EDF+, the archive,
// CSV) take. A session is made either from a stored stream, by the same decoding pass
// that writes the export text, or from a saved export text. Sessions are handed over
// one at a time, so that a whole storage never has to be held decoded.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norvale/stored/format.h"

namespace nv::stored {

struct Channel {
  int number = 0;               // the channel number; for the ECG its section code
  std::string name;
  bool ecg = false;
  uint32_t per_second = kTicksPerSecond;  // samples per second are per_second / divisor
  uint32_t divisor = 1;
  std::vector<uint16_t> samples;  // 12-bit values in stored order

  // Time between two samples in 1/128 s (the finest step of any channel).
  uint64_t period_128ths() const { return uint64_t{kEcgPerSecond} / per_second * divisor; }
  double rate_hz() const { return static_cast<double>(per_second) / divisor; }
};

struct Reading {
  External kind = External::Other;
  uint16_t mfg = 0, model = 0;
  std::array<int16_t, 4> values{};
  uint32_t device_epoch = 0;
  uint32_t epoch = 0;           // when the armband received it
  bool check_passed = true;     // glucose readings carry a check word
};

struct Diagnostic {
  int16_t code = 0;
  uint32_t data = 0;
  uint32_t epoch = 0;
};

struct Session {
  size_t number = 0;            // 1, 2, ... in stored order
  bool known_begin = true;      // false: UNKNOWN-BEGIN, the armband's clock was not set
  uint32_t epoch = 0;           // of its start record
  int32_t serial = -1;          // the armband's serial number as the stream gives it
  size_t stream_offset = 0;     // where it lies in the stream (0 and 0 when made from text)
  size_t stream_length = 0;
  std::vector<Channel> channels;  // channels by number, then the ECG
  std::vector<uint32_t> beats;    // hundredths of a second since the start
  std::vector<uint32_t> stamps;   // hundredths of a second since the start
  std::vector<std::array<uint8_t, kHeartDeltaBytes>> heart_deltas;
  std::vector<uint32_t> reminders;  // epochs
  std::vector<Reading> readings;    // every kind (the export text lists only some)
  std::vector<Diagnostic> diagnostics;

  // Seconds from the start to the end of its longest channel.
  double duration_seconds() const;
  // Identifies the session by what the export text shows of it (samples, events,
  // readings with their shown fields, diagnostics), so that the same session read from a
  // storage image or from a saved text is the same session. The label is not part of it:
  // a later restart can turn SESSION-BEGIN into UNKNOWN-BEGIN.
  uint64_t digest() const;
};

// A 64-bit digest of bytes (eight at a time, little-endian), stable across platforms and
// versions: archives keep it.
uint64_t digest64(const void* data, size_t size, uint64_t seed = 0);

// A session is handed to the sink when it ends; false from the sink stops the decoding.
using SessionSink = std::function<bool(const Session&)>;

struct DecodeOutcome {
  bool decoded_whole = true;    // false: decoding stopped at error_offset
  bool stopped = false;         // the sink asked to stop
  size_t error_offset = 0;
  size_t sessions = 0;
  int32_t serial = -1;          // the serial number slot after the stream
};

// Decodes a stored stream session by session (serial: the slot before the stream).
DecodeOutcome decode_sessions(const uint8_t* data, size_t size, int32_t serial, const SessionSink& sink);

// What a saved export text ("retrieve"'s reply or a file written from it) holds.
struct ExportTextContent {
  std::optional<uint64_t> stored_bytes;  // from its "CRB_FILE: N bytes" line
  bool no_data = false;                  // "No Data"
  // An error dump holds the whole stream: it is decoded instead of the sections.
  std::optional<size_t> dump_error_offset;
  std::vector<uint8_t> dump;
};

// Reads an export text: its sessions go to the sink (from the sections, or decoded
// from the dump when there is one). Returns false with a reason ("line 12: ...") for a
// text that is not export text; the sessions before that line have been handed over.
bool read_export_text(std::string_view text, const SessionSink& sink, ExportTextContent* content,
                      DecodeOutcome* outcome, std::string* error);

}  // namespace nv::stored

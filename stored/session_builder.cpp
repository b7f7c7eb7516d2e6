// Sessions from the decoding pass: each record is taken as the pass reads it, with the
// definitions then in force, so a change of definitions inside a session keeps every
// sample with the channel it was recorded for.
#include <algorithm>

#include "norvale/stored/session.h"
#include "norvale/stored/walk.h"

namespace nv::stored {
namespace {

// Gathers one Session from the walk: begin() empties it, record() files each record, and session()
// assembles the channels and hands the result to the sink. Samples stay per channel number in
// samples_, with the ECG kept apart.
class Builder : public WalkObserver {
 public:
  explicit Builder(const SessionSink& sink) : sink_(sink) {}

  // Leaves divisor_ as it is; a channel's divisor is rewritten with every sample it gets, so no
  // channel with samples carries an earlier session's value.
  void begin(size_t offset, uint32_t epoch) override {
    for (auto& samples : samples_) samples.clear();
    ecg_.clear();
    Session& s = session_;
    s.beats.clear();
    s.stamps.clear();
    s.heart_deltas.clear();
    s.reminders.clear();
    s.readings.clear();
    s.diagnostics.clear();
    s.stream_offset = offset;
    s.epoch = epoch;
  }

  // Gives the record's values to the used slots in slot order, stopping when the record runs out.
  // A 5-byte record holds packed_values(5) = 2 values, so with three used slots the third gets
  // none. slot_used keeps slot below 64, inside samples_.
  void record(const uint8_t* r, size_t n, const RecordDef* def, const StreamState&) override {
    Session& s = session_;
    if (def) {
      int values = packed_values(n), index = 0;
      for (uint8_t slot : def->slots) {
        if (!slot_used(slot)) continue;
        if (index >= values) break;
        samples_[slot].push_back(unpack12(r + 1, index++));
        // Only the last record type's divisor per channel is kept.
        divisor_[slot] = def->divisor;
      }
      return;
    }
    switch (r[0]) {
      case kHeartBeat: s.beats.push_back(u32(r + field::kHundredths)); break;
      case kTimeStamp: s.stamps.push_back(u32(r + field::kHundredths)); break;
      case kHeartDeltas: {
        std::array<uint8_t, kHeartDeltaBytes> d;
        std::copy(r + 1, r + 1 + kHeartDeltaBytes, d.begin());
        s.heart_deltas.push_back(d);
        break;
      }
      case kReminder: s.reminders.push_back(u32(r + field::kEpoch)); break;
      case kEcg:
        // An ECG record holds four packed values in its six bytes after the tag.
        for (int i = 0; i < kEcgSamplesPerRecord; ++i) ecg_.push_back(unpack12(r + 1, i));
        break;
      case kDiagnostic:
        s.diagnostics.push_back({static_cast<int16_t>(u16(r + field::kDiagnosticCode)), u32(r + field::kDiagnosticData),
                                 u32(r + field::kDiagnosticEpoch)});
        break;
      case kExternalData: {
        Reading reading;
        reading.mfg = u16(r + field::kExternalMfg);
        reading.model = u16(r + field::kExternalModel);
        reading.kind = external_kind(reading.mfg, reading.model);
        for (int i = 0; i < 4; ++i) reading.values[static_cast<size_t>(i)] = external_value(r, i);
        reading.device_epoch = u32(r + field::kExternalDeviceEpoch);
        reading.epoch = u32(r + field::kExternalEpoch);
        // Only glucose readings are checked; the others keep check_passed true.
        if (reading.kind == External::Glucose) {
          const uint8_t* v = r + field::kExternalValues;
          reading.check_passed = glucose_check_passes(u16(v), u16(v + 2), u16(v + 4), u16(v + 6));
        }
        s.readings.push_back(reading);
        break;
      }
      default: break;
    }
  }

  // The number counts only the sessions handed over. Channels go in ascending channel number, with
  // the ECG last.
  bool session(const SessionCounts& counts, bool known_begin, const StreamState& state) override {
    Session& s = session_;
    s.number = ++count_;
    s.known_begin = known_begin;
    s.epoch = counts.epoch;
    s.serial = state.serial;
    s.stream_offset = counts.start;
    s.stream_length = counts.end - counts.start;
    s.channels.clear();
    for (int ch = 0; ch < kMaxChannels; ++ch) {
      if (samples_[ch].empty()) continue;
      Channel& c = s.channels.emplace_back();
      c.number = ch;
      c.name = state.channel_name(ch);
      // A divisor of 0 becomes 1, so rate_hz never divides by zero.
      c.divisor = divisor_[ch] ? divisor_[ch] : 1;
      c.samples.swap(samples_[ch]);
    }
    if (!ecg_.empty()) {
      Channel& c = s.channels.emplace_back();
      c.number = state.ecg_channel();
      c.name = c.number == section::kNoEcgChannel ? kEcgChannelName : state.names[c.number];
      c.ecg = true;
      c.per_second = kEcgPerSecond;
      c.samples.swap(ecg_);
    }
    // The sink sees the samples only during this call: they are swapped back afterwards.
    bool go_on = sink_(s);
    // The sample vectors go back, so that their room serves the next session.
    for (Channel& c : s.channels) {
      // The vectors returned still hold this session's samples until begin() clears them.
      if (c.ecg) ecg_.swap(c.samples);
      else samples_[c.number].swap(c.samples);
    }
    s.channels.clear();
    return go_on;
  }

 private:
  const SessionSink& sink_;
  Session session_;
  size_t count_ = 0;
  std::array<std::vector<uint16_t>, kMaxChannels> samples_;
  std::array<uint16_t, kMaxChannels> divisor_{};
  std::vector<uint16_t> ecg_;
};

// The values of a session, serialised little-endian into one buffer and digested.
class Digest {
 public:
  void bytes(const void* p, size_t n) {
    auto* b = static_cast<const uint8_t*>(p);
    buffer_.insert(buffer_.end(), b, b + n);
  }
  // Always eight bytes, whatever the value's width, so the layout does not depend on field types.
  void number(uint64_t v) {
    for (int i = 0; i < 8; ++i) buffer_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void samples(const std::vector<uint16_t>& values) {
    size_t at = buffer_.size();
    buffer_.resize(at + values.size() * 2);
    for (uint16_t v : values) {
      buffer_[at++] = static_cast<uint8_t>(v);
      buffer_[at++] = static_cast<uint8_t>(v >> 8);
    }
  }
  // The length prefix keeps "ab" followed by "c" apart from "a" followed by "bc".
  void text(const std::string& t) { number(t.size()); bytes(t.data(), t.size()); }
  uint64_t value() const { return digest64(buffer_.data(), buffer_.size()); }

 private:
  std::vector<uint8_t> buffer_;
};

}  // namespace

// Each channel's length in 1/128 s is its samples times its period. At per_second 32 and divisor
// 32 the period is 128, so 300 samples make 300 s. The ECG's period is 1, so 1000 samples make
// about 7.8 s.
double Session::duration_seconds() const {
  uint64_t longest = 0;
  for (const Channel& c : channels) longest = std::max(longest, c.samples.size() * c.period_128ths());
  return static_cast<double>(longest) / kEcgPerSecond;
}

// Leaves out the label, number, serial, stream place and reminders. Each list is preceded by its
// count, so empty beats followed by one stamp digest differently from one beat followed by none.
uint64_t Session::digest() const {
  Digest d;
  d.number(epoch);
  d.number(channels.size());
  for (const Channel& c : channels) {
    d.number(static_cast<uint64_t>(c.number));
    d.text(c.name);
    d.number(c.ecg);
    d.number(c.divisor);
    d.number(c.samples.size());
    d.samples(c.samples);
  }
  for (const auto* list : {&beats, &stamps}) {
    d.number(list->size());
    for (uint32_t t : *list) d.number(t);
  }
  d.number(heart_deltas.size());
  for (const auto& bytes : heart_deltas) d.bytes(bytes.data(), bytes.size());
  // Readings with the fields that the export text shows of them, kind by kind as it lists
  // them, so that a session read back from its text has the digest of the stream's.
  for (External kind : {External::Weight, External::BloodPressure, External::Glucose}) {
    for (const Reading& r : readings) {
      // Readings whose glucose check failed are not written to the text, so they are skipped here
      // too.
      if (r.kind != kind || !r.check_passed) continue;
      d.number(static_cast<uint64_t>(r.kind));
      d.number(r.epoch);
      uint16_t v0 = static_cast<uint16_t>(r.values[0]), v1 = static_cast<uint16_t>(r.values[1]),
               v2 = static_cast<uint16_t>(r.values[2]);
      switch (r.kind) {
        case External::Weight: d.number(v0); break;
        case External::BloodPressure: d.number(v0); d.number(v1); d.number(v2); break;
        // These masks keep the bits the glucose section prints: bits 2 to 15 of v0 and the low
        // five of v1. v2 is printed whole, as its low ten bits and the bits above them.
        case External::Glucose: d.number(r.device_epoch); d.number(v0 & 0xFFFC); d.number(v1 & 0x1F); d.number(v2); break;
        case External::Other: break;
      }
    }
  }
  d.number(diagnostics.size());
  for (const Diagnostic& g : diagnostics) {
    // Negative codes enter as their 16-bit pattern, so -1 is 65535.
    d.number(static_cast<uint16_t>(g.code));
    d.number(g.data);
    d.number(g.epoch);
  }
  return d.value();
}

// The size enters the start value, so inputs that differ only by trailing zero bytes differ. Each
// 8-byte word is multiplied in and folded, and any leftover bytes go one at a time: 11 bytes make
// one word step and three byte steps.
uint64_t digest64(const void* data, size_t size, uint64_t seed) {
  // FNV-1a's constants over 8-byte words, each step folded, and a final avalanche.
  constexpr uint64_t kPrime = 0x100000001B3ull;
  uint64_t h = 0xCBF29CE484222325ull ^ seed ^ (size * kPrime);
  const auto* p = static_cast<const uint8_t*>(data);
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t w = 0;
    for (int k = 0; k < 8; ++k) w |= uint64_t{p[i + static_cast<size_t>(k)]} << (8 * k);
    h = (h ^ w) * kPrime;
    h ^= h >> 29;
  }
  for (; i < size; ++i) h = (h ^ p[i]) * kPrime;
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  return h;
}

// The builder lives only for this call; sessions reach the sink from inside walk_stream.
DecodeOutcome decode_sessions(const uint8_t* data, size_t size, int32_t serial, const SessionSink& sink) {
  Builder builder(sink);
  WalkOutcome walk = walk_stream(data, size, serial, builder);
  return {walk.decoded_whole, walk.stopped, walk.error_offset, walk.sessions, walk.serial};
}

}  // namespace nv::stored

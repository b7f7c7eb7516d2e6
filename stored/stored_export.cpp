// The export text of a stored stream. See norvale/stored/stored_export.h.
//
// The decoding pass (walk.h) finds where each session ends and what it holds (the counts
// that the section headers announce); each session is then read again for its values,
// in stored order, with the definitions in force when it ended.
#include "norvale/stored/stored_export.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "norvale/stored/walk.h"

namespace nv::stored {
namespace {

constexpr size_t kNoRoom = static_cast<size_t>(-1);
constexpr size_t kNameWidth = 8;

// The text, appended to and never overrun: a write that does not fit marks the text as
// full and is dropped. With a string to grow into, it never fills up.
class TextOut {
 public:
  TextOut(char* out, size_t size, size_t used) : out_(out), size_(size), length_(used) {}
  explicit TextOut(std::string& grow) : out_(grow.data()), size_(grow.size()), length_(0), grow_(&grow) {}
  size_t length() const { return length_; }
  bool full() const { return full_; }
  char* at(size_t offset) const { return out_ + offset; }

  // Room for n characters that the caller fills in later (through at()); kNoRoom (and
  // full) when it does not fit.
  size_t reserve(size_t n) {
    if (!room_for(n)) return kNoRoom;
    size_t offset = length_;
    length_ += n;
    return offset;
  }
  void put(const char* text, size_t n) {
    size_t at = reserve(n);
    if (at != kNoRoom) std::memcpy(out_ + at, text, n);
  }
  void put(const char* text) { put(text, std::strlen(text)); }
  void hex(uint32_t value, int digits, bool upper = false) {
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char text[8];
    for (int i = digits - 1; i >= 0; --i, value >>= 4) text[i] = set[value & 0xF];
    put(text, static_cast<size_t>(digits));
  }
  void dec(int64_t value) {
    char text[24];
    char* end = text + sizeof text;
    char* p = end;
    bool negative = value < 0;
    uint64_t v = negative ? static_cast<uint64_t>(-(value + 1)) + 1 : static_cast<uint64_t>(value);
    do { *--p = static_cast<char>('0' + v % 10); v /= 10; } while (v);
    if (negative) *--p = '-';
    put(p, static_cast<size_t>(end - p));
  }
  void dec3(uint32_t value) {  // "%03d" of 0..999
    char text[3] = {static_cast<char>('0' + value / 100 % 10), static_cast<char>('0' + value / 10 % 10),
                    static_cast<char>('0' + value % 10)};
    put(text, 3);
  }
  void padded(const char* text, size_t width) {  // "%-*s"
    size_t n = std::strlen(text);
    put(text, n);
    for (; n < width; ++n) put(" ", 1);
  }
  void terminate() {
    if (grow_) grow_->resize(length_);
    else if (length_ < size_) out_[length_] = '\0';
  }
  void rewind(size_t length) { length_ = length; full_ = false; }

 private:
  bool room_for(size_t n) {
    if (full_) return false;
    if (n < size_ - length_) return true;
    if (!grow_) { full_ = true; return false; }
    grow_->resize(std::max(grow_->size() * 2, length_ + n + 1));
    out_ = grow_->data();
    size_ = grow_->size();
    return true;
  }

  char* out_;
  size_t size_;
  size_t length_;
  std::string* grow_ = nullptr;
  bool full_ = false;
};

struct Section {
  uint8_t code;
  uint8_t width;
  uint32_t count;
  uint16_t v1, v2;
  const char* name;
};

class TextExporter : public WalkObserver {
 public:
  TextExporter(const uint8_t* data, TextOut& text, const ExportSettings& settings)
      : data_(data), text_(text), settings_(settings) {}

  bool session(const SessionCounts& s, bool known_begin, const StreamState& state) override;
  void dump(size_t offset, size_t size, const std::function<void(size_t)>& progress);

 private:
  template <typename Visit>
  bool reread(const SessionCounts& s, Visit visit) const;  // false: a tag that matches nothing
  void header(const Section& section);
  // Channel sections: false when they were ended early by a record that matches nothing.
  bool channels_at_once(const SessionCounts& s);
  void channels_one_by_one(const SessionCounts& s);
  void events(const SessionCounts& s, bool whole);
  template <typename Write>
  void each(uint8_t tag, const Write& write) const;

  const uint8_t* data_;
  TextOut& text_;
  const ExportSettings& settings_;
  // The session being written.
  const StreamState* state_ = nullptr;
  const char* label_ = nullptr;
  uint32_t epoch_ = 0;
  std::vector<size_t> marks_;  // offsets of the session's event records, kept between sessions
};

template <typename Visit>
bool TextExporter::reread(const SessionCounts& s, Visit visit) const {
  size_t offset = s.start;
  while (offset < s.end) {
    size_t n = state_->length_of(data_[offset]);
    if (n == 0 || n > s.end - offset) return false;
    visit(data_ + offset, n);
    offset += n;
  }
  return true;
}

void TextExporter::header(const Section& section) {
  text_.put(label_);
  text_.put("0502Glimmer2_0000000");
  text_.hex(static_cast<uint32_t>(state_->serial), 8);
  text_.hex(epoch_, 8);
  text_.put("00000000");
  text_.hex(section.code, 2);
  text_.hex(section.width, 2);
  text_.hex(section.count, 8);
  text_.hex(section.v1, 4);
  text_.hex(section.v2, 4);
  text_.padded(section.name, kNameWidth);
  text_.put("\r\n");
}

Section channel_section(const SessionCounts& s, const StreamState& state, int channel) {
  return {static_cast<uint8_t>(channel), 12, s.samples[channel], kTicksPerSecond, s.divisor[channel],
          state.channel_name(channel)};
}

// Every channel section's size is known from the counts, so their room is set aside
// first and one reading of the session fills them all. A record that matches nothing on
// this reading ends all of them: the first keeps what it got, without its line end, and
// the others are not written. The event records met on the way are marked for the
// other sections.
bool TextExporter::channels_at_once(const SessionCounts& s) {
  std::array<size_t, kMaxChannels> cursor{};
  std::array<uint32_t, kMaxChannels> room{};
  int first = -1;
  const size_t sections = text_.length();
  for (int ch = 0; ch < kMaxChannels; ++ch) {
    cursor[ch] = kNoRoom;
    if (!s.samples[ch]) continue;
    header(channel_section(s, *state_, ch));
    cursor[ch] = text_.reserve(size_t{s.samples[ch]} * 3 + 2);
    room[ch] = s.samples[ch];
    if (cursor[ch] == kNoRoom) return false;
    if (first < 0) first = ch;
  }
  const char* digits = "0123456789abcdef";
  bool counts_hold = true;  // the reading finds as many samples as the decoding counted
  marks_.clear();
  const bool whole = reread(s, [&](const uint8_t* r, size_t n) {
    if (kFixedLength[r[0]]) {
      if (r[0] >= kTimeStamp && r[0] <= kEcg) marks_.push_back(static_cast<size_t>(r - data_));
      return;
    }
    const RecordDef* d = state_->definition_for(r[0]);
    if (!d || first < 0) return;
    int values = packed_values(n), index = 0;
    for (uint8_t slot : d->slots) {
      if (!slot_used(slot)) continue;
      if (index >= values) break;
      uint16_t v = unpack12(r + 1, index++);
      if (!room[slot]) { counts_hold = false; continue; }
      --room[slot];
      char* c = text_.at(cursor[slot]);
      c[0] = digits[v >> 8];
      c[1] = digits[(v >> 4) & 0xF];
      c[2] = digits[v & 0xF];
      cursor[slot] += 3;
    }
  });
  for (uint32_t left : room) counts_hold = counts_hold && (left == 0 || !whole);
  if (first < 0) return whole;
  if (!counts_hold) {
    // The definitions changed inside the session, so the counts of the headers and the
    // samples found differ: write the sections one by one instead.
    text_.rewind(sections);
    channels_one_by_one(s);
  } else if (whole) {
    for (size_t c : cursor)
      if (c != kNoRoom) std::memcpy(text_.at(c), "\r\n", 2);
  } else {
    text_.rewind(cursor[first]);
  }
  return whole;
}

void TextExporter::channels_one_by_one(const SessionCounts& s) {
  for (int ch = 0; ch < kMaxChannels; ++ch) {
    if (!s.samples[ch]) continue;
    header(channel_section(s, *state_, ch));
    bool whole = reread(s, [&](const uint8_t* r, size_t n) {
      const RecordDef* d = kFixedLength[r[0]] ? nullptr : state_->definition_for(r[0]);
      if (!d) return;
      int values = packed_values(n), index = 0;
      for (uint8_t slot : d->slots) {
        if (!slot_used(slot)) continue;
        if (index >= values) break;
        uint16_t v = unpack12(r + 1, index++);
        if (slot == ch) text_.hex(v, 3);
      }
    });
    if (!whole) return;
    text_.put("\r\n");
  }
}

// The other sections take their records from the marks of the channel reading, so a
// section cut short by the same unmatched record ends where that reading stopped.
template <typename Write>
void TextExporter::each(uint8_t tag, const Write& write) const {
  for (size_t at : marks_)
    if (data_[at] == tag) write(data_ + at);
}

void TextExporter::events(const SessionCounts& s, bool whole) {
  auto event_time = [&](const uint8_t* r) {
    uint32_t t = u32(r + field::kHundredths);
    text_.dec(static_cast<int32_t>(epoch_ + t / 100));
    text_.put(".");
    text_.dec3(t % 100 * 10);
    text_.put("\n");
  };
  if (s.beats) {
    header({section::kHeartBeats, 0, s.beats, 0, 0, "HRTBEAT "});
    each(kHeartBeat, event_time);
  }
  if (s.delta_bytes) {
    header({section::kHeartDeltas, 8, s.delta_bytes, kTicksPerSecond, 1, "HRTDELTA"});
    each(kHeartDeltas, [&](const uint8_t* r) {
      for (size_t i = 1; i <= kHeartDeltaBytes; ++i) text_.hex(r[i], 2);
    });
    if (whole) text_.put("\r\n");
  }
  if (s.stamps) {
    header({section::kTimeStamps, 0, s.stamps, 0, 0, "TIMESTMP"});
    each(kTimeStamp, event_time);
  }
  auto external = [&](External kind, const auto& write) {
    each(kExternalData, [&](const uint8_t* r) {
      if (external_kind(u16(r + field::kExternalMfg), u16(r + field::kExternalModel)) == kind) write(r);
    });
  };
  auto epoch = [](const uint8_t* r, size_t at) { return static_cast<int32_t>(u32(r + at)); };
  if (s.weights) {
    header({section::kWeight, 16, s.weights, 0, 1, "WEIGHT"});
    external(External::Weight, [&](const uint8_t* r) {
      text_.dec(epoch(r, field::kExternalEpoch));
      text_.put(" ");
      text_.dec(external_value(r, 0));
      text_.put("\n");
    });
  }
  if (s.pressures) {
    header({section::kBloodPressure, 16, s.pressures, 0, 3, "BPPULSE"});
    external(External::BloodPressure, [&](const uint8_t* r) {
      text_.dec(epoch(r, field::kExternalEpoch));
      for (int i = 0; i < 3; ++i) {
        text_.put(" ");
        text_.dec(external_value(r, i));
      }
      text_.put("\n");
    });
  }
  if (s.glucose) {
    header({section::kGlucose, 16, s.glucose, 0, 7, "GLUCOSE"});
    external(External::Glucose, [&](const uint8_t* r) {
      // The meter packs its date and flags into the data values: read them unsigned.
      const uint8_t* v = r + field::kExternalValues;
      uint16_t v0 = u16(v), v1 = u16(v + 2), v2 = u16(v + 4);
      if (!glucose_check_passes(v0, v1, v2, u16(v + 6))) return;
      const int64_t fields[] = {epoch(r, field::kExternalEpoch), v2 & 0x3FF, epoch(r, field::kExternalDeviceEpoch),
                                v0 >> 11, (v0 >> 7) & 0xF, (v0 >> 2) & 0x1F, v1 & 0x1F, v2 >> 10};
      for (size_t i = 0; i < std::size(fields); ++i) {
        if (i) text_.put(" ");
        text_.dec(fields[i]);
      }
      text_.put("\n");
    });
  }
  if (s.ecg) {
    uint8_t code = state_->ecg_channel();
    header({code, 12, s.ecg * kEcgSamplesPerRecord, kEcgPerSecond, 1,
            code == section::kNoEcgChannel ? kEcgChannelName : state_->names[code]});
    each(kEcg, [&](const uint8_t* r) {
      for (int i = 0; i < kEcgSamplesPerRecord; ++i) text_.hex(unpack12(r + 1, i), 3);
    });
    if (whole) text_.put("\r\n");
  }
  if (s.diagnostics && settings_.diagnostics) {
    header({section::kDiagnostics, 16, s.diagnostics, 0, 2, "DIAGNSTC"});
    each(kDiagnostic, [&](const uint8_t* r) {
      text_.dec(epoch(r, field::kDiagnosticEpoch));
      text_.put(" ");
      text_.dec(static_cast<int16_t>(u16(r + field::kDiagnosticCode)));
      text_.put(" ");
      text_.dec(epoch(r, field::kDiagnosticData));
      text_.put("\n");
    });
  }
}

bool TextExporter::session(const SessionCounts& s, bool known_begin, const StreamState& state) {
  state_ = &state;
  label_ = known_begin ? "SESSION-BEGIN" : "UNKNOWN-BEGIN";
  epoch_ = s.epoch;
  bool whole = channels_at_once(s);
  if (!text_.full()) events(s, whole);
  return !text_.full();
}

void TextExporter::dump(size_t offset, size_t size, const std::function<void(size_t)>& progress) {
  text_.put("ERROR-ADDRESS");
  text_.hex(static_cast<uint32_t>(offset), 8);
  text_.put("\r\nERROR-HEXDUMP");
  size_t at = text_.reserve(size * 2);
  if (at != kNoRoom) {
    const char* digits = "0123456789ABCDEF";
    for (size_t i = 0; i < size; ++i) {
      char* c = text_.at(at + 2 * i);
      c[0] = digits[data_[i] >> 4];
      c[1] = digits[data_[i] & 0xF];
      if ((i & 0xFFFF) == 0 && progress) progress(i);
    }
  }
  text_.put("\r\n");
}

ExportOutcome export_into(TextOut& text, const uint8_t* data, size_t size, const ExportSettings& settings,
                          const ExportProgress& progress) {
  if (!data) size = 0;
  TextExporter exporter(data, text, settings);
  int32_t last = -1;
  std::function<void(size_t)> percent;
  if (progress && size)
    percent = [&](size_t offset) {
      auto p = static_cast<int32_t>(static_cast<uint64_t>(offset) * 100 / size);
      if (p != last) progress(0, last = p);
    };
  WalkOutcome walk = walk_stream(data, size, settings.serial, exporter, percent);
  ExportOutcome outcome;
  if (!walk.decoded_whole && !text.full()) {
    last = -1;
    exporter.dump(walk.error_offset, size, percent);
  }
  if (progress) progress(1, 100);
  outcome.decoded_whole = walk.decoded_whole;
  outcome.error_offset = walk.error_offset;
  outcome.sessions = walk.sessions;
  outcome.serial = walk.serial;
  return outcome;
}

}  // namespace

ExportOutcome export_stored(const uint8_t* data, size_t size, char* out, size_t outsize, size_t* used,
                            const ExportSettings& settings, const ExportProgress& progress) {
  size_t start = used ? *used : 0;
  if (!out || outsize == 0 || start >= outsize) {
    ExportOutcome refused;
    refused.fits = false;
    return refused;
  }
  TextOut text(out, outsize, start);
  ExportOutcome outcome = export_into(text, data, size, settings, progress);
  if (text.full()) {
    outcome.fits = false;
    text.rewind(start);
    text.put(kExportTooLarge);
    if (text.full()) text.rewind(start);
  }
  text.terminate();
  if (used) *used = text.length();
  return outcome;
}

ExportOutcome export_text(const uint8_t* data, size_t size, std::string& text, const ExportSettings& settings,
                          const ExportProgress& progress) {
  std::string grown(size * 2 + 4096, '\0');
  TextOut out(grown);
  ExportOutcome outcome = export_into(out, data, size, settings, progress);
  out.terminate();
  text += grown;
  return outcome;
}

}  // namespace nv::stored

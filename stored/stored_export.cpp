// Decoding of the stored stream and its export text. See norvale/stored/stored_export.h.
//
// The stream is read twice per session: once to find where the session ends and what it
// holds (the counts the section headers announce), and once per section to write the
// values in stored order. Everything is bounds-checked against the stream's length: a
// record that would run past the end is a decoding error, like an unknown tag.
#include "norvale/stored/stored_export.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace nv::stored {
namespace {

constexpr int kMaxChannels = 64;
constexpr int kRecordTypes = 5;
constexpr size_t kDefinitionSize = 22;
constexpr uint8_t kEmptySlot = 0xFE;
constexpr uint8_t kMaxChannelNumber = 42;
constexpr uint16_t kMaxDivisor = 19200;
constexpr uint64_t kClockSetSeconds = 1000000000;  // running times above this are real dates
constexpr uint8_t kNoEcgChannel = 0xFF;            // section code when no channel is named RAWECG

enum Tag : uint8_t {
  kChannels = 0, kRecordDefs = 1, kSessionStart = 2, kSessionEnd = 3, kReboot = 4, kSerial = 5,
  kChannelCount = 6, kTimeStamp = 48, kHeartDeltas = 49, kHeartBeat = 50, kReminder = 51,
  kEpochSaved = 52, kDiagnostic = 53, kExternalData = 54, kExternalText = 55, kEcg = 56,
  kDebugValue = 64, kDebugText = 65, kDisplay = 66, kDataEnd = 255,
};

// Fixed record lengths, the tag counted; 0 for tags without a fixed length.
constexpr std::array<uint8_t, 256> fixed_lengths() {
  std::array<uint8_t, 256> t{};
  t[kRecordDefs] = 1 + kRecordTypes * kDefinitionSize;
  t[kSessionStart] = 5; t[kSessionEnd] = 5; t[kReboot] = 1; t[kSerial] = 5; t[kChannelCount] = 2;
  t[kTimeStamp] = 5; t[kHeartDeltas] = 9; t[kHeartBeat] = 5; t[kReminder] = 5; t[kEpochSaved] = 6;
  t[kDiagnostic] = 11; t[kExternalData] = 31; t[kExternalText] = 49; t[kEcg] = 7;
  t[kDebugValue] = 9; t[kDebugText] = 5; t[kDisplay] = 54; t[kDataEnd] = 1;
  return t;
}
constexpr std::array<uint8_t, 256> kFixedLength = fixed_lengths();

// Kinds of readings handed over by other devices, by maker and model.
enum class External { Other, Weight, BloodPressure, Glucose };
External external_kind(uint16_t mfg, uint16_t model) {
  if (mfg == 3 && model == 351) return External::Weight;
  if (mfg == 4 && model == 705) return External::BloodPressure;
  if (mfg == 2 && model == 3) return External::Glucose;
  return External::Other;
}

inline uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t u32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// The glucose meter's check word over data values 0 to 2, high byte first.
bool glucose_check_passes(const uint8_t* record) {
  uint16_t check = 0xD624;
  for (int v = 0; v < 3; ++v) {
    uint16_t value = u16(record + 7 + 2 * v);
    for (uint8_t byte : {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)}) {
      check ^= byte;
      check = static_cast<uint16_t>(check >> 1 | check << 15);
    }
  }
  return check == u16(record + 13);
}

// Two 12-bit values in every three bytes; an odd last value takes two bytes.
inline uint16_t unpack12(const uint8_t* p, int index) {
  const uint8_t* q = p + (index / 2) * 3;
  return index % 2 == 0 ? static_cast<uint16_t>(q[0] << 4 | q[1] >> 4) : static_cast<uint16_t>((q[1] & 0x0F) << 8 | q[2]);
}

struct RecordDef {
  uint8_t tag = 0;
  char name[9] = {};
  uint16_t divisor = 0;
  uint8_t slots[8] = {};
  uint8_t length = 0;
  uint64_t channel_mask = 0;  // channels among the used slots
  int used = 0;
};

RecordDef read_definition(const uint8_t* p) {
  RecordDef d;
  d.tag = p[0];
  for (int i = 0; i < 8 && p[1 + i]; ++i) d.name[i] = static_cast<char>(p[1 + i]);
  d.divisor = u16(p + 10);
  for (int i = 0; i < 8; ++i) {
    d.slots[i] = p[12 + i];
    if (d.slots[i] != kEmptySlot && d.slots[i] < kMaxChannels) {
      d.channel_mask |= uint64_t{1} << d.slots[i];
      ++d.used;
    }
  }
  d.length = p[20];
  return d;
}

bool definition_valid(const uint8_t* p, int position) {
  if (p[0] != 16 + position) return false;
  const uint8_t* name = p + 1;
  size_t name_length = 0;
  while (name_length < 9 && name[name_length]) ++name_length;
  uint16_t divisor = u16(p + 10);
  int used = 0;
  bool slots_ok = true;
  for (int i = 0; i < 8; ++i) {
    uint8_t slot = p[12 + i];
    if (slot == kEmptySlot) continue;
    ++used;
    if (slot > kMaxChannelNumber) slots_ok = false;
  }
  uint8_t length = p[20];
  if (name_length == 6 && std::memcmp(name, "UNUSED", 6) == 0) return divisor == 0 && used == 0 && length == 0;
  if (name_length > 8) return false;
  for (size_t i = 0; i < name_length; ++i)
    if (name[i] >= 0x80) return false;
  if (!slots_ok) return false;
  if (used == 0) return divisor == 0 && length == 0;
  return divisor >= 1 && divisor <= kMaxDivisor && length == (used * 3 + 1) / 2 + 1;
}

// The caller's buffer, appended to and never overrun: a write that does not fit marks
// the text as full and is dropped.
class TextOut {
 public:
  TextOut(char* out, size_t size, size_t used) : out_(out), size_(size), length_(used) {}
  size_t length() const { return length_; }
  bool full() const { return full_; }
  void put(const char* text, size_t n) {
    if (full_ || n >= size_ - length_) { full_ = true; return; }
    std::memcpy(out_ + length_, text, n);
    length_ += n;
  }
  void put(const char* text) { put(text, std::strlen(text)); }
  // Room for n characters that the caller fills in; null (and full) when it does not fit.
  char* reserve(size_t n) {
    if (full_ || n >= size_ - length_) { full_ = true; return nullptr; }
    char* room = out_ + length_;
    length_ += n;
    return room;
  }
  char* base() const { return out_; }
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
    if (length_ < size_) out_[length_] = '\0';
  }
  void rewind(size_t length) { length_ = length; full_ = false; }

 private:
  char* out_;
  size_t size_;
  size_t length_;
  bool full_ = false;
};

struct Session {
  size_t start = 0;
  size_t end = 0;
  uint32_t epoch = 0;
  bool holds_data = false;
  std::array<uint32_t, kMaxChannels> samples{};
  std::array<uint16_t, kMaxChannels> divisor{};
  uint32_t beats = 0, delta_bytes = 0, stamps = 0, weights = 0, pressures = 0, glucose = 0, ecg = 0, diagnostics = 0;
  std::array<uint64_t, kRecordTypes> run{};  // running times in 1/32 s
  uint64_t ecg_run = 0;
  uint64_t last_time = 0;                    // of the last data or ECG record, 1/32 s

  void begin(size_t at, uint32_t start_epoch) {
    *this = Session{};
    start = at;
    epoch = start_epoch;
    run.fill(uint64_t{start_epoch} * 32);
    ecg_run = uint64_t{start_epoch} * 32;
  }
};

class Exporter {
 public:
  Exporter(const uint8_t* data, size_t size, TextOut& text, const ExportSettings& settings,
           const ExportProgress& progress)
      : data_(data), size_(size), text_(text), settings_(settings), progress_(progress), serial_(settings.serial) {}

  ExportOutcome run();

 private:
  size_t length_of(size_t offset) const;
  const RecordDef* definition_for(uint8_t tag) const;
  void load_channels(const uint8_t* record);
  void prescan();
  void report(size_t offset);
  void export_session(const Session& s);
  void write_channels_one_by_one(const Session& s, const char* label);
  void header(const Session& s, const char* label, uint8_t code, uint8_t width, uint32_t count, uint16_t v1,
              uint16_t v2, const char* name);
  template <typename Visit>
  bool reread(const Session& s, Visit visit) const;  // false: a tag that matches nothing
  void dump(size_t offset);

  const uint8_t* data_;
  size_t size_;
  TextOut& text_;
  const ExportSettings& settings_;
  const ExportProgress& progress_;
  int32_t serial_;
  int channel_count_ = 0;  // as the last count record gave it (record lengths use all of it)
  char names_[kMaxChannels][9] = {};
  std::array<RecordDef, kRecordTypes> defs_{};
  uint32_t reboots_total_ = 0;
  uint32_t reboots_passed_ = 0;
  int32_t last_percent_ = -1;
  size_t sessions_ = 0;
  std::vector<size_t> marks_;  // offsets of the session's non-data records, kept between sessions
};

size_t Exporter::length_of(size_t offset) const {
  uint8_t tag = data_[offset];
  if (tag == kChannels) return 1 + 10 * static_cast<size_t>(channel_count_);
  if (kFixedLength[tag]) return kFixedLength[tag];
  const RecordDef* d = definition_for(tag);
  return d ? d->length : 0;
}

const RecordDef* Exporter::definition_for(uint8_t tag) const {
  for (const RecordDef& d : defs_)
    if (d.length && d.tag == tag) return &d;
  return nullptr;
}

void Exporter::load_channels(const uint8_t* record) {
  for (int i = 0; i < channel_count_ && i < kMaxChannels; ++i) {
    const uint8_t* name = record + 1 + 10 * i + 1;
    std::memset(names_[i], 0, sizeof names_[i]);
    for (int k = 0; k < 8 && name[k]; ++k) names_[i][k] = static_cast<char>(name[k]);
  }
}

// A first pass loads the definitions and counts the restarts in the whole stream: a
// session with no restart after it was recorded by the clock that the armband has now.
void Exporter::prescan() {
  size_t offset = 0;
  while (offset < size_) {
    uint8_t tag = data_[offset];
    if (tag == kDataEnd) break;
    size_t n = length_of(offset);
    if (n == 0 || n > size_ - offset) break;
    const uint8_t* r = data_ + offset;
    if (tag == kChannelCount) channel_count_ = r[1];
    if (tag == kChannels) load_channels(r);
    if (tag == kRecordDefs) {
      bool valid = true;
      for (int t = 0; t < kRecordTypes; ++t) valid = valid && definition_valid(r + 1 + t * kDefinitionSize, t);
      if (valid)
        for (int t = 0; t < kRecordTypes; ++t) defs_[t] = read_definition(r + 1 + t * kDefinitionSize);
    }
    if (tag == kReboot) ++reboots_total_;
    offset += n;
  }
}

void Exporter::report(size_t offset) {
  if (!progress_ || size_ == 0) return;
  auto percent = static_cast<int32_t>(static_cast<uint64_t>(offset) * 100 / size_);
  if (percent == last_percent_) return;
  last_percent_ = percent;
  progress_(0, percent);
}

template <typename Visit>
bool Exporter::reread(const Session& s, Visit visit) const {
  size_t offset = s.start;
  while (offset < s.end) {
    size_t n = length_of(offset);
    if (n == 0 || n > s.end - offset) return false;
    visit(data_ + offset, n);
    offset += n;
  }
  return true;
}

void Exporter::header(const Session& s, const char* label, uint8_t code, uint8_t width, uint32_t count, uint16_t v1,
                      uint16_t v2, const char* name) {
  text_.put(label);
  text_.put("0502Glimmer2_0000000");
  text_.hex(static_cast<uint32_t>(serial_), 8);
  text_.hex(s.epoch, 8);
  text_.put("00000000");
  text_.hex(code, 2);
  text_.hex(width, 2);
  text_.hex(count, 8);
  text_.hex(v1, 4);
  text_.hex(v2, 4);
  text_.padded(name, 8);
  text_.put("\r\n");
}

void Exporter::write_channels_one_by_one(const Session& s, const char* label) {
  for (int ch = 0; ch < kMaxChannels; ++ch) {
    if (!s.samples[ch]) continue;
    header(s, label, static_cast<uint8_t>(ch), 12, s.samples[ch], 32, s.divisor[ch], ch < channel_count_ ? names_[ch] : "");
    bool whole = reread(s, [&](const uint8_t* r, size_t n) {
      const RecordDef* d = kFixedLength[r[0]] ? nullptr : definition_for(r[0]);
      if (!d) return;
      int values = static_cast<int>((n - 1) * 2 / 3), index = 0;
      for (uint8_t slot : d->slots) {
        if (slot == kEmptySlot || slot >= kMaxChannels) continue;
        if (index >= values) break;
        uint16_t v = unpack12(r + 1, index++);
        if (slot == ch) text_.hex(v, 3);
      }
    });
    if (!whole) return;
    text_.put("\r\n");
  }
}

void Exporter::export_session(const Session& s) {
  ++sessions_;
  bool clock_set = s.last_time / 32 > kClockSetSeconds;
  const char* label = clock_set || reboots_passed_ >= reboots_total_ ? "SESSION-BEGIN" : "UNKNOWN-BEGIN";

  // Channel sections. Their sizes are known from the counts, so every section's room is
  // set aside first and one reading of the session fills them all. A tag that matches
  // nothing on this reading ends all of them: the first keeps what it got, without its
  // line end, and the others are not written.
  std::array<char*, kMaxChannels> cursor{};
  std::array<uint32_t, kMaxChannels> room{};
  char* first_room = nullptr;
  bool counts_hold = true;  // the reading finds as many samples as the decoding counted
  const size_t sections = text_.length();
  for (int ch = 0; ch < kMaxChannels; ++ch) {
    if (!s.samples[ch]) continue;
    header(s, label, static_cast<uint8_t>(ch), 12, s.samples[ch], 32, s.divisor[ch], ch < channel_count_ ? names_[ch] : "");
    cursor[ch] = text_.reserve(size_t{s.samples[ch]} * 3 + 2);
    room[ch] = s.samples[ch];
    if (!cursor[ch]) return;
    if (!first_room) first_room = cursor[ch];
  }
  const char* digits = "0123456789abcdef";
  marks_.clear();
  const bool whole = reread(s, [&](const uint8_t* r, size_t n) {
    if (kFixedLength[r[0]]) {
      if (r[0] >= kTimeStamp && r[0] <= kEcg) marks_.push_back(static_cast<size_t>(r - data_));
      return;
    }
    const RecordDef* d = definition_for(r[0]);
    if (!d || !first_room) return;
    int values = static_cast<int>((n - 1) * 2 / 3), index = 0;
    for (uint8_t slot : d->slots) {
      if (slot == kEmptySlot || slot >= kMaxChannels) continue;
      if (index >= values) break;
      uint16_t v = unpack12(r + 1, index++);
      if (!room[slot]) { counts_hold = false; continue; }
      --room[slot];
      char* c = cursor[slot];
      c[0] = digits[v >> 8];
      c[1] = digits[(v >> 4) & 0xF];
      c[2] = digits[v & 0xF];
      cursor[slot] = c + 3;
    }
  });
  for (uint32_t left : room) counts_hold = counts_hold && (left == 0 || !whole);
  if (first_room && !counts_hold) {
    // The definitions changed inside the session, so the counts of the headers and the
    // samples found differ: write the sections one by one instead.
    text_.rewind(sections);
    write_channels_one_by_one(s, label);
  } else if (first_room && whole) {
    for (char* c : cursor)
      if (c) { c[0] = '\r'; c[1] = '\n'; }
  } else if (first_room) {
    int first = 0;
    while (!s.samples[first]) ++first;
    text_.rewind(static_cast<size_t>(cursor[first] - text_.base()));
  }
  // The other sections take their records from the marks of that reading, so a section
  // cut short by the same unmatched tag ends where the reading stopped.
  auto each = [&](uint8_t tag, const auto& write) {
    for (size_t at : marks_)
      if (data_[at] == tag) write(data_ + at);
  };

  auto beat_time = [&](const uint8_t* r) {
    uint32_t t = u32(r + 1);
    text_.dec(static_cast<int32_t>(s.epoch + t / 100));
    text_.put(".");
    text_.dec3(t % 100 * 10);
    text_.put("\n");
  };
  if (s.beats) {
    header(s, label, 250, 0, s.beats, 0, 0, "HRTBEAT ");
    each(kHeartBeat, beat_time);
  }
  if (s.delta_bytes) {
    header(s, label, 103, 8, s.delta_bytes, 32, 1, "HRTDELTA");
    each(kHeartDeltas, [&](const uint8_t* r) {
      for (int i = 1; i <= 8; ++i) text_.hex(r[i], 2);
    });
    if (whole) text_.put("\r\n");
  }
  if (s.stamps) {
    header(s, label, 249, 0, s.stamps, 0, 0, "TIMESTMP");
    each(kTimeStamp, beat_time);
  }
  auto external = [&](External kind, const auto& write) {
    each(kExternalData, [&](const uint8_t* r) {
      if (external_kind(u16(r + 1), u16(r + 3)) == kind) write(r);
    });
  };
  auto value = [](const uint8_t* r, int i) { return static_cast<int16_t>(u16(r + 7 + 2 * i)); };
  if (s.weights) {
    header(s, label, 100, 16, s.weights, 0, 1, "WEIGHT");
    external(External::Weight, [&](const uint8_t* r) {
      text_.dec(static_cast<int32_t>(u32(r + 23))); text_.put(" ");
      text_.dec(value(r, 0)); text_.put("\n");
    });
  }
  if (s.pressures) {
    header(s, label, 102, 16, s.pressures, 0, 3, "BPPULSE");
    external(External::BloodPressure, [&](const uint8_t* r) {
      text_.dec(static_cast<int32_t>(u32(r + 23)));
      for (int i = 0; i < 3; ++i) { text_.put(" "); text_.dec(value(r, i)); }
      text_.put("\n");
    });
  }
  if (s.glucose) {
    header(s, label, 101, 16, s.glucose, 0, 7, "GLUCOSE");
    external(External::Glucose, [&](const uint8_t* r) {
      if (!glucose_check_passes(r)) return;
      // The meter packs its date and flags into the data values: read them unsigned.
      uint16_t v0 = u16(r + 7), v1 = u16(r + 9), v2 = u16(r + 11);
      const int64_t fields[] = {static_cast<int32_t>(u32(r + 23)), v2 & 0x3FF, static_cast<int32_t>(u32(r + 19)),
                                v0 >> 11, (v0 >> 7) & 0xF, (v0 >> 2) & 0x1F, v1 & 0x1F, v2 >> 10};
      for (size_t i = 0; i < std::size(fields); ++i) {
        if (i) text_.put(" ");
        text_.dec(fields[i]);
      }
      text_.put("\n");
    });
  }
  if (s.ecg) {
    uint8_t code = kNoEcgChannel;
    for (int ch = 0; ch < channel_count_ && ch < kMaxChannels; ++ch)
      if (!std::strcmp(names_[ch], "RAWECG")) { code = static_cast<uint8_t>(ch); break; }
    header(s, label, code, 12, s.ecg * 4, 128, 1, code == kNoEcgChannel ? "RAWECG" : names_[code]);
    each(kEcg, [&](const uint8_t* r) {
      for (int i = 0; i < 4; ++i) text_.hex(unpack12(r + 1, i), 3);
    });
    if (whole) text_.put("\r\n");
  }
  if (s.diagnostics && settings_.diagnostics) {
    header(s, label, 104, 16, s.diagnostics, 0, 2, "DIAGNSTC");
    each(kDiagnostic, [&](const uint8_t* r) {
      text_.dec(static_cast<int32_t>(u32(r + 7))); text_.put(" ");
      text_.dec(static_cast<int16_t>(u16(r + 1))); text_.put(" ");
      text_.dec(static_cast<int32_t>(u32(r + 3))); text_.put("\n");
    });
  }
}

void Exporter::dump(size_t offset) {
  text_.put("ERROR-ADDRESS");
  text_.hex(static_cast<uint32_t>(offset), 8);
  text_.put("\r\nERROR-HEXDUMP");
  last_percent_ = -1;
  for (size_t i = 0; i < size_ && !text_.full(); ++i) {
    text_.hex(data_[i], 2, true);
    if ((i & 0xFFF) == 0) report(i);
  }
  text_.put("\r\n");
}

ExportOutcome Exporter::run() {
  ExportOutcome outcome;
  prescan();
  Session s;
  s.begin(0, 0);
  size_t offset = 0;
  bool failed = false;
  auto close = [&](size_t end) {
    s.end = end;
    if (s.holds_data) export_session(s);
    s.begin(end, 0);
  };
  for (;;) {
    report(offset);
    if (text_.full()) break;
    if (offset >= size_) { close(offset); break; }
    const uint8_t* r = data_ + offset;
    size_t n = length_of(offset);
    if (n == 0 || n > size_ - offset) { failed = true; close(offset); break; }
    switch (r[0]) {
      case kChannelCount: channel_count_ = r[1]; break;
      case kChannels: load_channels(r); break;
      case kRecordDefs: {
        bool valid = true;
        for (int t = 0; t < kRecordTypes; ++t) {
          defs_[t] = read_definition(r + 1 + t * kDefinitionSize);
          valid = valid && definition_valid(r + 1 + t * kDefinitionSize, t);
        }
        if (!valid) {
          // Nothing after a broken definition can be trusted: no data record may match it.
          for (RecordDef& d : defs_) d.length = 0;
          failed = true;
        }
        break;
      }
      case kSerial: serial_ = static_cast<int32_t>(u32(r + 1)); break;
      case kSessionStart:
        if (s.holds_data) { close(offset); continue; }
        s.begin(offset, u32(r + 1));
        break;
      case kSessionEnd: offset += n; close(offset); continue;
      case kReboot:
        if (s.holds_data) { close(offset); continue; }
        ++reboots_passed_;
        break;
      case kTimeStamp: ++s.stamps; s.holds_data = true; break;
      case kHeartDeltas: s.delta_bytes += 8; s.holds_data = true; break;
      case kHeartBeat: ++s.beats; s.holds_data = true; break;
      case kReminder: s.holds_data = true; break;
      case kDiagnostic: ++s.diagnostics; break;
      case kExternalData:
        switch (external_kind(u16(r + 1), u16(r + 3))) {
          case External::Weight: ++s.weights; break;
          case External::BloodPressure: ++s.pressures; break;
          case External::Glucose: ++s.glucose; break;
          case External::Other: break;
        }
        break;
      case kEcg:
        ++s.ecg;
        s.holds_data = true;
        s.last_time = s.ecg_run;
        ++s.ecg_run;
        break;
      case kDataEnd: offset += n; close(offset); break;
      default:
        if (kFixedLength[r[0]]) break;  // kept for the device's own use, not exported
        {
          const RecordDef& d = *definition_for(r[0]);
          int values = static_cast<int>((n - 1) * 2 / 3), index = 0;
          for (uint8_t slot : d.slots) {
            if (slot == kEmptySlot || slot >= kMaxChannels) continue;
            if (index++ >= values) break;
            ++s.samples[slot];
            s.divisor[slot] = d.divisor;
          }
          uint64_t& run = s.run[static_cast<size_t>(&d - defs_.data())];
          s.last_time = run;
          run += d.divisor;
          s.holds_data = true;
        }
        break;
    }
    if (r[0] == kDataEnd) break;
    offset += n;
    if (failed) { close(offset); break; }
  }
  if (failed) {
    outcome.decoded_whole = false;
    outcome.error_offset = offset;
    dump(offset);
  }
  if (progress_) progress_(1, 100);
  outcome.sessions = sessions_;
  outcome.serial = serial_;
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
  ExportOutcome outcome = Exporter(data, data ? size : 0, text, settings, progress).run();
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

int decode_hex(const char* text, uint8_t* buffer, size_t* length) {
  size_t n = text ? std::strlen(text) : 0;
  if (n % 2) return -1;
  if (n / 2 > *length) return -2;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (size_t i = 0; i < n; i += 2) {
    int high = nibble(text[i]), low = nibble(text[i + 1]);
    if (high < 0 || low < 0) return -3;
    if (buffer) buffer[i / 2] = static_cast<uint8_t>(high << 4 | low);
  }
  *length = n / 2;
  return 0;
}

}  // namespace nv::stored

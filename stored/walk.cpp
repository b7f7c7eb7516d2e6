// The decoding pass. Everything is bounds-checked against the stream's length: a record
// that would run past the end is a decoding error, like an unknown tag.
#include "norvale/stored/walk.h"

#include <cstring>

namespace nv::stored {

// Clears every counter, then records where the session starts and its epoch. It seeds each
// definition's running clock and the ECG clock to epoch × kTicksPerSecond, so the first sample of
// every kind is stamped at the session's start. For example, epoch 10 puts every clock at 10 ×
// kTicksPerSecond, and close() uses epoch 0 to restart them from zero.
void SessionCounts::begin(size_t at, uint32_t start_epoch) {
  *this = SessionCounts{};
  start = at;
  epoch = start_epoch;
  run.fill(uint64_t{start_epoch} * kTicksPerSecond);
  ecg_run = uint64_t{start_epoch} * kTicksPerSecond;
}

// The channel list's length depends on the channel count read earlier: one tag byte plus one entry
// per channel. With 3 channels that is 1 + 3 × kChannelEntrySize. Any other tag takes its fixed
// length, or the length of its definition. A result of 0 means the tag is unknown, and the walk
// stops there.
size_t StreamState::length_of(uint8_t tag) const {
  if (tag == kChannels) return 1 + kChannelEntrySize * static_cast<size_t>(channel_count);
  if (kFixedLength[tag]) return kFixedLength[tag];
  const RecordDef* d = definition_for(tag);
  return d ? d->length : 0;
}

// Definitions with length 0 are skipped, so a table cleared after a broken definitions record
// matches no tag at all. If two definitions share a tag, the first one wins.
const RecordDef* StreamState::definition_for(uint8_t tag) const {
  for (const RecordDef& d : defs)
    if (d.length && d.tag == tag) return &d;
  return nullptr;
}

// Looks at no more than kMaxChannels names even when channel_count is larger, and gives the first
// exact name match.
uint8_t StreamState::ecg_channel() const {
  for (int ch = 0; ch < channel_count && ch < kMaxChannels; ++ch)
    if (!std::strcmp(names[ch], kEcgChannelName)) return static_cast<uint8_t>(ch);
  return section::kNoEcgChannel;
}

// Each entry is kChannelEntrySize bytes after the tag byte, and its name begins one byte into the
// entry. Up to 8 bytes are copied, stopping at a zero byte. The buffer is zeroed first so that a
// shorter name keeps nothing of an earlier one.
void StreamState::load_channels(const uint8_t* record) {
  for (int i = 0; i < channel_count && i < kMaxChannels; ++i) {
    const uint8_t* name = record + 1 + kChannelEntrySize * i + 1;
    std::memset(names[i], 0, sizeof names[i]);
    for (int k = 0; k < 8 && name[k]; ++k) names[i][k] = static_cast<char>(name[k]);
  }
}

namespace {

// The definitions record is valid only if every record type's definition is valid. The && stops
// checking after the first failure.
bool definitions_valid(const uint8_t* r) {
  bool valid = true;
  for (int t = 0; t < kRecordTypes; ++t) valid = valid && definition_valid(r + 1 + t * kDefinitionSize, t);
  return valid;
}

// One decoding run over one buffer. It holds the stream state learned so far, the counts of the
// session being built, and the outcome returned to the caller.
class Pass {
 public:
  Pass(const uint8_t* data, size_t size, WalkObserver& observer, const std::function<void(size_t)>& progress)
      : data_(data), size_(size), observer_(observer), progress_(progress) {}
  WalkOutcome run(int32_t serial);

 private:
  // What one record does to the pass: it belongs to the session, or it ends it before
  // itself (read again as the start of the next), or after itself, or the data end.
  enum class Step { Continue, EndBefore, EndAfter, DataEnd, Broken };
  Step read(const uint8_t* r, size_t n);
  void count_samples(const RecordDef& d, size_t n);
  void close(size_t end);
  void report(size_t offset);

  const uint8_t* data_;
  size_t size_;
  WalkObserver& observer_;
  // Held by reference, so the function object must outlive the pass. walk_stream meets this
  // because its Pass is a temporary within the same full expression.
  const std::function<void(size_t)>& progress_;
  // The offset at or beyond which the next progress call is made.
  size_t next_report_ = 0;
  StreamState state_;
  SessionCounts s_;
  WalkOutcome outcome_;
};

void Pass::report(size_t offset) {
  if (!progress_ || offset < next_report_) return;
  // This spaces progress calls about a 256th of the stream apart. With size_ 1000 the step is
  // 1000/256 + 1 = 4, so reports fire at the first record at or past 0, 4, 8, and so on.
  next_report_ = offset + size_ / 256 + 1;
  progress_(offset);
}

// Ends the current session at `end`. The observer sees the session only if it held data and no
// earlier answer stopped the pass. The time counts as known when the last stamp lies past
// kClockSetSeconds, or when every reboot that prescan counted has already been passed. A false
// answer from the observer stops the pass.
void Pass::close(size_t end) {
  s_.end = end;
  if (s_.holds_data && !outcome_.stopped) {
    bool known = s_.last_time / kTicksPerSecond > kClockSetSeconds || state_.reboots_passed >= state_.reboots_total;
    ++outcome_.sessions;
    if (!observer_.session(s_, known, state_)) outcome_.stopped = true;
  }
  // A fresh session with epoch 0 starts right at `end`, both here and at the observer, so the
  // records between sessions are still counted somewhere.
  s_.begin(end, 0);
  observer_.begin(end, 0);
}

void Pass::count_samples(const RecordDef& d, size_t n) {
  // packed_values(n) bounds how many of the used slots get a sample. Once `values` used slots are
  // counted, the rest are skipped.
  int values = packed_values(n), index = 0;
  for (uint8_t slot : d.slots) {
    if (!slot_used(slot)) continue;
    if (index++ >= values) break;
    ++s_.samples[slot];
    s_.divisor[slot] = d.divisor;
  }
  // The definition's running clock is found by its index in defs, so `d` must be an element of
  // state_.defs. The sample takes the clock's value, and the clock then moves on by the divisor.
  uint64_t& run = s_.run[static_cast<size_t>(&d - state_.defs.data())];
  s_.last_time = run;
  run += d.divisor;
  s_.holds_data = true;
}

Pass::Step Pass::read(const uint8_t* r, size_t n) {
  switch (r[0]) {
    case kChannelCount: state_.channel_count = r[1]; break;
    case kChannels: state_.load_channels(r); break;
    case kRecordDefs: {
      // The definitions are stored before they are checked, so on failure the table still holds
      // the read values until their lengths are cleared.
      for (int t = 0; t < kRecordTypes; ++t) state_.defs[t] = read_definition(r + 1 + t * kDefinitionSize);
      if (!definitions_valid(r)) {
        // Nothing after a broken definition can be trusted: no data record may match it.
        for (RecordDef& d : state_.defs) d.length = 0;
        return Step::Broken;
      }
      break;
    }
    case kSerial: state_.serial = static_cast<int32_t>(u32(r + 1)); break;
    case kSessionStart:
      // A start inside a session that already holds data ends that session before this record.
      // run() then closes at this offset without advancing, and it reads the same record again
      // with holds_data false, so this time the new session starts.
      if (s_.holds_data) return Step::EndBefore;
      s_.begin(static_cast<size_t>(r - data_), u32(r + field::kEpoch));
      observer_.begin(s_.start, s_.epoch);
      break;
    case kSessionEnd: return Step::EndAfter;
    case kReboot:
      // As with a session start, the record is read twice in that case. The reboot is counted only
      // on the read that does not end a session, so each reboot counts once.
      if (s_.holds_data) return Step::EndBefore;
      ++state_.reboots_passed;
      break;
    case kTimeStamp: ++s_.stamps; s_.holds_data = true; break;
    case kHeartDeltas: s_.delta_bytes += kHeartDeltaBytes; s_.holds_data = true; break;
    case kHeartBeat: ++s_.beats; s_.holds_data = true; break;
    case kReminder: s_.holds_data = true; break;
    case kDiagnostic: ++s_.diagnostics; break;
    case kExternalData:
      switch (external_kind(u16(r + field::kExternalMfg), u16(r + field::kExternalModel))) {
        case External::Weight: ++s_.weights; break;
        case External::BloodPressure: ++s_.pressures; break;
        case External::Glucose: ++s_.glucose; break;
        case External::Other: break;
      }
      break;
    case kEcg:
      // The ECG clock moves one tick per record, apart from any definition's divisor.
      ++s_.ecg;
      s_.holds_data = true;
      s_.last_time = s_.ecg_run;
      ++s_.ecg_run;
      break;
    case kDataEnd: return Step::DataEnd;
    default:
      // run() calls read only after length_of gave a nonzero length. For a tag outside the fixed
      // table, that means a definition exists, so the dereference finds one.
      if (!kFixedLength[r[0]]) count_samples(*state_.definition_for(r[0]), n);
      break;  // the other fixed-length records are the device's own, not exported
  }
  return Step::Continue;
}

WalkOutcome Pass::run(int32_t serial) {
  // prescan runs first so that channel names, definitions and the total reboot count are known
  // before any session is judged. The caller's serial then stands until a serial record replaces
  // it.
  prescan(data_, size_, state_);
  state_.serial = serial;
  s_.begin(0, 0);
  observer_.begin(0, 0);
  size_t offset = 0;
  while (!outcome_.stopped) {
    report(offset);
    // Running out of bytes without a data-end record still closes the last session normally.
    if (offset >= size_) { close(offset); break; }
    const uint8_t* r = data_ + offset;
    size_t n = state_.length_of(r[0]);
    // The comparison is written as n > size_ - offset so that offset + n cannot overflow.
    if (n == 0 || n > size_ - offset) {
      outcome_.decoded_whole = false;
      close(offset);
      break;
    }
    Step step = read(r, n);
    // The offset is not advanced and the observer does not see the record here, because the record
    // is read again as the first one of the next session.
    if (step == Step::EndBefore) { close(offset); continue; }
    // Only records decoded through a definition give the observer a definition. Fixed-length
    // records and the channel list get null.
    const RecordDef* def = kFixedLength[r[0]] || r[0] == kChannels ? nullptr : state_.definition_for(r[0]);
    // The data-end record itself is not shown to the observer, though the offset still moves past
    // it.
    if (step != Step::DataEnd) observer_.record(r, n, def, state_);
    offset += n;
    if (step == Step::EndAfter) { close(offset); continue; }
    if (step == Step::DataEnd) { close(offset); break; }
    if (step == Step::Broken) {
      outcome_.decoded_whole = false;
      close(offset);
      break;
    }
  }
  // For an unreadable record, the error offset is where it starts. For a broken definitions
  // record, it is the offset just after it.
  if (!outcome_.decoded_whole) outcome_.error_offset = offset;
  outcome_.serial = state_.serial;
  return outcome_;
}

}  // namespace

// Walks the stream the same way as run but only collects the channel count and names, valid
// definitions and the number of reboots. It stops quietly at data end or at the first unreadable
// record. Unlike read, it never stores an invalid definitions record. Because channel counts and
// definitions change as it goes, later records' lengths follow what came before.
void prescan(const uint8_t* data, size_t size, StreamState& state) {
  size_t offset = 0;
  while (offset < size) {
    uint8_t tag = data[offset];
    if (tag == kDataEnd) break;
    size_t n = state.length_of(tag);
    if (n == 0 || n > size - offset) break;
    const uint8_t* r = data + offset;
    if (tag == kChannelCount) state.channel_count = r[1];
    if (tag == kChannels) state.load_channels(r);
    if (tag == kRecordDefs && definitions_valid(r))
      for (int t = 0; t < kRecordTypes; ++t) state.defs[t] = read_definition(r + 1 + t * kDefinitionSize);
    if (tag == kReboot) ++state.reboots_total;
    offset += n;
  }
}

WalkOutcome walk_stream(const uint8_t* data, size_t size, int32_t serial, WalkObserver& observer,
                        const std::function<void(size_t)>& progress) {
  // Null data is treated as an empty stream. The loop then closes at offset 0 with no data, so no
  // session is reported.
  return Pass(data, data ? size : 0, observer, progress).run(serial);
}

}  // namespace nv::stored

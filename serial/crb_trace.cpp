// The text trace of a command or reply block, one line per block (several for the
// armband's real-time reports): "ID <id> " and then the line of its kind, from a table of
// the kinds that have one. Every other kind, and a report kind in a generation that does
// not trace reports, shows as an unknown code.
#include <cstdarg>
#include <cstring>

#include "norvale/link/bytes.h"
#include "norvale/link/protocol.h"
#include "norvale/serial/params.h"
#include "norvale/serial/text_util.h"

namespace nv::serial {

using namespace nv::link;

namespace {

// Field readers: blocks are little-endian and their fields unaligned.
struct Fields {
  const uint8_t* b;

  int32_t i32(size_t at) const { return static_cast<int32_t>(u32(at)); }
  uint32_t u32(size_t at) const { return get_le32(b, at); }
  int u16(size_t at) const { return get_le16(b, at); }
  int i16(size_t at) const { return static_cast<int16_t>(u16(at)); }
  int u8(size_t at) const { return b[at]; }
  int i8(size_t at) const { return static_cast<int8_t>(b[at]); }
  // The first and second 12-bit value of a three-byte pair.
  int first12(size_t at) const { return b[at] * 16 + b[at + 1] / 16; }
  int second12(size_t at) const { return (b[at + 1] & 15) * 256 + b[at + 2]; }
};

constexpr size_t kPairSize = 3;  // two 12-bit values

// The armband's real-time reports, which only the trace reads.
namespace spew {  // SPEW: one set of sensor values
constexpr size_t kEpochAt = 2;
constexpr size_t kHeartRateAt = 6;
constexpr size_t kBeatIntervalAt = 8;
constexpr size_t kBatteryAt = 10;
constexpr size_t kAccelAt = 12;  // eight pairs: transverse, longitudinal
constexpr size_t kAccelEnd = 36;
constexpr size_t kHeatFluxGsrAt = 36;    // pair
constexpr size_t kSkinCoverAt = 39;      // pair: skin and cover temperature
constexpr size_t kTimestampAt = 42;
constexpr size_t kSequenceAt = 43;
constexpr size_t kEpochFractionAt = 44;
}  // namespace spew
namespace ecg {  // ECGSPEW: sixteen samples of the heart signal
constexpr size_t kEpochAt = 2;
constexpr size_t kHeartRateAt = 6;
constexpr size_t kBeatIntervalAt = 8;
constexpr size_t kSamplesAt = 10;  // eight pairs
constexpr size_t kSamplesEnd = 34;
constexpr size_t kTimestampAt = 34;
constexpr size_t kSequenceAt = 35;
constexpr size_t kEpochFractionAt = 36;
}  // namespace ecg

// PARAMSET commands and unnamed PARAMGET replies show the first five value words; a named
// PARAMGET reply shows twelve, the last one over the code and status after the value area.
constexpr int kShortWords = 5;
constexpr int kLongWords = 12;

constexpr const char* kFeedbackTypes[] = {"unknown feedback type", "audible", "visual", "tactile", "wav"};
constexpr const char* kFileFunctions[] = {"unknown file function", "size", "erase"};
constexpr const char* kCalibFunctions[] = {"unknown calibrate function", "create", "delete", "lookup",
                                           "compress"};

// A name chosen by value modulo the list length; a negative remainder picks the first,
// "unknown" entry.
template <size_t N>
const char* mod_name(const char* const (&names)[N], int value) {
  const int r = value % static_cast<int>(N);
  return names[r < 0 ? 0 : r];
}

void append_words(const Fields& f, size_t at, int count, std::string& out) {
  for (int i = 0; i < count; ++i) appendf(out, " 0x%x", f.u32(at + 4 * static_cast<size_t>(i)));
}

// The name of a parameter code, or null where the trace shows the number.
const char* traced_param(int code) {
  return code < kNamedParamLimit ? param_trace_name(static_cast<uint16_t>(code)) : nullptr;
}

void trace_noop(const Fields& f, bool command, std::string& out) {
  appendf(out, command ? "NOOP/CMD  value: %d\r\n" : "NOOP/REP  value: %d\r\n", f.i16(kNoopValueOffset));
}

void trace_discover(const Fields& f, bool command, std::string& out) {
  if (command) out += "DISCOVER/CMD  ";
  else appendf(out, "DISCOVER/REP status: %d ", f.i8(kDiscoverStatus));
  appendf(out, "myserial: %d myboard: %d hisserial: %d hisboard: %d\r\n", f.i32(kDiscoverSerialOffset),
          f.i32(kDiscoverBoardOffset), f.i32(kDiscoverHisSerialOffset), f.i32(kDiscoverHisBoardOffset));
}

void trace_upload(const Fields& f, bool command, std::string& out) {
  if (command) {
    appendf(out, "UPLOAD/CMD  offset: %d nbytes: %d\r\n", f.i32(kUploadOffsetAt), f.i32(kUploadCountAt));
    return;
  }
  appendf(out, "UPLOAD/REP  offset: %d len: %d  ", f.i32(kUploadOffsetAt), f.u8(kUploadLengthAt));
  for (size_t at = kUploadDataAt; at < kBlockSize; ++at) appendf(out, "%02x", f.u8(at));
  out += "\r\n";
}

void trace_remind(const Fields& f, bool command, std::string& out) {
  if (command)
    appendf(out, "REMIND/CMD  func: %d index: %d\r\n", f.u8(kRemindFunctionAt), f.u8(kRemindIndexAt));
  else
    appendf(out, "REMIND/REP  status: %d func: %d index: %d\r\n", f.i8(kRemindStatus), f.u8(kRemindFunctionReply),
            f.u8(kRemindIndexReply));
}

// The armband never answers these; a reply is the armband's mistake.
void trace_reboot(const Fields&, bool command, std::string& out) {
  out += command ? "REBOOT/CMD\r\n" : "REBOOT/REP protocol violation\r\n";
}

void trace_bootmode(const Fields&, bool command, std::string& out) {
  out += command ? "BOOTMODE/CMD\r\n" : "BOOTMODE/REP protocol violation\r\n";
}

void trace_paramset(const Fields& f, bool command, std::string& out) {
  if (command) {
    const int code = f.u16(kParamSetCodeOffset);
    if (const char* name = traced_param(code)) appendf(out, "PARAMSET/CMD  %s", name);
    else appendf(out, "PARAMSET/CMD  param: %d ", code);
    append_words(f, kParamSetValueOffset, kShortWords, out);
    out += "\r\n";
    return;
  }
  const int code = f.u16(kParamSetReplyCode);
  if (const char* name = traced_param(code))
    appendf(out, "PARAMSET/REP  %s %d status: %d\r\n", name, code, f.i8(kParamSetStatus));
  else
    appendf(out, "PARAMSET/REP  param: %d status: %d\r\n", code, f.i8(kParamSetStatus));
}

void trace_paramget(const Fields& f, bool command, std::string& out) {
  if (command) {
    const int code = f.u16(kParamGetCodeOffset);
    if (const char* name = traced_param(code)) appendf(out, "PARAMGET/CMD  %s\r\n", name);
    else appendf(out, "PARAMGET/CMD  param: %d\r\n", code);
    return;
  }
  const int code = f.u16(kParamGetReplyCode);
  const char* name = traced_param(code);
  if (name) appendf(out, "PARAMGET/REP  %s status: %d", name, f.i8(kParamGetStatus));
  else appendf(out, "PARAMGET/REP  param: %d status: %d", code, f.i8(kParamGetStatus));
  append_words(f, kParamGetValueOffset, name ? kLongWords : kShortWords, out);
  out += "\r\n";
}

void trace_feedback(const Fields& f, bool command, std::string& out) {
  if (command)
    appendf(out, "FEEDBACK/CMD [%d] %s index: %d\r\n", f.u8(kIdAt), mod_name(kFeedbackTypes, f.u8(kFeedbackTypeAt)),
            f.i8(kFeedbackNumberAt));
  else
    appendf(out, "FEEDBACK/REP [%d] status: %d\r\n", f.u8(kIdAt), f.i8(kFeedbackStatus));
}

void trace_file(const Fields& f, bool command, std::string& out) {
  if (command)
    appendf(out, "FILE/CMD  %s\r\n", mod_name(kFileFunctions, f.i16(kFileFunctionOffset)));
  else  // the status byte widened as a signed number, so -1 shows as 0xffffffff
    appendf(out, "FILE/REP  status: 0x%x\r\n", static_cast<unsigned>(f.i8(kFileStatus)));
}

void trace_calib(const Fields& f, bool command, std::string& out) {
  const char* function = mod_name(kCalibFunctions, f.i8(kCalibFunctionAt));
  if (command)
    appendf(out, "CALIB/CMD  %s index: %d channel: %d input: %d output: %d\r\n", function, f.i8(kCalibIndexAt),
            f.i8(kCalibChannelAt), f.i32(kCalibInputAt), f.i32(kCalibOutputAt));
  else
    appendf(out, "CALIB/REP  status: %d %s index: %d state: %d channel: %d input: %d output: %d\r\n\r\n",
            f.i8(kCalibStatus), function, f.i8(kCalibIndexAt), f.i8(kCalibStateReply), f.i8(kCalibChannelReply),
            f.i32(kCalibInputAt), f.i32(kCalibOutputAt));
}

// Reports travel from the armband only; the kind sent the other way traces as its id alone.
void trace_spew_report(const Fields& f, bool command, std::string& out) {
  using namespace spew;
  if (command) return;
  appendf(out, "SPEW/REP seq: %3d  epoch: %d:%02d\n acctr: ", f.u8(kSequenceAt), f.i32(kEpochAt),
          f.u8(kEpochFractionAt));
  for (size_t at = kAccelAt; at < kAccelEnd; at += kPairSize) appendf(out, "%d ", f.first12(at));
  out += "\n acclo: ";
  for (size_t at = kAccelAt; at < kAccelEnd; at += kPairSize) appendf(out, "%d ", f.second12(at));
  appendf(out, "\n hf: %d\n gsr: %d\n tskin: %d\n tcov: %d", f.first12(kHeatFluxGsrAt), f.second12(kHeatFluxGsrAt),
          f.first12(kSkinCoverAt), f.second12(kSkinCoverAt));
  appendf(out, "\n batt: %d\n heartrate: %d\n hbinterval: %d\n timestamp: %d\r\n", f.u16(kBatteryAt),
          f.u16(kHeartRateAt), f.u16(kBeatIntervalAt), f.u8(kTimestampAt));
}

void trace_ecg_report(const Fields& f, bool command, std::string& out) {
  using namespace ecg;
  if (command) return;
  appendf(out, "ECGSPEW/REP seq: %3d  epoch: %d:%02d\n ECG: ", f.u8(kSequenceAt), f.i32(kEpochAt),
          f.u8(kEpochFractionAt));
  for (size_t at = kSamplesAt; at < kSamplesEnd; at += kPairSize) appendf(out, "%d\n%d\n", f.first12(at), f.second12(at));
  appendf(out, "\n heartrate: %d\n hbinterval: %d\n timestamp: %d\r\n", f.u16(kHeartRateAt), f.u16(kBeatIntervalAt),
          f.u8(kTimestampAt));
}

void trace_logdata(const Fields& f, bool command, std::string& out) {
  if (!command) {
    appendf(out, "LOGDATA/REP epoch: %d  status: %d\r\n", f.i32(kLogEpochReply), f.i8(kLogStatus));
    return;
  }
  appendf(out, "LOGDATA/CMD listen: %d  timestamp: %d  epoch: %d  mfg: %d  model: %d  (%d, %d, %d, %d)\r\n",
          f.i32(kLogListenAt), f.i32(kLogTimestampAt), f.i32(kLogDeviceEpochAt), f.u16(kLogMfgAt), f.u16(kLogModelAt),
          f.i16(kLogValuesAt), f.i16(kLogValuesAt + 2), f.i16(kLogValuesAt + 4), f.i16(kLogValuesAt + 6));
}

void trace_logtext(const Fields& f, bool command, std::string& out) {
  if (!command) {
    appendf(out, "LOGTEXT/REP epoch: %d  status: %d\r\n", f.i32(kLogEpochReply), f.i8(kLogStatus));
    return;
  }
  const char* text = reinterpret_cast<const char*>(f.b + kLogTextAt);
  appendf(out, "LOGTEXT/CMD listen: %d  timestamp: %d  text: %.*s\r\n", f.i32(kLogListenAt), f.i32(kLogTimestampAt),
          static_cast<int>(strnlen(text, kLogTextSize)), text);
}

struct KindTrace {
  uint8_t kind;
  void (*trace)(const Fields& f, bool command, std::string& out);
  bool report;  // traced only by generations that trace the armband's reports
};

constexpr KindTrace kKinds[] = {
    {CRB_NOOP, trace_noop, false},
    {CRB_DISCOVER, trace_discover, false},
    {CRB_UPLOAD, trace_upload, false},
    {CRB_REMIND, trace_remind, false},
    {CRB_REBOOT, trace_reboot, false},
    {CRB_BOOTMODE, trace_bootmode, false},
    {CRB_PARAMSET, trace_paramset, false},
    {CRB_PARAMGET, trace_paramget, false},
    {CRB_FEEDBACK, trace_feedback, false},
    {CRB_FILE, trace_file, false},
    {CRB_CALIB, trace_calib, false},
    {CRB_SPEW_REPORT, trace_spew_report, true},
    {CRB_LOGDATA, trace_logdata, false},
    {CRB_LOGTEXT, trace_logtext, false},
    {CRB_ECGSPEW, trace_ecg_report, true},
};

}  // namespace

std::string crb_trace(const uint8_t* block, const GenerationTraits& traits) {
  std::string out;
  if (block == nullptr) return out;
  const Fields f{block};
  const int kind = block[kKindAt] & ~kCommandBit;
  const bool command = (block[kKindAt] & kCommandBit) != 0;

  appendf(out, "ID %d ", f.u8(kIdAt));
  for (const KindTrace& k : kKinds) {
    if (k.kind != kind || (k.report && !traits.traces_reports)) continue;
    k.trace(f, command, out);
    return out;
  }
  appendf(out, "Unknown code: 0x%x id: 0x%x\r\n", f.u8(kKindAt), f.u8(kIdAt));
  return out;
}

}  // namespace nv::serial

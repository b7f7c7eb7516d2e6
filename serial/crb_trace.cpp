// The text trace of a command or reply block, one line per block (several for the
// armband's real-time reports).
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

void trace_paramset(const Fields& f, bool command, std::string& out) {
  if (command) {
    const int code = f.u16(kParamSetCodeOffset);
    if (code < kNamedParamLimit)
      appendf(out, "PARAMSET/CMD  %s 0x%x 0x%x 0x%x 0x%x 0x%x\r\n", param_trace_name(static_cast<uint16_t>(code)),
              f.u32(2), f.u32(6), f.u32(10), f.u32(14), f.u32(18));
    else
      appendf(out, "PARAMSET/CMD  param: %d  0x%x 0x%x 0x%x 0x%x 0x%x\r\n", code, f.u32(2), f.u32(6),
              f.u32(10), f.u32(14), f.u32(18));
    return;
  }
  const int code = f.u16(kParamSetReplyCode);
  if (code < kNamedParamLimit)
    appendf(out, "PARAMSET/REP  %s %d status: %d\r\n", param_trace_name(static_cast<uint16_t>(code)), code, f.i8(kParamSetStatus));
  else
    appendf(out, "PARAMSET/REP  param: %d status: %d\r\n", code, f.i8(kParamSetStatus));
}

void trace_paramget(const Fields& f, bool command, std::string& out) {
  if (command) {
    const int code = f.u16(kParamGetCodeOffset);
    if (code < kNamedParamLimit)
      appendf(out, "PARAMGET/CMD  %s\r\n", param_trace_name(static_cast<uint16_t>(code)));
    else
      appendf(out, "PARAMGET/CMD  param: %d\r\n", code);
    return;
  }
  const int code = f.u16(kParamGetReplyCode);
  if (code < kNamedParamLimit) {
    appendf(out, "PARAMGET/REP  %s status: %d", param_trace_name(static_cast<uint16_t>(code)), f.i8(kParamGetStatus));
    for (size_t at = 2; at <= 46; at += 4) appendf(out, " 0x%x", f.u32(at));
    out += "\r\n";
  } else {
    appendf(out, "PARAMGET/REP  param: %d status: %d 0x%x 0x%x 0x%x 0x%x 0x%x\r\n", code, f.i8(kParamGetStatus), f.u32(2),
            f.u32(6), f.u32(10), f.u32(14), f.u32(18));
  }
}

void trace_spew(const Fields& f, std::string& out) {
  appendf(out, "SPEW/REP seq: %3d  epoch: %d:%02d\n acctr: ", f.u8(43), f.i32(2), f.u8(44));
  for (size_t at = 12; at < 36; at += 3) appendf(out, "%d ", f.first12(at));
  out += "\n acclo: ";
  for (size_t at = 12; at < 36; at += 3) appendf(out, "%d ", f.second12(at));
  appendf(out, "\n hf: %d\n gsr: %d\n tskin: %d\n tcov: %d", f.first12(36), f.second12(36), f.first12(39),
          f.second12(39));
  appendf(out, "\n batt: %d\n heartrate: %d\n hbinterval: %d\n timestamp: %d\r\n", f.u16(10), f.u16(6),
          f.u16(8), f.u8(42));
}

void trace_ecgspew(const Fields& f, std::string& out) {
  appendf(out, "ECGSPEW/REP seq: %3d  epoch: %d:%02d\n ECG: ", f.u8(35), f.i32(2), f.u8(36));
  for (size_t group = 10; group < 34; group += 6)
    appendf(out, "%d\n%d\n%d\n%d\n", f.first12(group), f.second12(group), f.first12(group + 3),
            f.second12(group + 3));
  appendf(out, "\n heartrate: %d\n hbinterval: %d\n timestamp: %d\r\n", f.u16(6), f.u16(8), f.u8(34));
}

}  // namespace

std::string crb_trace(const uint8_t* block, const GenerationTraits& traits) {
  std::string out;
  if (block == nullptr) return out;
  const Fields f{block};
  const int kind = block[kKindAt] & ~kCommandBit;
  const bool command = (block[kKindAt] & kCommandBit) != 0;

  appendf(out, "ID %d ", f.u8(1));
  switch (kind) {
    case CRB_NOOP:
      appendf(out, command ? "NOOP/CMD  value: %d\r\n" : "NOOP/REP  value: %d\r\n", f.i16(2));
      return out;
    case CRB_DISCOVER:
      if (command)
        appendf(out, "DISCOVER/CMD  myserial: %d myboard: %d hisserial: %d hisboard: %d\r\n", f.i32(2), f.i32(6),
                f.i32(10), f.i32(14));
      else
        appendf(out, "DISCOVER/REP status: %d myserial: %d myboard: %d hisserial: %d hisboard: %d\r\n", f.i8(18),
                f.i32(2), f.i32(6), f.i32(10), f.i32(14));
      return out;
    case CRB_UPLOAD:
      if (command) {
        appendf(out, "UPLOAD/CMD  offset: %d nbytes: %d\r\n", f.i32(2), f.i32(6));
      } else {
        appendf(out, "UPLOAD/REP  offset: %d len: %d  ", f.i32(2), f.u8(7));
        for (size_t at = 8; at < 52; ++at) appendf(out, "%02x", f.u8(at));
        out += "\r\n";
      }
      return out;
    case CRB_REMIND:
      if (command)
        appendf(out, "REMIND/CMD  func: %d index: %d\r\n", f.u8(2), f.u8(3));
      else
        appendf(out, "REMIND/REP  status: %d func: %d index: %d\r\n", f.i8(10), f.u8(8), f.u8(9));
      return out;
    case CRB_REBOOT:
      out += command ? "REBOOT/CMD\r\n" : "REBOOT/REP protocol violation\r\n";
      return out;
    case CRB_BOOTMODE:
      out += command ? "BOOTMODE/CMD\r\n" : "BOOTMODE/REP protocol violation\r\n";
      return out;
    case CRB_PARAMSET:
      trace_paramset(f, command, out);
      return out;
    case CRB_PARAMGET:
      trace_paramget(f, command, out);
      return out;
    case CRB_FEEDBACK:
      if (command)
        appendf(out, "FEEDBACK/CMD [%d] %s index: %d\r\n", f.u8(1), mod_name(kFeedbackTypes, f.u8(2)), f.i8(3));
      else
        appendf(out, "FEEDBACK/REP [%d] status: %d\r\n", f.u8(1), f.i8(2));
      return out;
    case CRB_FILE:
      if (command)
        appendf(out, "FILE/CMD  %s\r\n", mod_name(kFileFunctions, f.i16(2)));
      else  // the status byte widened as a signed number, so -1 shows as 0xffffffff
        appendf(out, "FILE/REP  status: 0x%x\r\n", static_cast<unsigned>(f.i8(12)));
      return out;
    case CRB_CALIB:
      if (command)
        appendf(out, "CALIB/CMD  %s index: %d channel: %d input: %d output: %d\r\n", mod_name(kCalibFunctions, f.i8(10)),
                f.i8(11), f.i8(12), f.i32(2), f.i32(6));
      else
        appendf(out, "CALIB/REP  status: %d %s index: %d state: %d channel: %d input: %d output: %d\r\n\r\n",
                f.i8(14), mod_name(kCalibFunctions, f.i8(10)), f.i8(11), f.i8(12), f.i8(13), f.i32(2), f.i32(6));
      return out;
    case CRB_SPEW_REPORT:
      if (!traits.traces_reports) break;
      if (!command) trace_spew(f, out);
      return out;
    case CRB_LOGDATA:
      if (command)
        appendf(out, "LOGDATA/CMD listen: %d  timestamp: %d  epoch: %d  mfg: %d  model: %d  (%d, %d, %d, %d)\r\n",
                f.i32(2), f.i32(6), f.i32(10), f.u16(14), f.u16(16), f.i16(20), f.i16(22), f.i16(24), f.i16(26));
      else
        appendf(out, "LOGDATA/REP epoch: %d  status: %d\r\n", f.i32(2), f.i8(6));
      return out;
    case CRB_LOGTEXT:
      if (command) {
        const char* text = reinterpret_cast<const char*>(block + 10);
        appendf(out, "LOGTEXT/CMD listen: %d  timestamp: %d  text: %.*s\r\n", f.i32(2), f.i32(6),
                static_cast<int>(strnlen(text, 40)), text);
      } else {
        appendf(out, "LOGTEXT/REP epoch: %d  status: %d\r\n", f.i32(2), f.i8(6));
      }
      return out;
    case CRB_ECGSPEW:
      if (!traits.traces_reports) break;
      if (!command) trace_ecgspew(f, out);
      return out;
    default:
      break;
  }
  appendf(out, "Unknown code: 0x%x id: 0x%x\r\n", f.u8(0), f.u8(1));
  return out;
}

}  // namespace nv::serial

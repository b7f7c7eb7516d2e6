// The armband's stored stream: tagged records, little-endian, each record starting with
// its tag byte (lengths count the tag). Record tags, their lengths, the fields of the
// records that carry numbers, the record definitions and their validity rule, the packed
// 12-bit values, the kinds of readings from other devices and the section codes of the
// export text: the one reading of the format that the decoder and every exporter share.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace nv::stored {

inline constexpr int kMaxChannels = 64;        // channel definitions kept
inline constexpr int kRecordTypes = 5;         // definitions in a tag-1 record
inline constexpr size_t kDefinitionSize = 22;
inline constexpr int kSlots = 8;               // channel slots of a record type
inline constexpr uint8_t kEmptySlot = 0xFE;
inline constexpr uint8_t kMaxChannelNumber = 42;
inline constexpr uint16_t kMaxDivisor = 19200;
inline constexpr uint32_t kTicksPerSecond = 32;  // record type divisors count 1/32 s
inline constexpr uint32_t kEcgPerSecond = 128;   // four ECG samples every 1/32 s
inline constexpr int kEcgSamplesPerRecord = 4;
inline constexpr uint64_t kClockSetSeconds = 1000000000;  // running times above this are real dates
inline constexpr uint32_t kNoDataBytes = 128;             // a storage this small holds no recording

enum Tag : uint8_t {
  kChannels = 0, kRecordDefs = 1, kSessionStart = 2, kSessionEnd = 3, kReboot = 4, kSerial = 5,
  kChannelCount = 6, kFirstDataTag = 16, kTimeStamp = 48, kHeartDeltas = 49, kHeartBeat = 50, kReminder = 51,
  kEpochSaved = 52, kDiagnostic = 53, kExternalData = 54, kExternalText = 55, kEcg = 56,
  kDebugValue = 64, kDebugText = 65, kDisplay = 66, kDataEnd = 255,
};

// Fixed record lengths, the tag counted; 0 for tags without a fixed length (channel
// definitions, whose length follows the channel count, and data records).
constexpr std::array<uint8_t, 256> fixed_lengths() {
  std::array<uint8_t, 256> t{};
  t[kRecordDefs] = 1 + kRecordTypes * kDefinitionSize;
  t[kSessionStart] = 5; t[kSessionEnd] = 5; t[kReboot] = 1; t[kSerial] = 5; t[kChannelCount] = 2;
  t[kTimeStamp] = 5; t[kHeartDeltas] = 9; t[kHeartBeat] = 5; t[kReminder] = 5; t[kEpochSaved] = 6;
  t[kDiagnostic] = 11; t[kExternalData] = 31; t[kExternalText] = 49; t[kEcg] = 7;
  t[kDebugValue] = 9; t[kDebugText] = 5; t[kDisplay] = 54; t[kDataEnd] = 1;
  return t;
}
inline constexpr std::array<uint8_t, 256> kFixedLength = fixed_lengths();
inline constexpr size_t kChannelEntrySize = 10;  // per channel in a tag-0 record, name from byte 1
inline constexpr size_t kHeartDeltaBytes = 8;

// Field offsets from the tag byte.
namespace field {
inline constexpr size_t kEpoch = 1;            // session start and end, reminder
inline constexpr size_t kHundredths = 1;       // time stamp and heart beat: since the session start
inline constexpr size_t kDiagnosticCode = 1, kDiagnosticData = 3, kDiagnosticEpoch = 7;
inline constexpr size_t kExternalMfg = 1, kExternalModel = 3, kExternalValues = 7, kExternalDeviceEpoch = 19,
                        kExternalEpoch = 23;
}  // namespace field

// Section codes of the export text; channel sections use the channel number.
namespace section {
inline constexpr uint8_t kHeartBeats = 250, kHeartDeltas = 103, kTimeStamps = 249, kWeight = 100, kBloodPressure = 102,
                         kGlucose = 101, kDiagnostics = 104;
inline constexpr uint8_t kNoEcgChannel = 0xFF;  // the ECG's code when no channel is named RAWECG
}  // namespace section
inline constexpr const char* kEcgChannelName = "RAWECG";

inline uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t u32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Two 12-bit values in every three bytes; an odd last value takes two bytes.
inline uint16_t unpack12(const uint8_t* p, int index) {
  const uint8_t* q = p + (index / 2) * 3;
  return index % 2 == 0 ? static_cast<uint16_t>(q[0] << 4 | q[1] >> 4)
                        : static_cast<uint16_t>((q[1] & 0x0F) << 8 | q[2]);
}
// How many packed values a data record of n bytes (the tag counted) holds.
inline int packed_values(size_t n) { return static_cast<int>((n - 1) * 2 / 3); }

// Kinds of readings handed over by other devices, by maker and model.
enum class External { Other, Weight, BloodPressure, Glucose };
External external_kind(uint16_t mfg, uint16_t model);
inline int16_t external_value(const uint8_t* record, int i) {
  return static_cast<int16_t>(u16(record + field::kExternalValues + 2 * i));
}
// The glucose meter's check word over data values 0 to 2 (high byte first) against value 3.
bool glucose_check_passes(uint16_t v0, uint16_t v1, uint16_t v2, uint16_t check);

struct RecordDef {
  uint8_t tag = 0;
  char name[9] = {};
  uint16_t divisor = 0;
  uint8_t slots[kSlots] = {};
  uint8_t length = 0;  // 0: no data record matches this type
};
RecordDef read_definition(const uint8_t* p);
bool definition_valid(const uint8_t* p, int position);
// A used slot that names a channel the decoder keeps.
inline bool slot_used(uint8_t slot) { return slot != kEmptySlot && slot < kMaxChannels; }

}  // namespace nv::stored

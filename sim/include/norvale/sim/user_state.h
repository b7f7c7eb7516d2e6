// What the armband keeps besides its parameters: reminders, the bins of its off-body
// energy algorithm, feedback sounds and display sequences, channel, record and
// calibration tables, the diagnostic log and state, a memory map, data handed over from
// other devices, and the recorded storage that UPLOAD streams out. Plain data; the
// handlers in user_commands.cpp serve the command blocks that read and change it.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace nv::sim {

struct Reminder {
  int16_t time = -1;   // hhmm, -1 when not set
  uint32_t value = 0;  // what the firmware keeps beside it (seconds of the day)
  std::string text;    // at most 25 characters
};

struct RecordType {
  uint16_t divisor = 0;
  uint8_t type = 0;
  std::string name;                    // at most 9 characters
  std::array<uint8_t, 8> channels{};
  uint8_t bytes = 0;
};

struct CalibrationEntry {
  int32_t input = 0;
  int32_t output = 0;
  uint8_t channel = 0;
  uint8_t state = 0xFF;  // 0x3F deleted, 0x7F in use, 0xFF available
};

struct DiagnosticEntry {
  int16_t code = 0;
  uint32_t data = 0;
  uint32_t timestamp = 0;
};

struct ExternalData {
  uint32_t listen = 0, timestamp = 0, device_epoch = 0;
  uint16_t mfg = 0, model = 0;
  std::array<uint16_t, 4> values{};
};

struct FeedbackPlayed {
  uint8_t type = 0;  // 1 audible, 2 visual
  int8_t number = 0;
};

struct UserState {
  UserState();

  size_t reminder_slots = 12;          // indexes at or above this are refused
  std::array<Reminder, 12> reminders{};
  std::vector<uint16_t> bins;
  int audible_count = 10;              // numbers 0 .. count-1 play
  int visual_count = 6;
  std::vector<FeedbackPlayed> played;
  std::vector<std::string> channels;   // by channel number
  std::vector<RecordType> records;     // committed definitions
  std::vector<RecordType> pending;     // defined, not yet committed
  std::array<CalibrationEntry, 16> calibration{};
  std::vector<DiagnosticEntry> diagnostic_log;
  int16_t diagnostic_state = 0;        // 0 OK, 1 reboot needed
  // Which of its two layouts block code 0x93 means to this armband. Memory write by
  // default (older firmware stays silent on it), so the upload libraries see what they
  // expect; the diagnostic tests switch it.
  bool code_0x13_is_diagnostic = false;
  std::vector<uint8_t> memory;         // 64 KiB
  std::vector<ExternalData> external;
  std::vector<std::string> external_texts;
  bool off_body = false;               // refuses external data
  std::vector<uint8_t> storage;        // what UPLOAD reads; beyond it the erased 0xFF
};

}  // namespace nv::sim

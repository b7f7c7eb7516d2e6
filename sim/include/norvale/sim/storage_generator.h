// Recordings for the armband's storage: a valid stored stream of tagged records, made
// from a seed so that a test can make the same storage again and compare byte for byte.
//
// The stream opens with the serial number, the channel list and the record types, then
// holds sessions (a start record, data records of every type at their rates, heart
// beats and deltas, time stamps, ECG, weight, blood pressure and glucose readings with
// good and bad check words, diagnostics, an end record) with a restart between some of
// them, and ends with the end-of-data tag. Bytes after that tag (up to the size asked
// for) are the erased value 0xFF.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nv::sim {

struct StorageRecipe {
  size_t size = 20000;                 // exact byte count of the storage
  uint32_t seed = 1;
  uint32_t serial = 0;
  uint32_t first_epoch = 1700000000;   // below 10^9 makes sessions whose clock was never set
  size_t session_bytes = 4000;         // about this much per session
  bool reboots = true;                 // a restart record between sessions
  std::optional<size_t> corrupt_at{};  // the first record from this offset on gets an unknown tag
};

// The channel names the generated streams define, by channel number.
const std::vector<std::string>& storage_channel_names();

std::vector<uint8_t> generate_storage(const StorageRecipe& recipe);

// What a new virtual armband has recorded in `size` bytes: four sessions of about an
// hour each (at the VX31's 786432 bytes), a restart after each, from 14 November 2023.
StorageRecipe default_recording(size_t size, uint32_t serial);
// That recording, made once per size and serial number in a process (tests make many
// armbands of one model).
std::vector<uint8_t> default_storage(size_t size, uint32_t serial);

}  // namespace nv::sim

// What the virtual armband recorded of the wire, and its firmware state (parameters,
// storage, user state), read and set by tests and tools under the armband's lock.

#include "norvale/sim/virtual_armband.h"

#include <algorithm>
#include "norvale/platform/clock.h"

namespace nv::sim {

using nv::platform::tick_ms;

// The vector is returned by value and built while the lock is held, so the caller can read it
// while the armband keeps recording.
std::vector<TranscriptEntry> VirtualArmband::transcript() {
  std::lock_guard<std::mutex> lock(mutex_);
  return transcript_.entries();
}

std::vector<PacketRecord> VirtualArmband::packet_log() {
  std::lock_guard<std::mutex> lock(mutex_);
  return transcript_.records();
}

std::vector<uint8_t> VirtualArmband::bytes(Direction direction) {
  std::lock_guard<std::mutex> lock(mutex_);
  return transcript_.bytes(direction);
}

Counters VirtualArmband::counters() {
  std::lock_guard<std::mutex> lock(mutex_);
  return counters_;
}

std::vector<LineViolation> VirtualArmband::line_violations() {
  std::lock_guard<std::mutex> lock(mutex_);
  return violations_;
}

std::optional<LineState> VirtualArmband::last_line_state() {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_line_;
}

// Only the wire records are reset: the transcript, the counters and the violations. The last line
// state, the firmware state, the armed faults and any queued output are kept.
void VirtualArmband::clear_records() {
  std::lock_guard<std::mutex> lock(mutex_);
  transcript_.clear();
  counters_ = Counters{};
  violations_.clear();
}

void VirtualArmband::set_transcript_observer(Transcript::Observer observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  transcript_.set_observer(std::move(observer));
}

// The clock is advanced first, and uptime is refreshed from boot_tick_ so that an uptime parameter
// reads current. std::min keeps a boot tick later than now from wrapping: booted at 1500 and read
// at 4700 gives 3200 / 1000 = 3 seconds. Any status other than kStatusOk from the table becomes
// nullopt.
std::optional<ParamValue> VirtualArmband::param(uint16_t code) {
  std::lock_guard<std::mutex> lock(mutex_);
  uint64_t now = tick_ms();
  advance(now);
  fw_.uptime_seconds = static_cast<uint32_t>((now - std::min(now, boot_tick_)) / 1000);
  ParamValue value{};
  if (fw_.params.get(code, fw_.live(), &value) != kStatusOk) return std::nullopt;
  return value;
}

// Returns the parameter table's own verdict on the store, without advancing the clock or touching
// uptime.
bool VirtualArmband::set_param(uint16_t code, const ParamValue& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  return fw_.params.store(code, value);
}

uint32_t VirtualArmband::serial() {
  std::lock_guard<std::mutex> lock(mutex_);
  return fw_.serial();
}

uint32_t VirtualArmband::storage_in_use() {
  std::lock_guard<std::mutex> lock(mutex_);
  return fw_.storage_in_use;
}

// The value is clamped to the current capacity: with a capacity of 1000, a request of 4000 stores
// 1000.
void VirtualArmband::set_storage_in_use(uint32_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  fw_.storage_in_use = std::min(bytes, fw_.storage_capacity);
}

std::vector<MemoryWrite> VirtualArmband::memory_writes() {
  std::lock_guard<std::mutex> lock(mutex_);
  return fw_.memory_writes;
}

// Usage becomes the byte count, capped at UINT32_MAX. Capacity only ever grows to fit it: with a
// capacity of 1000, 1500 bytes set both to 1500. A smaller vector leaves capacity as it was.
void VirtualArmband::set_storage(std::vector<uint8_t> bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  fw_.storage_in_use = static_cast<uint32_t>(std::min<size_t>(bytes.size(), UINT32_MAX));
  fw_.storage_capacity = std::max(fw_.storage_capacity, fw_.storage_in_use);
  fw_.user.storage = std::move(bytes);
}

void VirtualArmband::set_upload_faults(const UploadFaults& faults) {
  std::lock_guard<std::mutex> lock(mutex_);
  fw_.upload_faults = faults;
}

UserState VirtualArmband::user_state() {
  std::lock_guard<std::mutex> lock(mutex_);
  return fw_.user;
}

// The callback runs with mutex_ held. It must not call any member of this armband that takes the
// lock, because std::mutex is not recursive.
void VirtualArmband::edit_user_state(const std::function<void(UserState&)>& edit) {
  std::lock_guard<std::mutex> lock(mutex_);
  edit(fw_.user);
}

}  // namespace nv::sim

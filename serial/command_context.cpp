/*
 * Progress maps a library step's 0–100 percent into the range set by range() and forwards it to
 * the callback and the Java sink; CommandContext::exchange turns the link's result into 0 or -1
 * and records a timeout.
 */
#include "norvale/serial/command_context.h"

namespace nv::serial {

void Progress::register_callback(ProgressCallback callback) {
  callback_ = callback;
  low_ = 0;
  high_ = 100;
}

void Progress::range(int32_t low, int32_t high) {
  low_ = low;
  high_ = high;
}

int Progress::report(int32_t done, int32_t percent, const char* text, int32_t reserved) {
  if (!callback_ && !java_sink_) return 0;
  // With the range 62–100 and 50 percent, 62 + 38 × 50 / 100 gives 81.
  const int32_t scaled = low_ + (high_ - low_) * percent / 100;
  if (java_sink_) java_sink_(scaled);
  return callback_ ? callback_(done, scaled, text, reserved) : 0;
}

int CommandContext::exchange(uint8_t* command, uint8_t* reply, uint32_t delay_ms) {
  const nv::link::LinkError result = p_.link.exchange(command, reply, delay_ms);
  p_.outcome.timed_out = result == nv::link::LinkError::NoReply;
  return result == nv::link::LinkError::None ? 0 : -1;
}

}  // namespace nv::serial

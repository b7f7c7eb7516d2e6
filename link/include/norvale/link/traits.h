// What differs between the users of a link, fixed when the link is made.
#pragma once
#include <cstdint>
#include <cstdio>

namespace nv::link {

// Where the link's few trace lines go (tests capture them).
struct Console {
  std::FILE* out = stdout;
  std::FILE* err = stderr;
};

struct LinkTraits {
  // exchange: attempts (each with a new id) and failed receives allowed per attempt
  int exchange_attempts = 1;
  int exchange_receives = 15;
  // before a data packet, wake the armband (RTS pulse in cradle mode, calibrate packet in
  // radio mode) when it has been quiet for wake_after_ms
  bool wake_before_packet = false;
  uint32_t wake_after_ms = 0;
  // where "CreateThread(ThreadFunc) failed" is written
  bool thread_failure_to_stdout = false;
};

}  // namespace nv::link

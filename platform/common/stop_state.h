// What the platforms' stop-request watchers share: the count, the deferral, the clean-up.
#pragma once

namespace nv::platform::stop_state {

// Counts one request; true when the program defers them (only counted).
bool count_and_check_deferred();
// Runs the clean-up the program set, if any.
void run_cleanup();

}  // namespace nv::platform::stop_state

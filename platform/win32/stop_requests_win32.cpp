// Stop requests on Windows: the console's control events (Ctrl-C, Ctrl-Break, the window
// closing, the user logging off), taken by a handler that the system runs on a thread of
// its own. Once held, the process no longer ends on them by itself.
#include <windows.h>

#include <atomic>
#include <mutex>

#include "../common/stop_state.h"
#include "norvale/platform/stop_requests.h"

namespace nv::platform {
namespace {

std::atomic<bool> g_watched{false};
// Set for a program that waits for requests; auto-reset, one wait per request.
HANDLE g_arrived = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);

// The statuses a shell on a POSIX system gives: 130 for Ctrl-C, 143 for a polite stop.
DWORD status_for(DWORD event) { return event == CTRL_C_EVENT ? 130 : 143; }

BOOL WINAPI on_control(DWORD event) {
  if (!g_watched.load()) {
    if (g_arrived) ::SetEvent(g_arrived);
    return TRUE;
  }
  // Closing the window or logging off ends the process once this returns, whatever the
  // program defers: the clean-up runs then in any case.
  const bool final_event = event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
  if (stop_state::count_and_check_deferred() && !final_event) return TRUE;
  stop_state::run_cleanup();
  // The program may be inside a library call on another thread: end without running
  // anything that could wait on it.
  ::TerminateProcess(::GetCurrentProcess(), status_for(event));
  return TRUE;
}

}  // namespace

void hold_stop_requests() {
  static std::once_flag once;
  std::call_once(once, [] { ::SetConsoleCtrlHandler(on_control, TRUE); });
}

bool wait_for_stop_request(std::chrono::milliseconds limit) {
  return g_arrived && ::WaitForSingleObject(g_arrived, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
}

void watch_stop_requests() {
  g_watched.store(true);
  hold_stop_requests();
}

}  // namespace nv::platform

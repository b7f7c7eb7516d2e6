#include "norvale/platform/stop_requests.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <ctime>
#include <mutex>
#include <thread>

#include "../common/stop_state.h"

namespace nv::platform {
namespace {

sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void hold_stop_requests() {
  sigset_t set = stop_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool wait_for_stop_request(std::chrono::milliseconds limit) {
  sigset_t set = stop_signals();
  timespec tick{static_cast<time_t>(limit.count() / 1000), static_cast<long>(limit.count() % 1000) * 1000000};
  return ::sigtimedwait(&set, nullptr, &tick) > 0;
}

void watch_stop_requests() {
  static std::once_flag once;
  std::call_once(once, [] {
    hold_stop_requests();
    // The process ends while it waits (by _exit or from main): nothing to join.
    std::thread([] {
      sigset_t set = stop_signals();
      for (;;) {
        int signal_number = 0;
        if (sigwait(&set, &signal_number) != 0) continue;
        if (stop_state::count_and_check_deferred()) continue;
        stop_state::run_cleanup();
        // The program may be inside a library call on another thread: end without running
        // destructors that could wait on it.
        ::_exit(128 + signal_number);
      }
    }).detach();
  });
}

}  // namespace nv::platform

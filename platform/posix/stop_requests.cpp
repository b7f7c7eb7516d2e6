#include "norvale/platform/stop_requests.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <mutex>
#include <thread>

namespace nv::platform {
namespace {

sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

std::atomic<uint32_t> g_count{0};
std::atomic<bool> g_deferred{false};
std::mutex g_cleanup_mutex;
std::function<void()> g_cleanup;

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
        g_count.fetch_add(1);
        if (g_deferred.load()) continue;
        {
          std::lock_guard<std::mutex> lock(g_cleanup_mutex);
          if (g_cleanup) g_cleanup();
        }
        // The program may be inside a library call on another thread: end without running
        // destructors that could wait on it.
        ::_exit(128 + signal_number);
      }
    }).detach();
  });
}

uint32_t stop_requests() { return g_count.load(); }

void defer_stop_requests(bool on) { g_deferred.store(on); }

void set_stop_cleanup(std::function<void()> cleanup) {
  std::lock_guard<std::mutex> lock(g_cleanup_mutex);
  g_cleanup = std::move(cleanup);
}

}  // namespace nv::platform

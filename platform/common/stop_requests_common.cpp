/*
 * Keeps the process-wide stop-request state that the platform watchers update: an atomic request
 * count, an atomic deferral flag, and a clean-up callback whose setting and running are serialized
 * by one mutex, so a running clean-up is never replaced mid-call.
 */
#include <atomic>
#include <mutex>

#include "norvale/platform/stop_requests.h"
#include "stop_state.h"

namespace nv::platform {
namespace {

std::atomic<uint32_t> g_count{0};
std::atomic<bool> g_deferred{false};
std::mutex g_cleanup_mutex;
std::function<void()> g_cleanup;

}  // namespace

namespace stop_state {

bool count_and_check_deferred() {
  g_count.fetch_add(1);
  return g_deferred.load();
}

void run_cleanup() {
  std::lock_guard<std::mutex> lock(g_cleanup_mutex);
  if (g_cleanup) g_cleanup();
}

}  // namespace stop_state

uint32_t stop_requests() { return g_count.load(); }

void defer_stop_requests(bool on) { g_deferred.store(on); }

void set_stop_cleanup(std::function<void()> cleanup) {
  std::lock_guard<std::mutex> lock(g_cleanup_mutex);
  g_cleanup = std::move(cleanup);
}

}  // namespace nv::platform

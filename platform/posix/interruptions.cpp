#include "norvale/platform/interruptions.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <thread>

namespace nv::platform {
namespace {
std::atomic<uint32_t> g_count{0};
std::atomic<bool> g_counting{false};

sigset_t interruption_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}
}  // namespace

void count_interruptions() {
  if (g_counting.exchange(true)) return;
  // Blocked here, so in every thread made later too; one thread of our own takes them.
  sigset_t set = interruption_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set] {
    for (;;) {
      int signal = 0;
      if (sigwait(&set, &signal) == 0) g_count.fetch_add(1);
    }
  }).detach();
}

uint32_t interruptions() { return g_count.load(); }

}  // namespace nv::platform

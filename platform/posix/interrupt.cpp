#include "norvale/platform/interrupt.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <mutex>
#include <thread>

namespace nv::platform {
namespace {

std::mutex g_mutex;
std::function<void()> g_cleanup;

sigset_t interrupt_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void handle_interrupts() {
  static std::once_flag once;
  std::call_once(once, [] {
    sigset_t set = interrupt_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set] {
      int signal_number = 0;
      while (sigwait(&set, &signal_number) != 0) {
      }
      {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_cleanup) g_cleanup();
      }
      // The program may be inside a library call on another thread: end without running
      // destructors that could wait on it.
      ::_exit(128 + signal_number);
    }).detach();
  });
}

void set_interrupt_cleanup(std::function<void()> cleanup) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_cleanup = std::move(cleanup);
}

}  // namespace nv::platform

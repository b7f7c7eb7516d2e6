#include "norvale/platform/console.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

namespace nv::platform {

bool console_key_pressed() {
  if (!isatty(STDIN_FILENO)) return false;
  pollfd p{STDIN_FILENO, POLLIN, 0};
  if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) return false;
  char c;
  return read(STDIN_FILENO, &c, 1) == 1;
}

namespace {
sigset_t stop_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}
}  // namespace

void hold_stop_requests() {
  sigset_t signals = stop_signals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

bool wait_for_stop_request(std::chrono::milliseconds limit) {
  sigset_t signals = stop_signals();
  timespec tick{static_cast<time_t>(limit.count() / 1000), static_cast<long>(limit.count() % 1000) * 1000000};
  return ::sigtimedwait(&signals, nullptr, &tick) > 0;
}

bool is_terminal(ConsoleStream stream) {
  switch (stream) {
    case ConsoleStream::Input: return isatty(STDIN_FILENO) == 1;
    case ConsoleStream::Output: return isatty(STDOUT_FILENO) == 1;
    case ConsoleStream::Error: return isatty(STDERR_FILENO) == 1;
  }
  return false;
}

}  // namespace nv::platform

// Pseudo-terminals through the POSIX calls, hosts' opens and closes through inotify, and
// wake-ups through eventfd.
#include "norvale/platform/pseudo_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace nv::platform {
namespace {

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

// Negative limits clamp to zero, so ppoll returns at once rather than failing. For example, 1.5 s
// becomes {1, 500000000}.
timespec to_timespec(std::chrono::nanoseconds ns) {
  if (ns.count() < 0) ns = std::chrono::nanoseconds(0);
  return {static_cast<time_t>(ns.count() / 1000000000), static_cast<long>(ns.count() % 1000000000)};
}

}  // namespace

WakeEvent::WakeEvent() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeEvent::~WakeEvent() {
  if (fd_ >= 0) ::close(fd_);
}

// Adds one to the eventfd counter, which stays readable until drain() reads it back to zero.
// Several signals before a drain therefore collapse into one wake.
void WakeEvent::signal() const {
  uint64_t one = 1;
  (void)!::write(fd_, &one, sizeof one);
}

void WakeEvent::drain() const {
  uint64_t count;
  (void)!::read(fd_, &count, sizeof count);
}

// Any earlier terminal is closed first. The members are assigned only after every step succeeds,
// and each failing step closes the descriptors it already made.
bool PseudoTerminal::open(const LineSettings& idle, std::string* error) {
  close();
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  char name[128] = {};
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, name, sizeof name) != 0) {
    *error = errno_text("cannot create a pseudo-terminal");
    if (master >= 0) ::close(master);
    return false;
  }
  // Our own open of the slave end gives host_ a descriptor for applying and querying line settings
  // (query_line, reset_line) whether or not a host has the terminal open.
  int host = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (host < 0 || apply_tty_line_settings(host, idle, RawRead::OneByte) != 0) {
    *error = errno_text(std::string("cannot set up ") + name);
    if (host >= 0) ::close(host);
    ::close(master);
    return false;
  }
  int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch < 0) {
    *error = errno_text("cannot watch " + std::string(name));
    ::close(host);
    ::close(master);
    return false;
  }
  // Watched after our own open, so every open and close seen is a host's.
  (void)::inotify_add_watch(watch, name, IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE);
  master_ = master;
  host_ = host;
  watch_ = watch;
  host_path_ = name;
  return true;
}

void PseudoTerminal::close() {
  if (master_ < 0) return;
  ::close(watch_);
  ::close(host_);
  ::close(master_);
  master_ = host_ = watch_ = -1;
  host_path_.clear();
}

int PseudoTerminal::query_line(LineSettings* settings, TtyModes* modes) const {
  return query_tty_line_settings(host_, settings, modes);
}

bool PseudoTerminal::reset_line(const LineSettings& idle) {
  return host_ >= 0 && apply_tty_line_settings(host_, idle, RawRead::OneByte) == 0;
}

// Returns the byte count, 0 when the non-blocking master has nothing waiting (EAGAIN), and -1 on
// other errors. Interrupted calls retry, and write() follows the same rules.
long PseudoTerminal::read(void* buffer, size_t size) {
  for (;;) {
    ssize_t n = ::read(master_, buffer, size);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    return errno == EAGAIN ? 0 : -1;
  }
}

long PseudoTerminal::write(const void* data, size_t size) {
  for (;;) {
    ssize_t n = ::write(master_, data, size);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    return errno == EAGAIN ? 0 : -1;
  }
}

bool PseudoTerminal::wait_writable(std::chrono::nanoseconds limit) {
  pollfd out{master_, POLLOUT, 0};
  timespec until = to_timespec(limit);
  return ::ppoll(&out, 1, &until, nullptr) > 0;
}

void PseudoTerminal::drop_unread_output() { ::tcflush(host_, TCIFLUSH); }

// Clears exclusive mode on the slave, so a later host open is not refused.
void PseudoTerminal::release_exclusive() { (void)::ioctl(host_, TIOCNXCL); }

// Reads the non-blocking inotify queue until it is empty and returns one entry per host open
// (true) or close (false), in order. An event with both flags yields true, then false. Each record
// is followed by len bytes of name, which the position steps over.
std::vector<bool> PseudoTerminal::take_host_events() {
  std::vector<bool> events;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    ssize_t n = watch_ >= 0 ? ::read(watch_, buffer, sizeof buffer) : -1;
    if (n <= 0) break;
    for (ssize_t pos = 0; pos + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + pos);
      if (event->mask & IN_OPEN) events.push_back(true);
      if (event->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) events.push_back(false);
      pos += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return events;
}

PseudoTerminal::Ready PseudoTerminal::wait(const WakeEvent& stop, const WakeEvent& wake,
                                           std::chrono::nanoseconds limit) const {
  pollfd fds[4] = {{stop.fd_, POLLIN, 0}, {wake.fd_, POLLIN, 0}, {watch_, POLLIN, 0}, {master_, POLLIN, 0}};
  timespec until = to_timespec(limit);
  Ready ready;
  // With no terminal open, only the two wake events are polled. EINTR returns an empty result, and
  // any other error sets failed.
  if (::ppoll(fds, master_ >= 0 ? 4 : 2, &until, nullptr) < 0) {
    ready.failed = errno != EINTR;
    return ready;
  }
  ready.stop = fds[0].revents & POLLIN;
  ready.wake = fds[1].revents & POLLIN;
  ready.host = master_ >= 0 && (fds[2].revents & POLLIN);
  ready.input = master_ >= 0 && (fds[3].revents & POLLIN);
  return ready;
}

}  // namespace nv::platform

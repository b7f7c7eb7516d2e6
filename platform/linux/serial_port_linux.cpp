// Serial ports on Linux: a tty opened non-blocking and exclusively, configured through
// termios2 (tty_line_linux.cpp), waited on with poll() plus an eventfd for wake().
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "norvale/platform/clock.h"
#include "norvale/platform/last_error.h"
#include "norvale/platform/port_name.h"
#include "norvale/platform/serial_port.h"
#include "norvale/platform/tty_line.h"
#include "../common/serial_device.h"
#include "port_holder.h"

namespace nv::platform {
namespace {

// A write that makes no progress for this long (scaled) fails instead of hanging on a
// line held up by flow control.
constexpr uint32_t kWriteStallMs = 2000;
constexpr uint32_t kInfinite = UINT32_MAX;

// The errno of a failure becomes last_error here, where the backend returns.
int fail(int err) {
  set_last_error_from_errno(err);
  return -1;
}

// ppoll for ms scaled milliseconds (kInfinite: no limit), retrying interruptions.
int poll_for(pollfd* fds, nfds_t count, uint32_t ms) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + real_duration(ms);
  for (;;) {
    timespec ts{};
    timespec* limit = nullptr;
    if (ms != kInfinite) {
      auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
      if (left.count() < 0) left = std::chrono::nanoseconds(0);
      ts.tv_sec = static_cast<time_t>(left.count() / 1000000000);
      ts.tv_nsec = static_cast<long>(left.count() % 1000000000);
      limit = &ts;
    }
    int r = ::ppoll(fds, count, limit, nullptr);
    if (r >= 0 || errno != EINTR) return r;
  }
}

// A tty that was hung up (USB device unplugged, pseudo-terminal master closed) reads as
// empty; poll tells it apart from a quiet line.
bool hung_up(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// USB serial converters hold received bytes for their latency timer (16 ms by default);
// the low-latency flag shortens it. Nothing else needs it, and failure is harmless.
void request_low_latency(int fd, const std::string& device) {
  char* real = ::realpath(device.c_str(), nullptr);
  if (!real) return;
  std::string path = real;
  std::free(real);
  std::string sysfs = "/sys/class/tty/" + path.substr(path.rfind('/') + 1) + "/device/latency_timer";
  if (::access(sysfs.c_str(), F_OK) != 0) return;
  serial_struct info{};
  if (::ioctl(fd, TIOCGSERIAL, &info) != 0 || (info.flags & ASYNC_LOW_LATENCY)) return;
  info.flags |= ASYNC_LOW_LATENCY;
  (void)::ioctl(fd, TIOCSSERIAL, &info);
}

class PosixSerialPort final : public SerialPort {
 public:
  PosixSerialPort(int fd, int wake_fd, std::string device)
      : fd_(fd), wake_fd_(wake_fd), device_(std::move(device)) {
    (void)snapshot_tty_line(fd_, &found_);
  }

  ~PosixSerialPort() override {
    // The settings found at open go back: a terminal given as the port must not stay raw
    // at another rate. A device that went away just refuses.
    (void)restore_tty_line(fd_, found_);
    // On a pseudo-terminal the exclusive flag outlives the close and would lock out the
    // next opener.
    (void)::ioctl(fd_, TIOCNXCL);
    ::close(fd_);
    ::close(wake_fd_);
  }

  PosixSerialPort(const PosixSerialPort&) = delete;
  PosixSerialPort& operator=(const PosixSerialPort&) = delete;

  int configure(const LineSettings& settings) override {
    return apply_tty_line_settings(fd_, settings) == 0 ? 0 : fail(errno);
  }

  long read(void* buffer, size_t size) override {
    if (size == 0) return 0;
    for (;;) {
      ssize_t n = ::read(fd_, buffer, size);
      if (n > 0) return static_cast<long>(n);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return fail(errno);
      return hung_up(fd_) ? fail(EIO) : 0;
    }
  }

  long write(const void* data, size_t size) override {
    const auto* bytes = static_cast<const unsigned char*>(data);
    size_t done = 0;
    while (done < size) {
      ssize_t n = ::write(fd_, bytes + done, size - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return fail(errno);
      pollfd p{fd_, POLLOUT, 0};
      int r = poll_for(&p, 1, kWriteStallMs);
      if (r < 0) return fail(errno);
      if (r == 0) return fail(ETIMEDOUT);
      if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return fail(EIO);
    }
    return static_cast<long>(done);
  }

  int wait_readable(uint32_t ms) override {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    int r = poll_for(fds, 2, ms);
    if (r < 0) return fail(errno);
    if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
      // A hung-up tty also reports POLLIN; only bytes really waiting count.
      int pending = 0;
      if (::ioctl(fd_, FIONREAD, &pending) != 0 || pending <= 0) return fail(EIO);
      return 1;
    }
    if (fds[0].revents & POLLIN) return 1;
    if (fds[1].revents & POLLIN) {
      uint64_t count;
      (void)!::read(wake_fd_, &count, sizeof count);
    }
    return 0;
  }

  void wake() override {
    // The count stays until a wait consumes it, so a wake() just before the wait begins
    // is not lost.
    uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
  }

  int set_rts(bool on) override { return change_modem_line(TIOCM_RTS, on); }
  int set_dtr(bool on) override { return change_modem_line(TIOCM_DTR, on); }

  int modem_status(uint32_t* bits) override {
    int lines = 0;
    if (::ioctl(fd_, TIOCMGET, &lines) != 0) return modem_failure(errno);
    uint32_t out = 0;
    if (lines & TIOCM_CTS) out |= kModemCts;
    if (lines & TIOCM_DSR) out |= kModemDsr;
    if (lines & TIOCM_RNG) out |= kModemRing;
    if (lines & TIOCM_CAR) out |= kModemDcd;
    *bits = out;
    return 0;
  }

  int purge() override { return ::tcflush(fd_, TCIOFLUSH) == 0 ? 0 : fail(errno); }

  const std::string& device() const override { return device_; }

 private:
  int change_modem_line(int line, bool on) {
    int bits = line;
    if (::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bits) != 0) return modem_failure(errno);
    return 0;
  }

  // A pseudo-terminal has no modem lines: "not supported", not a failure.
  static int modem_failure(int err) {
    if (err == ENOTTY || err == EINVAL) {
      set_last_error(kErrNotSupported);
      return kNoModemLines;
    }
    return fail(err);
  }

  int fd_;
  int wake_fd_;
  std::string device_;
  TtySnapshot found_;
};

}  // namespace

std::unique_ptr<SerialPort> open_serial_device(const std::string& device) {
  int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // A tty without hardware behind it answers EIO: as good as no device.
    int err = errno == EIO ? ENODEV : errno;
    fail(err);
    // Another program's exclusive open shows here, before any lock of ours.
    if (err == EBUSY) set_last_error_detail(describe_device_holder(device));
    return nullptr;
  }
  auto give_up = [fd](int err) {
    ::close(fd);
    fail(err);
    return nullptr;
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return give_up(errno);
  if (!S_ISCHR(st.st_mode)) return give_up(ENODEV);
  // flock keeps out other programs that follow the same convention; TIOCEXCL keeps out
  // every other non-root opener.
  auto held = [&](int err) {
    give_up(err);
    set_last_error_detail(describe_device_holder(device));
    return nullptr;
  };
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return held(errno);
  if (::ioctl(fd, TIOCEXCL) != 0) return give_up(errno);
  int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd < 0) {
    int err = errno;
    (void)::ioctl(fd, TIOCNXCL);
    return give_up(err);
  }
  request_low_latency(fd, device);
  set_last_error(kErrSuccess);
  return std::make_unique<PosixSerialPort>(fd, wake_fd, device);
}

}  // namespace nv::platform

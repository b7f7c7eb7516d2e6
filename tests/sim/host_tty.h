// The host's end of the armband's pseudo-terminal, opened and configured with plain
// termios as a host program would.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "host_side.h"
#include "norvale/platform/tty_line.h"

namespace nv::sim::testing {

class HostTty {
 public:
  // speed: a termios constant (B921600); configure=false leaves the port as found.
  explicit HostTty(const std::string& path, bool configure = true, speed_t speed = B921600, bool two_stop = true) {
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return;
    (void)nv::platform::snapshot_tty_line(fd_, &found_);
    if (!configure) return;
    termios tio{};
    ::tcgetattr(fd_, &tio);
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag = two_stop ? (tio.c_cflag | CSTOPB) : (tio.c_cflag & ~CSTOPB);
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    ::tcsetattr(fd_, TCSANOW, &tio);
  }
  ~HostTty() {
    if (fd_ >= 0) ::close(fd_);
  }
  HostTty(const HostTty&) = delete;
  HostTty& operator=(const HostTty&) = delete;

  bool ok() const { return fd_ >= 0; }

  // Puts back the settings found at open, as the serial port does just before closing
  // (through termios2: plain termios cannot carry the armband's arbitrary start rate).
  bool put_back() { return nv::platform::restore_tty_line(fd_, found_) == 0; }

  bool write_all(const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  // Reads until `count` bytes arrived or nothing came for `quiet_ms`.
  std::vector<uint8_t> read_some(size_t count, int quiet_ms = 5000) {
    std::vector<uint8_t> got;
    while (got.size() < count) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, quiet_ms) <= 0 || !(p.revents & POLLIN)) break;
      uint8_t buffer[512];
      ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      got.insert(got.end(), buffer, buffer + n);
    }
    return got;
  }

  std::optional<Block> exchange(const Block& block) {
    if (!write_all(host_packet(block))) return std::nullopt;
    auto stream = split(read_some(66));
    if (stream.packets.size() != 1 || !stream.packets[0].valid()) return std::nullopt;
    return stream.packets[0].block;
  }

 private:
  int fd_ = -1;
  nv::platform::TtySnapshot found_{};
};

}  // namespace nv::sim::testing

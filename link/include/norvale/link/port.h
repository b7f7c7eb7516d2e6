// A serial port opened by name for one user of the link, with the line settings that
// user needs: the protocol library's 921600 8N2, an upload's 57600 8N1 or 921200 8N2 with
// CTS flow, anything else the platform can set.
//
// Contract: open() gives a port or nullptr with the reason (LinkError, and the platform's
// last error for the log). Reads wait at most the time given and return what came. The
// port is closed when the object goes. One thread reads while one other writes, as with
// the platform port below it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "norvale/link/error.h"
#include "norvale/platform/serial_port.h"

namespace nv::link {

using nv::platform::LineSettings;
using nv::platform::Parity;

// 8 data bits, no parity, one stop bit at the given rate.
inline LineSettings line_8n1(uint32_t baud) {
  LineSettings s;
  s.baud = baud;
  s.stop_bits = 1;
  return s;
}

class Port {
 public:
  // Opens the port without touching its settings (for users that must look at the modem
  // lines first); nullptr with *why set on failure.
  static std::unique_ptr<Port> open_raw(const std::string& name, LinkError* why = nullptr);
  // Opens the port and applies line; nullptr with *why set on failure.
  static std::unique_ptr<Port> open(const std::string& name, const LineSettings& line, LinkError* why = nullptr);

  explicit Port(std::unique_ptr<nv::platform::SerialPort> device) : device_(std::move(device)) {}

  // Changes the line settings while open. 0, or -1.
  int configure(const LineSettings& line);
  // Waits up to wait_ms (scaled) for bytes, then reads what is there, at most size: the
  // count, 0 when nothing came, -1 when the port failed (device gone).
  long read(void* buffer, size_t size, uint32_t wait_ms);
  // Reads what is buffered now, without waiting.
  long read_now(void* buffer, size_t size) { return device_->read(buffer, size); }
  // Writes every byte: the count, or -1.
  long write(const void* data, size_t size) { return device_->write(data, size); }
  // Modem lines; a port without them (a pseudo-terminal) takes the change as done.
  int set_rts(bool on);
  int set_dtr(bool on);
  // CTS state; false when the port has no modem lines.
  bool cts();
  // The platform port, for waiting and waking (the medium's reader thread).
  nv::platform::SerialPort& device() { return *device_; }

 private:
  std::unique_ptr<nv::platform::SerialPort> device_;
};

}  // namespace nv::link

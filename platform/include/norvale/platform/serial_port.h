// A serial port, opened exclusively, read without blocking.
//
// Contract: every operation returns 0 (or a count) on success and a negative value on
// failure, with last_error() set to the reason. Nothing throws. An object is used by at
// most two threads at once: one that reads (and waits), one that writes and changes
// settings; close() is called when the reader is done.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace nv::platform {

enum class Parity { None, Odd, Even };

struct LineSettings {
  uint32_t baud = 921600;     // any rate; set exactly (termios2 BOTHER on Linux)
  int data_bits = 8;          // 5..8
  Parity parity = Parity::None;
  int stop_bits = 2;          // 1 or 2
  bool cts_flow = false;      // CTS output flow control and RTS handshaking
};

// Modem status bits reported by modem_status().
enum : uint32_t { kModemCts = 0x10, kModemDsr = 0x20, kModemRing = 0x40, kModemDcd = 0x80 };

class SerialPort {
 public:
  virtual ~SerialPort() = default;

  // Raw mode (no echo, no line editing, no translation), the given line settings.
  virtual int configure(const LineSettings& settings) = 0;

  // Returns at once with what is buffered: the count read (0 when nothing is there),
  // or -1 on failure (the device went away, for instance).
  virtual long read(void* buffer, size_t size) = 0;

  // Writes all bytes (retrying short writes); the count written, or -1.
  virtual long write(const void* data, size_t size) = 0;

  // Waits until bytes can be read, or ms scaled milliseconds (0xFFFFFFFF: no limit), or
  // wake() was called. 1 readable, 0 time-out or woken, -1 failure (hang-up, device gone).
  virtual int wait_readable(uint32_t ms) = 0;

  // Makes a wait_readable() in another thread return at once; called while no wait is in
  // progress, it makes the next one return at once (so a wake is never lost).
  virtual void wake() = 0;

  // Modem control and status. A port without modem lines (a pseudo-terminal) answers
  // kNoModemLines, which callers treat as "no lines", not as a failure.
  virtual int set_rts(bool on) = 0;
  virtual int set_dtr(bool on) = 0;
  virtual int modem_status(uint32_t* bits) = 0;

  // Drops what is buffered in both directions.
  virtual int purge() = 0;

  // The device path behind the port.
  virtual const std::string& device() const = 0;
};

// The answer of a modem operation on a port without modem lines.
constexpr int kNoModemLines = -2;

// Opens a port by name (see port_name.h) for reading and writing, exclusively, as an
// existing device; nullptr on failure with last_error() set (kErrFileNotFound when the
// name names no device, kErrSharingViolation when another program has it open).
std::unique_ptr<SerialPort> open_serial_port(const std::string& name);

// After a failed open of name: why, in words for the user, with what to do ("permission
// denied on /dev/ttyACM0: add your user to the group that owns /dev/ttyACM0 (dialout),
// or install the udev rules"). Reads last_error() and last_error_detail().
std::string explain_open_failure(const std::string& name);

// In-process ports: a provider registered here is asked first for every name and may
// serve it (the virtual armband uses this for fast tests in one process). It returns
// nullptr with last_error() left at kErrSuccess to let the name fall through to the real
// devices, or nullptr with last_error() set to refuse a name it serves. Registering replaces the
// previous provider; an empty function removes it.
using PortProvider = std::function<std::unique_ptr<SerialPort>(const std::string& name)>;
void set_port_provider(PortProvider provider);

}  // namespace nv::platform

/*
 * Wraps the platform serial port. open_raw and open turn an open failure into a LinkError,
 * configure and the modem-line calls reduce platform results to 0 or -1, and read pairs an
 * immediate read with a bounded wait. describe gives each LinkError its text.
 */
#include "norvale/link/port.h"

#include "norvale/platform/last_error.h"

namespace nv::link {

const char* describe(LinkError error) {
  switch (error) {
    case LinkError::None: return "no error";
    case LinkError::BadName: return "not a port name";
    case LinkError::NoDevice: return "no such device";
    case LinkError::AccessDenied: return "permission denied";
    case LinkError::InUse: return "in use by another program";
    case LinkError::NotSerial: return "not a serial port";
    case LinkError::Settings: return "line settings refused";
    case LinkError::Resources: return "out of resources";
    case LinkError::NotOpen: return "port not open";
    case LinkError::WriteFailed: return "write failed";
    case LinkError::NoReply: return "no reply";
  }
  return "unknown error";
}

// Unknown codes fall back to NoDevice, so a failed open always has a reason.
LinkError open_error_from_platform(uint32_t code) {
  using namespace nv::platform;
  switch (code) {
    case kErrFileNotFound: case kErrPathNotFound: return LinkError::NoDevice;
    case kErrAccessDenied: return LinkError::AccessDenied;
    case kErrSharingViolation: return LinkError::InUse;
    case kErrNotSupported: return LinkError::NotSerial;
    case kErrNotEnoughMemory: return LinkError::Resources;
    default: return LinkError::NoDevice;
  }
}

std::unique_ptr<Port> Port::open_raw(const std::string& name, LinkError* why) {
  auto device = nv::platform::open_serial_port(name);
  if (!device) {
    if (why) *why = open_error_from_platform(nv::platform::last_error());
    return nullptr;
  }
  // Cleared on success, so a variable reused by the caller does not keep an older error.
  if (why) *why = LinkError::None;
  return std::make_unique<Port>(std::move(device));
}

// If the settings are refused, the new port is dropped, which closes it, and *why becomes Settings
// instead of the open result.
std::unique_ptr<Port> Port::open(const std::string& name, const LineSettings& line, LinkError* why) {
  auto port = open_raw(name, why);
  if (port && port->configure(line) != 0) {
    if (why) *why = LinkError::Settings;
    return nullptr;
  }
  return port;
}

int Port::configure(const LineSettings& line) { return device_->configure(line) == 0 ? 0 : -1; }

// Reads first without waiting, so buffered bytes come back at once. Only when nothing is there
// does it wait and then read once: a wait error gives -1, a timeout 0.
long Port::read(void* buffer, size_t size, uint32_t wait_ms) {
  long got = device_->read(buffer, size);
  if (got != 0) return got;
  int ready = device_->wait_readable(wait_ms);
  if (ready < 0) return -1;
  if (ready == 0) return 0;
  return device_->read(buffer, size);
}

// kNoModemLines counts as success; any other platform error gives -1.
int Port::set_rts(bool on) {
  int r = device_->set_rts(on);
  return r == 0 || r == nv::platform::kNoModemLines ? 0 : -1;
}

int Port::set_dtr(bool on) {
  int r = device_->set_dtr(on);
  return r == 0 || r == nv::platform::kNoModemLines ? 0 : -1;
}

// A failed status query reads as CTS low.
bool Port::cts() {
  uint32_t status = 0;
  return device_->modem_status(&status) == 0 && (status & nv::platform::kModemCts) != 0;
}

}  // namespace nv::link

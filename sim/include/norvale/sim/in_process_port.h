// The host's end of a virtual armband inside the same process: a platform SerialPort
// that talks to the armband directly, for fast tests without a pseudo-terminal.
//
// Like a real port it is exclusive (a second open fails with kErrSharingViolation),
// reads return at once, waits block on a condition variable with the scaled time-out,
// modem lines answer kNoModemLines, and configure() records the line settings that the
// armband checks on every data packet (an unconfigured port is at 9600 8N1).
#pragma once
#include <atomic>
#include <memory>
#include <string>

#include "norvale/platform/serial_port.h"
#include "norvale/sim/virtual_armband.h"

namespace nv::sim {

class InProcessEndpoint {
 public:
  explicit InProcessEndpoint(std::shared_ptr<VirtualArmband> armband);

  // The host's end, or nullptr with last_error() kErrSharingViolation (already open)
  // or kErrFileNotFound (the armband's port is gone while it restarts).
  std::unique_ptr<nv::platform::SerialPort> open(const std::string& device_name = "inproc");
  bool is_open() const { return open_->load(); }
  const std::shared_ptr<VirtualArmband>& armband() const { return armband_; }

 private:
  std::shared_ptr<VirtualArmband> armband_;
  std::shared_ptr<std::atomic<bool>> open_;
};

// While alive, nv::platform::open_serial_port(name) in this process opens `armband`
// for the name it was made with: "COM7" also matches "com7", "\\.\COM7" and "COM007";
// any other name must match exactly.
class InProcessRegistration {
 public:
  ~InProcessRegistration();
  InProcessRegistration(const InProcessRegistration&) = delete;
  InProcessRegistration& operator=(const InProcessRegistration&) = delete;
  const std::shared_ptr<InProcessEndpoint>& endpoint() const { return endpoint_; }

 private:
  friend std::unique_ptr<InProcessRegistration> serve_in_process(const std::string&,
                                                                 std::shared_ptr<VirtualArmband>);
  InProcessRegistration(std::string key, std::shared_ptr<InProcessEndpoint> endpoint);
  std::string key_;
  std::shared_ptr<InProcessEndpoint> endpoint_;
};

// Installs the in-process port provider (nv::platform::set_port_provider) for the
// name; the last registration to go removes it again. A name served twice: the newer
// registration wins until it is destroyed.
std::unique_ptr<InProcessRegistration> serve_in_process(const std::string& port_name,
                                                        std::shared_ptr<VirtualArmband> armband);

}  // namespace nv::sim

// Opening ports by name, the same on every platform: the in-process provider first, then
// the device behind the name (serial_device.h).
#include <mutex>

#include "norvale/platform/last_error.h"
#include "norvale/platform/port_name.h"
#include "norvale/platform/serial_port.h"
#include "serial_device.h"

namespace nv::platform {
namespace {

// Opens ports by name: the in-process provider first, when one is registered, then the
// devices. One per module, behind open_serial_port and set_port_provider.
class PortOpener {
 public:
  void set_provider(PortProvider provider) {
    std::lock_guard<std::mutex> lock(mutex_);
    provider_ = std::move(provider);
  }

  std::unique_ptr<SerialPort> open(const std::string& name) const {
    PortProvider provider;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      provider = provider_;
    }
    // Called without the lock so that a provider may itself open real ports.
    if (provider) {
      set_last_error(kErrSuccess);
      if (auto port = provider(name)) return port;
      // A provider that serves the name but cannot open it now (already open, device
      // gone) says so through the last error; only a name it does not serve falls through.
      if (last_error() != kErrSuccess) return nullptr;
    }
    auto device = resolve_port_name(name);
    if (!device) {
      set_last_error(kErrFileNotFound);
      return nullptr;
    }
    return open_serial_device(*device);
  }

 private:
  mutable std::mutex mutex_;
  PortProvider provider_;
};

PortOpener& module_port_opener() {
  static PortOpener opener;
  return opener;
}

}  // namespace

void set_port_provider(PortProvider provider) { module_port_opener().set_provider(std::move(provider)); }

std::unique_ptr<SerialPort> open_serial_port(const std::string& name) { return module_port_opener().open(name); }

}  // namespace nv::platform

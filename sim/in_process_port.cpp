/*
 * Serves virtual armbands as serial ports inside this process. serve_in_process records a key and
 * endpoint in a process-wide registry; the first registration installs provide as the platform's
 * port provider. Opening a port name goes through provide, which finds the newest endpoint for the
 * normalized key and asks it to open. The endpoint allows one open port at a time through a shared
 * flag. InProcessPort passes reads and writes to the armband and fails once the armband's presence
 * epoch changes or its port disappears.
 */
#include "norvale/sim/in_process_port.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "norvale/platform/last_error.h"
#include "norvale/platform/port_name.h"

namespace nv::sim {
namespace {

using nv::platform::set_last_error;

class InProcessPort final : public nv::platform::SerialPort {
 public:
  // The epoch taken here pins this port to the armband's current presence.
  InProcessPort(std::shared_ptr<VirtualArmband> armband, std::shared_ptr<std::atomic<bool>> open_flag,
                std::string device)
      : armband_(std::move(armband)),
        open_flag_(std::move(open_flag)),
        device_(std::move(device)),
        epoch_(armband_->presence_epoch()) {}

  // Releasing the flag lets the endpoint be opened again.
  ~InProcessPort() override {
    open_flag_->store(false);
    armband_->host_closed();
  }

  // Settings are checked before locking; a rejected call leaves the previous line state in place.
  int configure(const nv::platform::LineSettings& settings) override {
    if (settings.baud == 0 || settings.data_bits < 5 || settings.data_bits > 8 || settings.stop_bits < 1 ||
        settings.stop_bits > 2) {
      set_last_error(nv::platform::kErrInvalidParameter);
      return -1;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    line_ = line_state_of(settings);
    return 0;
  }

  long read(void* buffer, size_t size) override {
    if (gone()) return fail_gone();
    return static_cast<long>(armband_->take_output(static_cast<uint8_t*>(buffer), size));
  }

  // The line is copied under the lock so receive runs without holding mutex_; the whole size is
  // always reported as written.
  long write(const void* data, size_t size) override {
    if (gone()) return fail_gone();
    LineState line;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      line = line_;
    }
    armband_->receive(static_cast<const uint8_t*>(data), size, &line);
    return static_cast<long>(size);
  }

  // A pending wake is consumed first and returns 0 without waiting. An interrupted wait clears the
  // flag so the next call blocks again.
  int wait_readable(uint32_t ms) override {
    if (woken_.exchange(false)) return 0;
    if (gone()) return fail_gone();
    switch (armband_->wait_output(ms, &woken_)) {
      case WaitResult::Ready: return 1;
      case WaitResult::Timeout: return 0;
      case WaitResult::Interrupted: woken_.store(false); return 0;
      case WaitResult::Gone: return fail_gone();
    }
    return 0;
  }

  // The flag is set before notifying, so a waiter woken here sees it.
  void wake() override {
    woken_.store(true);
    armband_->notify_waiters();
  }

  // No modem lines: each call sets not-supported and returns kNoModemLines.
  int set_rts(bool) override { return not_supported(); }
  int set_dtr(bool) override { return not_supported(); }
  int modem_status(uint32_t*) override { return not_supported(); }

  // Drops output the armband has queued for the host; always succeeds.
  int purge() override {
    armband_->discard_output();
    return 0;
  }

  const std::string& device() const override { return device_; }

 private:
  // A port opened before the armband's USB device went away stays dead, as a real one does.
  bool gone() { return armband_->presence_epoch() != epoch_ || !armband_->port_present(); }
  static int fail_gone() {
    set_last_error(nv::platform::kErrGenFailure);
    return -1;
  }
  static int not_supported() {
    set_last_error(nv::platform::kErrNotSupported);
    return nv::platform::kNoModemLines;
  }

  std::shared_ptr<VirtualArmband> armband_;
  std::shared_ptr<std::atomic<bool>> open_flag_;
  std::string device_;
  uint64_t epoch_;
  std::mutex mutex_;
  // Holds the initial line state until configure replaces it.
  LineState line_ = initial_line_state();
  std::atomic<bool> woken_{false};
};

// The names served in this process; the platform has room for one provider only.
struct Registry {
  std::mutex mutex;
  // Kept in registration order; provide searches from the back, so the latest entry for a key
  // wins.
  std::vector<std::pair<std::string, std::shared_ptr<InProcessEndpoint>>> entries;
};

Registry& registry() {
  static Registry r;
  return r;
}

// Names that port_number understands become "COM<n>", so different spellings of one port share a
// key.
std::string key_of(const std::string& name) {
  if (auto n = nv::platform::port_number(name)) return "COM" + std::to_string(*n);
  return name;
}

// The lookup runs under the registry lock; open runs after it is released. The last error is set
// to success first and open overrides it on failure. When no key matches, nullptr comes back with
// success still set.
std::unique_ptr<nv::platform::SerialPort> provide(const std::string& name) {
  std::shared_ptr<InProcessEndpoint> endpoint;
  {
    std::lock_guard<std::mutex> lock(registry().mutex);
    const std::string key = key_of(name);
    for (auto it = registry().entries.rbegin(); it != registry().entries.rend(); ++it) {
      if (it->first == key) {
        endpoint = it->second;
        break;
      }
    }
  }
  set_last_error(nv::platform::kErrSuccess);
  return endpoint ? endpoint->open(name) : nullptr;
}

}  // namespace

InProcessEndpoint::InProcessEndpoint(std::shared_ptr<VirtualArmband> armband)
    : armband_(std::move(armband)), open_(std::make_shared<std::atomic<bool>>(false)) {}

std::unique_ptr<nv::platform::SerialPort> InProcessEndpoint::open(const std::string& device_name) {
  // exchange claims the port atomically; a second open while one is live gets a sharing violation.
  if (open_->exchange(true)) {
    set_last_error(nv::platform::kErrSharingViolation);
    return nullptr;
  }
  // The claim is given back when the armband has no port, so a later open can try again.
  if (!armband_->port_present()) {
    open_->store(false);
    set_last_error(nv::platform::kErrFileNotFound);
    return nullptr;
  }
  return std::make_unique<InProcessPort>(armband_, open_, device_name);
}

InProcessRegistration::InProcessRegistration(std::string key, std::shared_ptr<InProcessEndpoint> endpoint)
    : key_(std::move(key)), endpoint_(std::move(endpoint)) {}

// Entries are matched by endpoint, not key, so one registration removes only its own entry. The
// provider is cleared when the last entry goes.
InProcessRegistration::~InProcessRegistration() {
  std::lock_guard<std::mutex> lock(registry().mutex);
  auto& entries = registry().entries;
  auto it = std::find_if(entries.begin(), entries.end(),
                         [&](const auto& entry) { return entry.second == endpoint_; });
  if (it != entries.end()) entries.erase(it);
  if (entries.empty()) nv::platform::set_port_provider({});
}

std::unique_ptr<InProcessRegistration> serve_in_process(const std::string& port_name,
                                                        std::shared_ptr<VirtualArmband> armband) {
  auto endpoint = std::make_shared<InProcessEndpoint>(std::move(armband));
  std::lock_guard<std::mutex> lock(registry().mutex);
  // The provider is installed only with the first entry, under the same lock that guards the list.
  if (registry().entries.empty()) nv::platform::set_port_provider(provide);
  std::string key = key_of(port_name);
  registry().entries.emplace_back(key, endpoint);
  return std::unique_ptr<InProcessRegistration>(new InProcessRegistration(key, endpoint));
}

}  // namespace nv::sim

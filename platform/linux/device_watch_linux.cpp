/*
 * Reports whether a tty device was added or removed, waiting on a udev netlink monitor when built
 * with libudev and the system root is not emulated. The constructor keeps the monitor only when
 * creating, filtering and enabling it all succeed. Otherwise monitor_ stays empty, and wait()
 * sleeps for the whole time and reports no change.
 */
#include "norvale/platform/device_watch.h"

#include <poll.h>

#include <chrono>
#include <cstring>

#include "norvale/platform/clock.h"
#include "norvale/platform/system_root.h"

#ifdef NORVALE_HAVE_LIBUDEV
#include <libudev.h>
#endif

namespace nv::platform {

struct DeviceWatch::Monitor {
#ifdef NORVALE_HAVE_LIBUDEV
  udev* u = nullptr;
  udev_monitor* monitor = nullptr;
  ~Monitor() {
    if (monitor) udev_monitor_unref(monitor);
    if (u) udev_unref(u);
  }
#endif
};

DeviceWatch::DeviceWatch() {
#ifdef NORVALE_HAVE_LIBUDEV
  if (emulated_system_root()) return;
  auto m = std::make_unique<Monitor>();
  m->u = udev_new();
  if (m->u) m->monitor = udev_monitor_new_from_netlink(m->u, "udev");
  if (m->monitor && udev_monitor_filter_add_match_subsystem_devtype(m->monitor, "tty", nullptr) == 0 &&
      udev_monitor_enable_receiving(m->monitor) == 0)
    monitor_ = std::move(m);
#endif
}

DeviceWatch::~DeviceWatch() = default;

bool DeviceWatch::wait(uint32_t ms) {
#ifdef NORVALE_HAVE_LIBUDEV
  if (monitor_) {
    pollfd p{udev_monitor_get_fd(monitor_->monitor), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(real_duration(ms)).count())) <= 0) return false;
    bool changed = false;
    // Drains every queued event before returning, so one burst is reported once. Events that are
    // neither add nor remove leave the result false.
    while (udev_device* d = udev_monitor_receive_device(monitor_->monitor)) {
      const char* action = udev_device_get_action(d);
      if (action && (std::strcmp(action, "add") == 0 || std::strcmp(action, "remove") == 0)) changed = true;
      udev_device_unref(d);
    }
    return changed;
  }
#endif
  sleep_ms(ms);
  return false;
}

}  // namespace nv::platform

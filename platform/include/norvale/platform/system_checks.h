// What a check-up of the computer asks about the system around an armband's port: the
// device node and who may open it, the udev rules, programs that probe serial ports, the
// USB converter's latency timer, folders the programs write to. Each answer is a fact;
// the verdict and the advice belong to the caller.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace nv::platform {

// False where the questions below have no meaning (Windows: no device nodes, no udev);
// every answer is then empty.
bool system_checks_available();

// A device node as the calling user meets it.
struct DeviceNode {
  std::string path;            // the node itself, links followed ("/dev/ttyACM0")
  bool exists = false;
  bool character_device = false;
  std::string group;           // the group that owns it, empty when it has no name
  bool group_member = false;   // the calling user belongs to that group
  bool read_write = false;     // the calling user may open it for reading and writing
};
DeviceNode inspect_device_node(const std::string& path);

// The calling user's name ("jo"; the user id as text when it has no name).
std::string user_name();

// A program running now.
struct RunningProgram {
  std::string name;
  int pid = 0;
};
// The running programs whose name is one of `names` (as the kernel reports it).
std::vector<RunningProgram> running_programs(const std::vector<std::string>& names);

// Where a udev rules file of that name is installed, in the folders udev reads.
std::vector<std::string> installed_udev_rules(const std::string& file_name);
// The folder a package's udev rules go to on this system.
std::string system_udev_rules_dir();

// The kernel driver that serves a serial device ("cdc_acm", "ftdi_sio"), empty when none is
// known (a pseudo-terminal).
std::string serial_driver(const std::string& device);
// The latency timer (milliseconds) of the USB serial converter behind the device, or
// nothing when it has none.
std::optional<int> latency_timer(const std::string& device);
// A property that udev's rules gave the device (ID_MM_DEVICE_IGNORE), or nothing.
std::optional<std::string> device_property(const std::string& device, const std::string& name);

// True when the folder exists and the calling user may create files in it.
bool folder_writable(const std::string& folder);

}  // namespace nv::platform

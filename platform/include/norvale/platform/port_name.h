// Port names (COM7, \\.\COM7, /dev/ttyUSB0): their COM numbers, their device form, and the
// device path behind them.
//
// Resolving: strip a leading "\\.\"; "COM<n>" in any case, n decimal with leading zeros
// allowed (COM007 is port 7), is the entry "com<n>" in the folder named by
// NORVALE_DEVICE_DIR when that variable is set; otherwise COM1-COM32 are
// /dev/ttyS0-31, COM33-64 /dev/ttyUSB0-31, COM65-96 /dev/ttyACM0-31. An absolute path
// is used as it is. Anything else names no device.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace nv::platform {

// The prefix that makes a port name a device name on the platform our callers know.
inline constexpr std::string_view kDevicePrefix = "\\\\.\\";

// The name without a leading "\\.\".
std::string_view strip_device_prefix(std::string_view name);

// The device form that the libraries open: the name as it is when it begins with a
// backslash, else "\\.\" in front of it.
std::string device_form(std::string_view name);

// How a COM number is read from a name. Callers of old rely on each reading as it is, so
// they live side by side here, each written once.
enum class PortNumberRule {
  // After an optional "\\.\", "COM" in any case and nothing but decimal digits, leading
  // zeros allowed (COM007 is 7), never 0: how a name is opened (above), and how the USB
  // library reads the port names the system keeps, so that discovery and opening agree.
  kPortName,
  // As kPortName, or the digits alone ("7"): a port as a user types it.
  kTyped,
  // The first "COM" in upper case anywhere in the name, then the decimal digits as far as
  // they go: "\\.\COM7" and "COM7x" give 7, "COM" alone 0, "com7" nothing. The dispatch
  // libraries' reading of "the digits after COM".
  kDigitsAfterCom,
};

// The COM number of a name by the rule, or nothing (also for a number past INT_MAX).
std::optional<int> port_number(std::string_view name, PortNumberRule rule = PortNumberRule::kPortName);

// The device path for a port name, or nothing when the name names no device.
std::optional<std::string> resolve_port_name(const std::string& name);

// The COM number that a device path answers to by the same rule (the inverse of
// resolve_port_name), or nothing. With NORVALE_DEVICE_DIR set, an entry com<n> there
// whose link points at the path gives n.
std::optional<int> port_number_of_device(const std::string& device_path);

}  // namespace nv::platform

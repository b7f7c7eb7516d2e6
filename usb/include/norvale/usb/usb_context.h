// What the whole USB library shares: its log, the driver source folder, the armband vendor
// id, and the registry functions that log every unexpected failure once.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "norvale/diag/log.h"
#include "norvale/platform/last_error.h"
#include "norvale/platform/registry.h"

namespace nv::usb {

// The armband vendor id of the build.
inline constexpr uint16_t kVendorId = NORVALE_USB_VID;

// Registry paths the library reads (below HKEY_LOCAL_MACHINE).
inline constexpr const char* kEnumPath = "SYSTEM\\CurrentControlSet\\Enum";
inline constexpr const char* kEnumUsbPath = "SYSTEM\\CurrentControlSet\\Enum\\USB";
inline constexpr const char* kEnumFtdibusPath = "SYSTEM\\CurrentControlSet\\Enum\\FTDIBUS";
inline constexpr const char* kServicesPath = "SYSTEM\\CurrentControlSet\\Services";

// The registry functions answer the platform's error numbers.
using nv::platform::kErrAccessDenied;
using nv::platform::kErrFileNotFound;
using nv::platform::kErrInsufficientBuffer;
using nv::platform::kErrInvalidData;
using nv::platform::kErrInvalidParameter;
using nv::platform::kErrMoreData;
using nv::platform::kErrSuccess;

// Paths are built into a buffer of this many bytes.
inline constexpr size_t kPathBuffer = 256;
// Longest folder the library keeps (log, driver source).
inline constexpr size_t kMaxFolder = 260;

nv::diag::AppendLog& usb_log();
#define NV_USB_LOG(...) ::nv::usb::usb_log().log(__VA_ARGS__)

// "0x%lX (NAME)" for the codes the log names, else "0x%lX (%d)".
std::string error_text(uint32_t code);

// True on the emulated system, whose registry store is read a part at a time.
bool emulated_system();

// The driver source folder (empty: none) and the driver folder (<temp>/nvusbdriver).
std::string& driver_source_dir();
std::string driver_dir();

// Held by each exported call: registry reads inside it share one snapshot of the registry;
// changes drop it, so a read after a change sees the change.
class CallScope {
 public:
  CallScope();
  ~CallScope();
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;
};
// After the registry was changed by other means (device set-up functions).
void drop_call_snapshot();

// ---------------------------------------------------------------------------------------
// Registry functions. Paths are below HKEY_LOCAL_MACHINE. Each answers 0 or an error code
// and logs what is not a missing key or value.

// base + '\' + second (+ '\' + third); no separator is added before a part that starts
// with one. 87 for a missing base or second part, 122 when it would not fit kPathBuffer.
uint32_t build_registry_path(std::string_view base, std::string_view second, std::string_view third,
                             std::string& path);

uint32_t get_registry_number(const std::string& path, const std::string& name, uint32_t& number);
uint32_t get_registry_number(std::string_view base, std::string_view second, std::string_view third,
                             const std::string& name, uint32_t& number);
// Reads a text value into a buffer of `capacity` bytes (terminator included): a longer
// text answers kErrMoreData.
uint32_t get_registry_string(const std::string& path, const std::string& name, std::string& text,
                             size_t capacity = kPathBuffer);
uint32_t get_registry_string(std::string_view base, std::string_view second, std::string_view third,
                             const std::string& name, std::string& text, size_t capacity = kPathBuffer);
uint32_t enum_registry_keys(std::string_view base, std::string_view sub, std::vector<std::string>& names);

// One key of the call's snapshot, opened once for reading many of its values (a device
// list of hundreds); reads answer and log as get_registry_string does.
class RegistryKeyReader {
 public:
  uint32_t open(const std::string& path);
  uint32_t get_string(const std::string& name, std::string& text, size_t capacity = kPathBuffer) const;

 private:
  std::shared_ptr<const nv::platform::RegKey> root_;
  const nv::platform::RegKey* key_ = nullptr;
};
uint32_t set_registry_number(const std::string& path, const std::string& name, uint32_t number);
uint32_t delete_registry_key(const std::string& path);
uint32_t set_delete_permission(const std::string& path);

}  // namespace nv::usb

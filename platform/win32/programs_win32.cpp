// What the command-line programs ask of the system beyond the libraries, on Windows: the
// single instance (a named mutex), the check-up's questions (most have no meaning here:
// no device nodes, no udev), device arrival, the user's language. The virtual armband's
// background start and the peer check of a local socket are not supported.
#include <windows.h>

#include <algorithm>

#include "norvale/platform/background.h"
#include "norvale/platform/clock.h"
#include "norvale/platform/device_watch.h"
#include "norvale/platform/last_error.h"
#include "norvale/platform/single_instance.h"
#include "norvale/platform/system_checks.h"
#include "norvale/platform/user_language.h"
#include "../common/serial_device.h"
#include "wide.h"

namespace nv::platform {

InstanceLock::~InstanceLock() {
  if (mutex_) {
    ::ReleaseMutex(reinterpret_cast<HANDLE>(mutex_));
    ::CloseHandle(reinterpret_cast<HANDLE>(mutex_));
  }
}

InstanceLock::Claim InstanceLock::claim(const std::string& path) {
  if (mutex_) return Claim::Ours;
  // The path names the lock; a mutex's name takes no backslash past its namespace. The
  // session's own namespace keeps other users' instances apart.
  std::wstring name = win32::wide(path);
  std::replace(name.begin(), name.end(), L'\\', L'/');
  name = L"Local\\" + name;
  HANDLE mutex = ::CreateMutexW(nullptr, FALSE, name.c_str());
  if (!mutex) {
    set_last_error(::GetLastError());
    return Claim::Unavailable;
  }
  // One that a killed instance held is abandoned: it counts for nothing.
  DWORD waited = ::WaitForSingleObject(mutex, 0);
  if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
    mutex_ = reinterpret_cast<intptr_t>(mutex);
    set_last_error(kErrSuccess);
    return Claim::Ours;
  }
  ::CloseHandle(mutex);
  set_last_error(kErrSharingViolation);
  return Claim::HeldElsewhere;
}

// The system refuses a port that another program holds open with "access denied".
std::string access_denied_advice(const std::string&) {
  return "another program may hold it: close it and try again";
}

bool peer_is_this_user(intptr_t) {
  set_last_error(kErrNotSupported);
  return false;
}

bool Background::start(std::string& reason) {
  set_last_error(kErrNotSupported);
  reason = "not supported on this system";
  return false;
}
void Background::ready(const std::string&) {}
void Background::failed(const std::string&) {}
void Background::tell(char, const std::string&) {}

bool system_checks_available() { return false; }

DeviceNode inspect_device_node(const std::string& path) {
  DeviceNode node;
  node.path = path;
  return node;
}

std::string user_name() {
  wchar_t buffer[257];
  DWORD size = sizeof buffer / sizeof buffer[0];
  return ::GetUserNameW(buffer, &size) && size > 0 ? win32::narrow(std::wstring_view(buffer, size - 1)) : std::string();
}

std::vector<RunningProgram> running_programs(const std::vector<std::string>&) { return {}; }
std::vector<std::string> installed_udev_rules(const std::string&) { return {}; }
std::string system_udev_rules_dir() { return {}; }
std::string serial_driver(const std::string&) { return {}; }
std::optional<int> latency_timer(const std::string&) { return std::nullopt; }
std::optional<std::string> device_property(const std::string&, const std::string&) { return std::nullopt; }

bool folder_writable(const std::string& folder) {
  DWORD attributes = ::GetFileAttributesW(win32::wide(folder).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
         !(attributes & FILE_ATTRIBUTE_READONLY);
}

// Device arrival reaches only programs with a window (WM_DEVICECHANGE): a wait lasts its
// time and the caller looks again.
struct DeviceWatch::Monitor {};
DeviceWatch::DeviceWatch() = default;
DeviceWatch::~DeviceWatch() = default;
bool DeviceWatch::wait(uint32_t ms) {
  sleep_ms(ms);
  return false;
}

// The language of the user's interface ("de-DE"), which the string tables read as they
// read a POSIX locale name.
std::string user_language() {
  wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
  if (::LCIDToLocaleName(MAKELCID(::GetUserDefaultUILanguage(), SORT_DEFAULT), name, LOCALE_NAME_MAX_LENGTH, 0) <= 0)
    return {};
  return win32::narrow(name);
}

}  // namespace nv::platform

// Device set-up through the system's own means: device instances through SetupAPI
// (present or not), driver packages pre-installed with SetupCopyOEMInf, the
// administrator test, and the configuration manager's pending installations.
//
// What Wine (8) does differently, and what is done about it:
// - SetupDiSetClassInstallParams answers FALSE and sets no error: DIF_REMOVE then runs
//   without its parameters, whose default removes the device from every profile as the
//   global scope does (remove_device).
// - DIF_REMOVE leaves the device's entry in the Enum list of its service, which Windows'
//   Plug and Play manager keeps: the entry is taken out here when it is still there.
// - SetupCopyOEMInf keeps the INF's own name in the system's inf folder (Windows names
//   it oem<N>.inf), and it answers a missing catalogue with 2: the catalogue is looked
//   for here first, as Windows answers for an unsigned package.
// - cfgmgr32 has no CM_WaitNoPendingInstallEvents; setupapi's
//   CMP_WaitNoPendingInstallEvents, which is what is called, is there.
#include <windows.h>
#include <setupapi.h>
#include <cfgmgr32.h>

#include <algorithm>
#include <cwchar>

#include "norvale/platform/device_setup.h"
#include "norvale/platform/ini.h"
#include "norvale/platform/last_error.h"
#include "norvale/platform/registry.h"
#include "norvale/platform/system_root.h"
#include "norvale/platform/text_file.h"
#include "wide.h"

namespace nv::platform {
namespace {

uint32_t fail(uint32_t code) {
  set_last_error(code);
  return code;
}

uint32_t system_error() {
  DWORD code = ::GetLastError();
  return fail(code ? code : static_cast<uint32_t>(kErrGenFailure));
}

// A device information set of the local machine, destroyed when it goes.
class DeviceSet {
 public:
  explicit DeviceSet(HDEVINFO set) : set_(set) {}
  ~DeviceSet() {
    // Destroying the set must not lose why the call that used it failed.
    DWORD code = ::GetLastError();
    if (valid()) ::SetupDiDestroyDeviceInfoList(set_);
    ::SetLastError(code);
  }
  DeviceSet(const DeviceSet&) = delete;
  DeviceSet& operator=(const DeviceSet&) = delete;
  bool valid() const { return set_ != INVALID_HANDLE_VALUE; }
  HDEVINFO get() const { return set_; }

 private:
  HDEVINFO set_;
};

DeviceSet empty_set() { return DeviceSet(::SetupDiCreateDeviceInfoListExW(nullptr, nullptr, nullptr, nullptr)); }

// Opens the device of that instance id into `set`: 0 or the system's code.
uint32_t open_in(const DeviceSet& set, const std::string& instance_id, SP_DEVINFO_DATA& device) {
  if (!set.valid()) return system_error();
  device = SP_DEVINFO_DATA{};
  device.cbSize = sizeof device;
  if (!::SetupDiOpenDeviceInfoW(set.get(), win32::wide(instance_id).c_str(), nullptr, 0, &device)) {
    return system_error();
  }
  return kErrSuccess;
}

bool three_parts(const std::string& instance_id) {
  std::vector<std::string_view> parts;
  return split_reg_path(instance_id, parts) && parts.size() == 3;
}

// The service's Enum list ("0", "1", ... and "Count"), which names the devices it runs.
struct EnumList {
  std::string path;
  std::vector<std::string> ids;
};

EnumList enum_list_of(const std::string& service) {
  EnumList list{std::string(kServicesKey) + "\\" + service + "\\Enum", {}};
  std::shared_ptr<const RegKey> root;
  if (system_registry().snapshot_below(list.path, root) != kErrSuccess) return list;
  if (const RegKey* key = root->find(list.path)) {
    for (int i = 0;; ++i) {
      const RegValue* v = key->value(std::to_string(i));
      if (!v || v->type != kRegString) break;
      list.ids.push_back(v->text);
    }
  }
  return list;
}

uint32_t write_enum_list(const EnumList& list, size_t old_size) {
  Registry& registry = system_registry();
  for (size_t i = 0; i < list.ids.size(); ++i) {
    if (uint32_t rc = registry.set_value(list.path, std::to_string(i), RegValue::string(list.ids[i]))) return rc;
  }
  for (size_t i = list.ids.size(); i < old_size; ++i) registry.delete_value(list.path, std::to_string(i));
  return registry.set_value(list.path, "Count", RegValue::dword(static_cast<uint32_t>(list.ids.size())));
}

// The device's entry leaves the Enum lists of the services that still name it.
void forget_in_services(const std::string& instance_id) {
  std::shared_ptr<const RegKey> root;
  if (system_registry().snapshot_below(kServicesKey, root) != kErrSuccess) return;
  const RegKey* services = root->find(kServicesKey);
  if (!services) return;
  for (const RegKey* service : services->children()) {
    EnumList list = enum_list_of(service->name());
    size_t before = list.ids.size();
    std::erase_if(list.ids, [&](const std::string& id) { return reg_equal(id, instance_id); });
    if (list.ids.size() != before) write_enum_list(list, before);
  }
}

}  // namespace

uint32_t list_devices(std::vector<std::string>& instance_ids) {
  instance_ids.clear();
  DeviceSet set(::SetupDiGetClassDevsExW(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES, nullptr, nullptr, nullptr));
  if (!set.valid()) return system_error();
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  for (DWORD i = 0; ::SetupDiEnumDeviceInfo(set.get(), i, &device); ++i) {
    wchar_t id[MAX_DEVICE_ID_LEN + 1];
    if (::CM_Get_Device_IDW(device.DevInst, id, MAX_DEVICE_ID_LEN + 1, 0) != CR_SUCCESS) id[0] = L'\0';
    instance_ids.push_back(win32::narrow(id));
  }
  if (::GetLastError() != ERROR_NO_MORE_ITEMS) return system_error();
  set_last_error(kErrSuccess);
  return kErrSuccess;
}

uint32_t open_device(const std::string& instance_id) {
  SP_DEVINFO_DATA device;
  if (uint32_t rc = open_in(empty_set(), instance_id, device)) return rc;
  set_last_error(kErrSuccess);
  return kErrSuccess;
}

uint32_t add_device(const std::string& instance_id, const std::string& service, const std::string& device_class,
                    const std::string& port_name) {
  if (!three_parts(instance_id) || service.empty() || service.find('\\') != std::string::npos) {
    return fail(kErrInvalidParameter);
  }
  // The system's own instance of the device, of the class named (unknown when the system
  // has no such class), then the values that its driver's installation would write.
  GUID guid{0x4D36E97E, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
  DWORD found = 0;
  GUID named{};
  if (::SetupDiClassGuidsFromNameExW(win32::wide(device_class).c_str(), &named, 1, &found, nullptr, nullptr) &&
      found > 0) {
    guid = named;
  }
  DeviceSet set = empty_set();
  if (!set.valid()) return system_error();
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  const std::wstring id = win32::wide(instance_id);
  if (::SetupDiCreateDeviceInfoW(set.get(), id.c_str(), &guid, nullptr, nullptr, 0, &device)) {
    if (!::SetupDiCallClassInstaller(DIF_REGISTERDEVICE, set.get(), &device)) return system_error();
  } else if (::GetLastError() != ERROR_DEVINST_ALREADY_EXISTS) {
    return system_error();
  }
  Registry& registry = system_registry();
  const std::string key = std::string(kEnumKey) + "\\" + instance_id;
  uint32_t rc = registry.set_value(key, "Service", RegValue::string(service));
  if (!rc) rc = registry.set_value(key, "Class", RegValue::string(device_class));
  if (!rc && !port_name.empty()) {
    rc = registry.set_value(key + "\\Device Parameters", "PortName", RegValue::string(port_name));
  }
  if (rc) return fail(rc);
  EnumList list = enum_list_of(service);
  if (std::none_of(list.ids.begin(), list.ids.end(), [&](const std::string& x) { return reg_equal(x, instance_id); })) {
    list.ids.push_back(instance_id);
    if ((rc = write_enum_list(list, list.ids.size()))) return fail(rc);
  }
  set_last_error(kErrSuccess);
  return kErrSuccess;
}

uint32_t remove_device(const std::string& instance_id, bool& needs_restart) {
  needs_restart = false;
  DeviceSet set = empty_set();
  SP_DEVINFO_DATA device;
  if (uint32_t rc = open_in(set, instance_id, device)) return rc;
  SP_REMOVEDEVICE_PARAMS params{};
  params.ClassInstallHeader.cbSize = sizeof params.ClassInstallHeader;
  params.ClassInstallHeader.InstallFunction = DIF_REMOVE;
  params.Scope = DI_REMOVEDEVICE_GLOBAL;
  params.HwProfile = 0;
  ::SetLastError(ERROR_SUCCESS);
  if (!::SetupDiSetClassInstallParamsW(set.get(), &device, &params.ClassInstallHeader, sizeof params) &&
      ::GetLastError() != ERROR_SUCCESS) {
    return system_error();  // a refusal; a failure without a code is Wine's (above)
  }
  if (!::SetupDiCallClassInstaller(DIF_REMOVE, set.get(), &device)) return system_error();
  SP_DEVINSTALL_PARAMS_W install{};
  install.cbSize = sizeof install;
  if (::SetupDiGetDeviceInstallParamsW(set.get(), &device, &install)) {
    needs_restart = (install.Flags & (DI_NEEDRESTART | DI_NEEDREBOOT)) != 0;
  }
  forget_in_services(instance_id);
  set_last_error(kErrSuccess);
  return kErrSuccess;
}

std::vector<InstalledInf> installed_infs() {
  std::vector<InstalledInf> out;
  auto windows = windows_directory();
  if (!windows) return out;
  const std::string folder = *windows + "\\inf";
  WIN32_FIND_DATAW entry;
  HANDLE search = ::FindFirstFileW(win32::wide(folder + "\\oem*.inf").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return out;
  do {
    std::string name = win32::narrow(entry.cFileName);
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    if (auto number = oem_inf_number(name)) out.push_back({*number, folder + "\\" + name});
  } while (::FindNextFileW(search, &entry));
  ::FindClose(search);
  std::sort(out.begin(), out.end(), [](const InstalledInf& a, const InstalledInf& b) { return a.number < b.number; });
  return out;
}

uint32_t copy_oem_inf(const std::string& path, std::string* installed_path) {
  // SetupAPI takes only the backslash between the parts of the path (Wine's also: the
  // INF's name is what follows the last one).
  std::string inf_path = path;
  std::replace(inf_path.begin(), inf_path.end(), '/', '\\');
  std::string bytes;
  if (!read_whole_file(inf_path, bytes)) return last_error();
  IniFile inf;
  inf.parse(bytes);
  const std::string catalog = inf.get_string("Version", "CatalogFile", "", 260);
  const std::string folder = inf_path.substr(0, inf_path.rfind('\\') + 1);
  DWORD attributes = ::GetFileAttributesW(win32::wide(folder + catalog).c_str());
  if (catalog.empty() || catalog.find_first_of("\\/") != std::string::npos || attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return fail(kErrNoCatalogForOemInf);
  }
  wchar_t destination[MAX_PATH + 1] = {};
  if (!::SetupCopyOEMInfW(win32::wide(inf_path).c_str(), nullptr, SPOST_PATH, 0, destination, MAX_PATH + 1, nullptr,
                          nullptr)) {
    return system_error();
  }
  if (installed_path) *installed_path = win32::narrow(destination);
  set_last_error(kErrSuccess);
  return kErrSuccess;
}

bool user_is_administrator() {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID administrators = nullptr;
  if (!::AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                  &administrators)) {
    return false;
  }
  BOOL member = FALSE;
  if (!::CheckTokenMembership(nullptr, administrators, &member)) member = FALSE;
  ::FreeSid(administrators);
  return member != FALSE;
}

bool drivers_changeable() { return true; }

bool hardware_install_pending() {
  using Wait = DWORD(WINAPI*)(DWORD);
  HMODULE setupapi = ::GetModuleHandleW(L"setupapi.dll");
  if (!setupapi) setupapi = ::LoadLibraryW(L"setupapi.dll");
  auto wait = setupapi ? reinterpret_cast<Wait>(reinterpret_cast<void (*)()>(
                             ::GetProcAddress(setupapi, "CMP_WaitNoPendingInstallEvents")))
                       : nullptr;
  if (wait) {
    DWORD answer = wait(0);
    if (answer == WAIT_OBJECT_0) return false;
    if (answer == WAIT_TIMEOUT) return true;
  }
  // The system's new-hardware windows, while they are open.
  return ::FindWindowW(nullptr, L"New Hardware Found") || ::FindWindowW(nullptr, L"Add New Hardware Wizard");
}

}  // namespace nv::platform

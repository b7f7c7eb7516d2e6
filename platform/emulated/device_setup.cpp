// Device set-up over the registry's device instances (emulated system), or the read-only
// live view.
#include "norvale/platform/device_setup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <set>

#include "norvale/platform/ini.h"
#include "norvale/platform/last_error.h"
#include "norvale/platform/registry.h"
#include "norvale/platform/system_root.h"
#include "norvale/platform/text_file.h"

namespace nv::platform {
namespace {

// Records the code as the last error and returns it, so callers can return fail(x) in one step.
uint32_t fail(uint32_t code) {
  set_last_error(code);
  return code;
}

std::string setting(const char* key, const char* fallback) {
  auto root = emulated_system_root();
  if (!root) return fallback;
  return ini_get_string(*root + "/system.ini", "System", key, fallback, 64);
}

// A new file (never one that exists); 0 or the errno.
int write_new_file(const std::string& path, const std::string& bytes) {
  // O_EXCL fails with EEXIST when the name exists and O_NOFOLLOW refuses a symlink, so
  // copy_oem_inf can claim a free name in one step.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return errno;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write is reported as ENOSPC; on any failure the partial file is removed so no
    // truncated file remains.
    if (n <= 0) {
      int err = n < 0 ? errno : ENOSPC;
      ::close(fd);
      ::unlink(path.c_str());
      return err;
    }
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  return 0;
}

// The instance key of a device id, found without regard to case: "<Enum>\E\D\I".
const RegKey* find_instance(const RegKey& root, const std::string& instance_id) {
  const RegKey* key = root.find(std::string(kEnumKey) + "\\" + instance_id);
  std::vector<std::string_view> parts;
  // The id must also split into exactly three parts, which remove_device relies on when it indexes
  // parts[0] to parts[2].
  if (!key || !split_reg_path(instance_id, parts) || parts.size() != 3) return nullptr;
  return key;
}

}  // namespace

uint32_t list_devices(std::vector<std::string>& instance_ids) {
  instance_ids.clear();
  std::shared_ptr<const RegKey> root;
  if (uint32_t rc = system_registry().snapshot(root)) return fail(rc);
  const RegKey* en = root->find(kEnumKey);
  if (!en) return kErrSuccess;
  for (const RegKey* enumerator : en->children()) {
    for (const RegKey* device : enumerator->children()) {
      for (const RegKey* instance : device->children()) {
        // Each id joins the three levels below the Enum key, e.g. ROOT, PORTS and 0000 give
        // "ROOT\PORTS\0000".
        instance_ids.push_back(enumerator->name() + "\\" + device->name() + "\\" + instance->name());
      }
    }
  }
  return kErrSuccess;
}

uint32_t open_device(const std::string& instance_id) {
  std::shared_ptr<const RegKey> root;
  if (uint32_t rc = system_registry().snapshot(root)) return fail(rc);
  // Only checks that the instance key exists; nothing is opened or held.
  return find_instance(*root, instance_id) ? kErrSuccess : fail(kErrNoSuchDevinst);
}

uint32_t add_device(const std::string& instance_id, const std::string& service, const std::string& device_class,
                    const std::string& port_name) {
  if (!emulated_system_root()) return fail(kErrNotSupported);
  std::vector<std::string_view> parts;
  // Refuses ids not of exactly three parts and service names that would nest as a path.
  if (!split_reg_path(instance_id, parts) || parts.size() != 3 || service.empty() || service.find('\\') != std::string::npos) {
    return fail(kErrInvalidParameter);
  }
  // All changes go through one modify callback, whose return code becomes the result.
  uint32_t rc = system_registry().modify([&](RegKey& root) -> uint32_t {
    RegKey* key = &root;
    const std::string full = std::string(kEnumKey) + "\\" + instance_id;
    std::vector<std::string_view> path;
    split_reg_path(full, path);
    // Creates any missing key along Enum, enumerator, device and instance.
    for (auto part : path) key = &key->make_child(part);
    key->set_access(RegAccess::SystemOnly);
    key->set_value("Service", RegValue::string(service));
    key->set_value("Class", RegValue::string(device_class));
    if (!port_name.empty()) key->make_child("Device Parameters").set_value("PortName", RegValue::string(port_name));
    RegKey& list = root.make_child("HKEY_LOCAL_MACHINE").make_child("SYSTEM").make_child("CurrentControlSet")
                       .make_child("Services").make_child(service).make_child("Enum");
    // Scans "0", "1", ... up to the first gap; an id already listed (by reg_equal) is not added
    // again, else it takes the gap and Count becomes gap plus one. With 0 and 1 present it becomes
    // "2" and Count 3.
    uint32_t n = 0;
    for (;; ++n) {
      const RegValue* v = list.value(std::to_string(n));
      if (!v) break;
      if (v->type == kRegString && reg_equal(v->text, instance_id)) return kErrSuccess;
    }
    list.set_value(std::to_string(n), RegValue::string(instance_id));
    list.set_value("Count", RegValue::dword(n + 1));
    return kErrSuccess;
  });
  return rc == kErrSuccess ? rc : fail(rc);
}

uint32_t remove_device(const std::string& instance_id, bool& needs_restart) {
  needs_restart = false;
  if (!emulated_system_root()) return fail(kErrNotSupported);
  uint32_t rc = system_registry().modify([&](RegKey& root) -> uint32_t {
    // RemoveRefused denies removal before anything is changed; both flags are numeric values on
    // the instance key.
    const RegKey* instance = find_instance(root, instance_id);
    if (!instance) return kErrNoSuchDevinst;
    auto flag = [&](const char* name) {
      const RegValue* v = instance->value(name);
      return v && v->type == kRegNumber && v->number != 0;
    };
    if (flag("RemoveRefused")) return kErrAccessDenied;
    needs_restart = flag("RemoveNeedsRestart");
    // The service that ran the device forgets it: its Enum list closes up.
    if (RegKey* services = root.find(kServicesKey)) {
      // Every service's Enum list is checked, not only the one named in the instance's Service
      // value.
      for (const RegKey* service : services->children()) {
        RegKey* list = root.find(std::string(kServicesKey) + "\\" + service->name() + "\\Enum");
        if (!list) continue;
        std::vector<RegValue> kept;
        bool dropped = false;
        for (int i = 0;; ++i) {
          const RegValue* v = list->value(std::to_string(i));
          if (!v) break;
          if (v->type == kRegString && reg_equal(v->text, instance_id)) {
            dropped = true;
          } else {
            kept.push_back(*v);
          }
        }
        if (!dropped) continue;
        // Removes one more number than is kept so the old last slot goes, then renumbers from 0:
        // 0=A, 1=B, 2=C dropping B removes 0 to 2 and writes 0=A, 1=C, Count 2.
        for (size_t i = 0; i <= kept.size(); ++i) list->remove_value(std::to_string(i));
        for (size_t i = 0; i < kept.size(); ++i) list->set_value(std::to_string(i), kept[i]);
        list->set_value("Count", RegValue::dword(static_cast<uint32_t>(kept.size())));
      }
    }
    std::vector<std::string_view> parts;
    split_reg_path(instance_id, parts);
    // find_instance has checked three parts, so the indexing is in range and the device key, the
    // instance's parent, exists.
    RegKey* device = root.find(std::string(kEnumKey) + "\\" + std::string(parts[0]) + "\\" + std::string(parts[1]));
    device->remove_child(parts[2]);
    return kErrSuccess;
  });
  // The callback may have set the flag before modify itself failed, so every failure clears it.
  if (rc != kErrSuccess) needs_restart = false;
  return rc == kErrSuccess ? rc : fail(rc);
}

std::vector<InstalledInf> installed_infs() {
  std::vector<InstalledInf> out;
  auto windows = windows_directory();
  if (!windows) return out;
  std::string folder = *windows + "/inf";
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return out;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    // Only names oem_inf_number accepts are kept; sorting by number removes readdir's arbitrary
    // order.
    if (auto number = oem_inf_number(name)) out.push_back({*number, folder + "/" + name});
  }
  ::closedir(dir);
  std::sort(out.begin(), out.end(), [](const InstalledInf& a, const InstalledInf& b) { return a.number < b.number; });
  return out;
}

uint32_t copy_oem_inf(const std::string& inf_path, std::string* installed_path) {
  auto windows = windows_directory();
  if (!windows) return fail(kErrNotSupported);
  // Needs an administrator, and the INF's CatalogFile must name a plain file (no '/') that exists
  // beside the INF.
  if (!user_is_administrator()) return fail(kErrAccessDenied);
  std::string bytes;
  if (!read_whole_file(inf_path, bytes)) return last_error();
  IniFile inf;
  inf.parse(bytes);
  std::string catalog = inf.get_string("Version", "CatalogFile", "", 260);
  // folder keeps its trailing slash; with no '/' in inf_path, rfind gives npos, npos + 1 is 0 and
  // folder is empty, so the catalog is looked for in the current directory.
  std::string folder = inf_path.substr(0, inf_path.rfind('/') + 1);
  struct stat st {};
  if (catalog.empty() || catalog.find('/') != std::string::npos || ::stat((folder + catalog).c_str(), &st) != 0) {
    return fail(kErrNoCatalogForOemInf);
  }
  std::string inf_dir = *windows + "/inf";
  ::mkdir(windows->c_str(), 0755);
  // Errors creating the Windows directory are ignored; failing to create inf is fatal unless it
  // already exists.
  if (::mkdir(inf_dir.c_str(), 0755) != 0 && errno != EEXIST) return set_last_error_from_errno(errno);
  // An identical INF is already installed: the system keeps it.
  std::set<int> taken;
  for (const InstalledInf& inf_file : installed_infs()) {
    taken.insert(inf_file.number);
    std::string other;
    // Identical means byte-for-byte equal content; the existing path is reported as the installed
    // one.
    if (read_whole_file(inf_file.path, other) && other == bytes) {
      if (installed_path) *installed_path = inf_file.path;
      return kErrSuccess;
    }
  }
  // Takes the lowest number not listed: with oem0 and oem2 present it writes oem1.inf. A name that
  // appears meanwhile fails with EEXIST and the next number is tried.
  for (int n = 0;; ++n) {
    if (taken.count(n)) continue;
    std::string base = inf_dir + "/oem" + std::to_string(n);
    if (int err = write_new_file(base + ".inf", bytes)) {
      if (err == EEXIST) continue;  // taken meanwhile by another installer
      return set_last_error_from_errno(err);
    }
    // The companion the system keeps beside each installed INF.
    std::string pnf = "PNF\nsource=" + inf_path + "\n";
    ::unlink((base + ".pnf").c_str());  // a stale one left without its INF
    // If the companion cannot be written, the new INF is removed so none stays without it.
    if (int err = write_new_file(base + ".pnf", pnf)) {
      ::unlink((base + ".inf").c_str());
      return set_last_error_from_errno(err);
    }
    if (installed_path) *installed_path = base + ".inf";
    return kErrSuccess;
  }
}

bool user_is_administrator() {
  // Without an emulated root an administrator has effective uid 0; with one, system.ini's
  // Administrator setting decides, defaulting to yes.
  if (!emulated_system_root()) return ::geteuid() == 0;
  return setting("Administrator", "1") != "0";
}

bool drivers_changeable() { return emulated_system_root().has_value(); }

bool hardware_install_pending() {
  if (!emulated_system_root()) return false;
  // Pending only on an emulated system whose HardwareInstallPending is anything but "0".
  return setting("HardwareInstallPending", "0") != "0";
}

}  // namespace nv::platform

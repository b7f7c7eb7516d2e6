// Driver installation: the file tables, writing resources out, pre-installing INFs, and
// recognising an installed package by its INF.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <string_view>

#include "norvale/platform/device_setup.h"
#include "norvale/platform/files.h"
#include "norvale/platform/ini.h"
#include "norvale/platform/last_error.h"
#include "norvale/platform/own_folder.h"
#include "norvale/platform/registry.h"
#include "norvale/platform/resources.h"
#include "norvale/platform/system_root.h"
#include "norvale/usb/driver_ops.h"
#include "norvale/usb/usb_context.h"

namespace nv::usb {

namespace {

// Formats kVendorId as at least four uppercase hex digits with leading zeros, e.g. 0x403 gives
// "0403". It is used in the VID_ part of every hardware id the INF criteria compare.
std::string vid_hex() {
  char text[8];
  std::snprintf(text, sizeof text, "%.4X", kVendorId);
  return text;
}

// The product is 16 bits, so the text is always exactly four uppercase digits, e.g. 0x0007 gives
// "0007".
std::string pid_hex(uint16_t product) {
  char text[8];
  std::snprintf(text, sizeof text, "%.4X", product);
  return text;
}

// Pre-installs one INF of a folder: 0, NV_USB_FAILED, NV_USB_INF_NOT_VALID or
// NV_USB_ACCESS_DENIED.
int preinstall(const std::string& folder, const char* file) {
  NV_USB_LOG("Pre-installing driver %s.\n", file);
  std::string path = folder + "/" + file;
  // The platform call's code alone decides the result: kErrSuccess is success, and anything else
  // is logged twice and then mapped below.
  uint32_t rc = nv::platform::copy_oem_inf(path);
  if (rc == kErrSuccess) {
    NV_USB_LOG("Pre-installation completed successfully.\n");
    return 0;
  }
  NV_USB_LOG("SetupApiSimple::SetupCopyOEMInf: failed with error %d (0X%X).\n", static_cast<int>(rc), rc);
  NV_USB_LOG("Error while pre-installing %s, rc = %s\n", file, error_text(rc).c_str());
  // Access denied is reported on its own. A missing file and either catalog error mean this INF
  // package itself is unusable, giving NV_USB_INF_NOT_VALID. Every other code becomes
  // NV_USB_FAILED.
  switch (rc) {
    case kErrAccessDenied: return NV_USB_ACCESS_DENIED;
    case nv::platform::kErrNotFound:
    case nv::platform::kErrNoCatalogForOemInf:
    case nv::platform::kErrNoAuthenticodeCatalog:
      return NV_USB_INF_NOT_VALID;
    default: return NV_USB_FAILED;
  }
}

}  // namespace

// The keyed lookup yields one value. When that value differs, every line of the section is
// compared by hand with blanks trimmed, so a later line with the same key, or different spacing
// around '=', can still match. An absent or empty value returns false at once, without the scan.
// Both comparisons are case-sensitive.
bool inf_meets(const nv::platform::IniFile& inf, const InfCriterion& c) {
  // Bounds both the single value read and each section read, in characters.
  constexpr size_t kCapacity = 1024;
  std::string value = inf.get_string(c.section, c.key, "", kCapacity);
  if (value.empty()) return false;
  if (value == c.value) return true;
  // Strips only spaces and tabs, from both ends, without copying the line.
  auto trim = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
  };
  for (const std::string& line : inf.get_section(c.section, kCapacity)) {
    // A line is split at its first '=', so the value may itself contain '='. Lines without '='
    // cannot hold a key and are skipped.
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    if (trim(std::string_view(line).substr(0, eq)) == c.key && trim(std::string_view(line).substr(eq + 1)) == c.value) {
      return true;
    }
  }
  return false;
}

// Each row is a resource id, a resource type, a file name and whether the file is pre-installed.
// Only the INF row is pre-installed, and its catalog is written beside it. The table is built
// once, on first use.
const std::vector<DriverFile>& cdc_files() {
  static const std::vector<DriverFile> table = {
      {127, "WINMIDGE2", "NorvaleCDC.inf", true},
      {128, "WINMIDGE2", "NorvaleCDC.cat", false},
  };
  return table;
}

// The two INFs are pre-installed, in this order. Every other file goes under an i386 or amd64
// name. The same resource id appears in both groups (124, for instance) and only the type tells
// them apart, so the type must stay paired with the right folder.
const std::vector<DriverFile>& ftdi_files() {
  static const std::vector<DriverFile> table = {
      {105, "FTDI2", "FTDIBUS.INF", true},
      {107, "FTDI2", "FTDIPORT.INF", true},
      {121, "FTDI2", "FTDIBUS.CAT", false},
      {122, "FTDI2", "FTDIPORT.CAT", false},
      {124, "FTDI2_I386", "i386/ftbusui.dll", false},
      {104, "FTDI2_I386", "i386/ftcserco.dll", false},
      {125, "FTDI2_I386", "i386/ftd2xx.dll", false},
      {110, "FTDI2_I386", "i386/ftlang.dll", false},
      {112, "FTDI2_I386", "i386/ftserui2.dll", false},
      {126, "FTDI2_I386", "i386/ftd2xx.lib", false},
      {106, "FTDI2_I386", "i386/ftdibus.sys", false},
      {111, "FTDI2_I386", "i386/ftser2k.sys", false},
      {124, "FTDI2_AMD64", "amd64/ftbusui.dll", false},
      {104, "FTDI2_AMD64", "amd64/ftcserco.dll", false},
      {125, "FTDI2_AMD64", "amd64/ftd2xx64.dll", false},
      {110, "FTDI2_AMD64", "amd64/ftlang.dll", false},
      {112, "FTDI2_AMD64", "amd64/ftserui2.dll", false},
      {126, "FTDI2_AMD64", "amd64/ftd2xx.lib", false},
      {106, "FTDI2_AMD64", "amd64/ftdibus.sys", false},
      {111, "FTDI2_AMD64", "amd64/ftser2k.sys", false},
  };
  return table;
}

// Only the file names are read here; clean_driver_folder uses nothing else. The names contain no
// '/', so cleaning them never removes a subfolder.
const std::vector<DriverFile>& gl24_removal_files() {
  // The files of an older driver folder; never written, only cleaned up.
  static const std::vector<DriverFile> table = {
      {0, "", "FTDIBUS.INF", false},  {0, "", "FTDIPORT.INF", false}, {0, "", "FTDIPORT.CAT", false},
      {0, "", "FTCSERCO.DLL", false}, {0, "", "ftdibus.sys", false},  {0, "", "ftdibus.cat", false},
      {0, "", "FTDIUN2K.INI", false}, {0, "", "FTDIUNIN.exe", false}, {0, "", "NV24UN2K.TXT", false},
      {0, "", "FTLang.dll", false},   {0, "", "ftser2k.sys", false},  {0, "", "ftserui2.dll", false},
  };
  return table;
}

// Both criteria must match the same INF, because find_oem_file requires all of them. The DriverVer
// date and version must be equal, so any other release counts as not installed. For product 0x0005
// the second key is "%USB\VID_<vid>&PID_0005.DeviceDesc%".
InfCriteria ftdi_bus_criteria(uint16_t product) {
  std::string id = "VID_" + vid_hex() + "&PID_" + pid_hex(product);
  return {{"Version", "DriverVer", "03/18/2011,2.08.14"},
          {"FtdiHw", "%USB\\" + id + ".DeviceDesc%", "FtdiBus.NT,USB\\" + id}};
}

// Same as the bus criteria, but the value names the port under the FTDIBUS\COMPORT& enumerator
// instead of USB\.
InfCriteria ftdi_port_criteria(uint16_t product) {
  std::string id = "VID_" + vid_hex() + "&PID_" + pid_hex(product);
  return {{"Version", "DriverVer", "03/18/2011,2.08.14"},
          {"FtdiHw", "%" + id + ".DeviceDesc%", "FtdiPort.NT,FTDIBUS\\COMPORT&" + id}};
}

// The DeviceList value uses mixed-case "Vid_"/"Pid_", and inf_meets compares case-sensitively, so
// this text must match the INF character for character.
InfCriteria CdcFamily::criteria() const {
  return {{"Version", "ClassGUID", "{4D36E978-E325-11CE-BFC1-08002BE10318}"},
          {"DeviceList", "%DESCRIPTION%", "NVUSB, USB\\Vid_" + vid_hex() + "&Pid_" + pid_hex(product_)}};
}

// Returns the path of the first installed INF that loads and meets every criterion, or an empty
// string for no match or any failure. An empty criteria list matches the first INF that loads. A
// path that does not fit capacity together with its terminator gives an empty string rather than a
// truncated path; for example, capacity 260 rejects a 260-character path.
std::string find_oem_file(const InfCriteria& criteria, size_t capacity) {
  auto windows = nv::platform::windows_directory();
  // Only the directory's availability and length are checked; its text is not used for the search.
  if (!windows || windows->size() >= kMaxFolder) {
    NV_USB_LOG("GetWindowsDirectory returned %d, %d.\n", windows ? static_cast<int>(windows->size()) : 0,
               windows ? 0 : static_cast<int>(kErrFileNotFound));
    return {};
  }
  for (const auto& installed : nv::platform::installed_infs()) {
    const std::string& path = installed.path;
    nv::platform::IniFile inf;
    // An INF that fails to load is skipped, not treated as an error.
    if (!inf.load(path)) continue;
    if (!std::all_of(criteria.begin(), criteria.end(), [&](const InfCriterion& c) { return inf_meets(inf, c); })) continue;
    if (path.size() + 1 > capacity) {
      NV_USB_LOG("FindOEMFile: buffer too small %ul.\n", static_cast<unsigned>(capacity));
      return {};
    }
    return path;
  }
  return {};
}

namespace {

// Logs how writing one driver file went, as the installer logs it: 0 or NV_USB_FAILED.
int logged(const nv::platform::FileWrite& write) {
  using nv::platform::FileWrite;
  switch (write.outcome) {
    // A file that already exists counts as written, so a repeated install does not fail on files
    // left from before.
    case FileWrite::kWritten: return 0;
    case FileWrite::kAlreadyThere: NV_USB_LOG(" File already exists.\n"); return 0;
    case FileWrite::kNoFolder:
      NV_USB_LOG("CreateDirectory returned error %s for %s\n", error_text(write.error).c_str(), write.folder.c_str());
      return NV_USB_FAILED;
    case FileWrite::kNotOpened:
    case FileWrite::kHeld: NV_USB_LOG(" CreateFile returned error %s\n", error_text(write.error).c_str()); return NV_USB_FAILED;
    case FileWrite::kNotWritten: NV_USB_LOG(" WriteFile returned error %s\n", error_text(write.error).c_str()); return NV_USB_FAILED;
  }
  // Reached only for an outcome outside those listed above, which is treated as a failure.
  return NV_USB_FAILED;
}

// Writes one resource of this library to `path` through `write`: 0 or NV_USB_FAILED.
int copy_resource(uint32_t resource, const char* type, const std::string& path,
                  const std::function<nv::platform::FileWrite(std::string_view)>& write) {
  NV_USB_LOG("CopyResourceToFile: %d, %s\n", static_cast<int>(resource), path.c_str());
  // The resource is looked up by type and id. When it is absent, the platform's last error
  // explains why.
  const nv::platform::Resource* res = nv::platform::find_resource(type, resource);
  if (!res) {
    NV_USB_LOG(" FindResource returned error %s\n", error_text(nv::platform::last_error()).c_str());
    return NV_USB_FAILED;
  }
  // The resource bytes go to the caller's writer as a view. That writer decides where and how they
  // land: a plain path, or a file inside an owned folder.
  return logged(write(std::string_view(reinterpret_cast<const char*>(res->data), res->size)));
}

}  // namespace

int copy_resource_to_file(uint32_t resource, const char* type, const std::string& path) {
  // Writes through write_unshared_file at the given path; the path is also what gets logged.
  return copy_resource(resource, type, path,
                       [&](std::string_view bytes) { return nv::platform::write_unshared_file(path, bytes); });
}

// Stops at the first row that fails and returns NV_USB_FAILED. Files already written stay in
// place.
int copy_table(const std::vector<DriverFile>& table, const std::string& folder) {
  for (const DriverFile& row : table) {
    if (copy_resource_to_file(row.resource, row.type, folder + "/" + row.file) != 0) return NV_USB_FAILED;
  }
  return 0;
}

// For each id, instances whose Class value is missing or equal to "Unknown" are deleted. left
// counts the instances still standing. When every instance was deleted, the id key goes too.
// Example: 3 instances with 2 unknown, both deleted, leaves left at 1 and the key stays. A Class
// read that fails for another reason leaves the instance counted.
void check_for_other_device(const std::string& base, const DeviceIdList& ids) {
  for (const DeviceId& id : ids) {
    std::vector<std::string> instances;
    uint32_t rc = enum_registry_keys(base, id.key_name, instances);
    // A missing id key is the ordinary case and is not logged.
    if (rc == kErrFileNotFound) continue;
    if (rc != kErrSuccess) {
      NV_USB_LOG("CheckForOtherDevice: RegOpenKeyEx failed for key %s, rc = 0x%lX\n", id.key_name.c_str(),
                 static_cast<unsigned long>(rc));
      continue;
    }
    size_t left = instances.size();
    for (const std::string& instance : instances) {
      std::string cls;
      uint32_t read = get_registry_string(base, id.key_name, instance, "Class", cls);
      bool unknown = read == kErrFileNotFound || (read == kErrSuccess && nv::platform::reg_equal(cls, "Unknown"));
      if (!unknown) continue;
      if (delete_registry_key(base + "\\" + id.key_name + "\\" + instance) == kErrSuccess) --left;
    }
    if (left == 0) delete_registry_key(base + "\\" + id.key_name);
  }
}

// First clears unknown-class entries for the armband and wireless ids. It then either uses files
// already under driver_source_dir or writes the table into the temporary driver folder, and
// pre-installs the INF rows. It returns 0 or the first failure's code.
int install_2k(DriverFamily& family, const std::vector<DriverFile>& table) {
  NV_USB_LOG("Install2k: Installing drivers\n");
  check_for_other_device(kEnumUsbPath, family.armband_ids());
  check_for_other_device(kEnumUsbPath, family.wireless_ids());
  std::string folder;
  // A configured source folder is taken as holding the files already, so nothing is written there.
  if (!driver_source_dir().empty()) {
    folder = driver_source_dir() + "/" + family.source_subfolder();
  } else {
    folder = driver_dir();
    if (folder.size() >= kMaxFolder) return NV_USB_FAILED;
    // The temporary folder may be shared: a driver folder that someone else made (or a
    // link planted in its place) would take our files elsewhere. The files go through the
    // open folder, so nothing planted under a name later leads anywhere else.
    nv::platform::OwnFolder own;
    // A nonzero code is the failure; zero means the folder was created and opened.
    if (uint32_t rc = own.create(folder)) {
      NV_USB_LOG("CreateDirectory returned error %s for %s\n", error_text(rc).c_str(), folder.c_str());
      return NV_USB_FAILED;
    }
    for (const DriverFile& row : table) {
      auto write = [&](std::string_view bytes) { return own.write_file(row.file, bytes); };
      // The path is built only for logging; the bytes go through own.write_file under the bare
      // name. The first failing file ends the install.
      if (int rc = copy_resource(row.resource, row.type, folder + "/" + row.file, write)) return rc;
    }
  }
  // Pre-install follows table order, so for FTDI the bus INF is handled before the port INF. The
  // first failure's code is returned.
  for (const DriverFile& row : table) {
    if (!row.preinstall) continue;
    if (int rc = preinstall(folder, row.file)) return rc;
  }
  return 0;
}

// Only logs; the caller's name prefixes the message.
void log_live_refusal(const char* function) {
  NV_USB_LOG("%s: drivers are not changed on Linux; the kernel's cdc_acm and ftdi_sio drivers serve the "
             "armband. Install the udev rules file (see the README) to give users access to its ports.\n",
             function);
}

// ---------------------------------------------------------------------------------------
// The families' installation and "current" answers

int CdcFamily::copy_files(const std::string& folder) { return copy_table(cdc_files(), folder + "/" + source_subfolder()); }
int CdcFamily::install() { return install_2k(*this, cdc_files()); }
// Returns 1 when some installed INF meets criteria(), otherwise 0.
int CdcFamily::is_current() { return find_oem_file(criteria()).empty() ? 0 : 1; }

// The Midge install runs only after the CDC install returns 0. Otherwise the CDC code is returned
// unchanged.
int DriverVX31::install() {
  if (int rc = CdcFamily::install()) return rc;
  return midge_.install();
}

// Returns 1 only when both the CDC INF and both Midge INFs are found.
int DriverVX31::is_current() { return CdcFamily::is_current() && midge_.is_current() ? 1 : 0; }

int DriverMidge::copy_files(const std::string& folder) {
  return copy_table(ftdi_files(), folder + "/" + source_subfolder());
}
int DriverMidge::install() { return install_2k(*this, ftdi_files()); }
// Both the bus INF and the port INF for product 0x0007 must be installed.
int DriverMidge::is_current() {
  return !find_oem_file(ftdi_bus_criteria(0x0007)).empty() && !find_oem_file(ftdi_port_criteria(0x0007)).empty() ? 1
                                                                                                                 : 0;
}

// Returns 1 when both INFs for product 0x0005 are found. Otherwise the answer is Midge's, so this
// also returns 1 when only Midge's INFs are installed.
int DriverGL24::is_current() {
  if (!find_oem_file(ftdi_bus_criteria(0x0005)).empty() && !find_oem_file(ftdi_port_criteria(0x0005)).empty()) {
    return 1;
  }
  return midge_.is_current();
}

}  // namespace nv::usb

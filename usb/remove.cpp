// Driver removal and broken ("zombie") device entries.
#include <cctype>
#include <cstdio>

#include "norvale/platform/device_setup.h"
#include "norvale/platform/files.h"
#include "norvale/platform/last_error.h"
#include "norvale/platform/own_folder.h"
#include "norvale/platform/registry.h"
#include "norvale/usb/driver_ops.h"
#include "norvale/usb/usb_context.h"

namespace nv::usb {

namespace {

// '*' matches any run of characters; case is ignored.
bool glob_match(std::string_view pattern, std::string_view text) {
  // Backtracking match. star remembers where the last '*' was in the pattern and mark where its
  // run began in the text. On a mismatch, the '*' absorbs one more character. Example "A*C"
  // against "ABBC": A matches, '*' marks t=1, 'B' fails twice as mark moves to 2 then 3, and 'C'
  // matches, so the result is true.
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() &&
               std::tolower(static_cast<unsigned char>(pattern[p])) == std::tolower(static_cast<unsigned char>(text[t]))) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::string usb_pattern(const DeviceId& id) {
  char text[64];
  // The leading '@' is dropped by enumerate_devices before matching. The lowercase hex still
  // matches uppercase ids because glob_match ignores case.
  std::snprintf(text, sizeof text, "@USB\\VID_%.4x&PID_%.4x\\*", id.vendor, id.product);
  return text;
}

// Deletion failures inside a zombie removal: the phase fails with this error.
uint32_t g_phase_error = 0;

// A phase's deletion; remembers the failure.
bool delete_for_phase(const std::string& path) {
  // Only a failure is recorded, so a later success does not clear an earlier phase error.
  uint32_t rc = delete_registry_key(path);
  if (rc != kErrSuccess) g_phase_error = rc;
  return rc == kErrSuccess;
}

// True only when the value exists and reads as a number; a missing value or one of another type
// gives false.
bool dword_value(const std::string& path, const char* name, uint32_t& value) {
  return get_registry_number(path, name, value) == kErrSuccess;
}

// The instances of an id (or FTDIBUS key) that carry a mark.
std::vector<std::string> marked_instances(const std::string& base, const std::string& key,
                                          bool (*marked)(const std::string& instance_path), bool& listed,
                                          size_t* total = nullptr) {
  std::vector<std::string> instances, out;
  // listed is false when the key cannot be enumerated, including when it is missing. total counts
  // all instances, marked or not.
  listed = enum_registry_keys(base, key, instances) == kErrSuccess;
  if (total) *total = instances.size();
  for (const std::string& instance : instances) {
    if (marked(base + "\\" + key + "\\" + instance)) out.push_back(instance);
  }
  return out;
}

bool cdc_mark(const std::string& path) {
  uint32_t caps = 0;
  // Marked when Capabilities exists and its top bit is clear. For example, 0x84 is marked and
  // 0x80000084 is not.
  return dword_value(path, "Capabilities", caps) && static_cast<int32_t>(caps) >= 0;
}

bool ftdi_mark(const std::string& path) {
  uint32_t flags = 0;
  // Marked when bit 0x40 of ConfigFlags is set. For example, 0x41 is marked and 0x01 is not.
  return dword_value(path, "ConfigFlags", flags) && (flags & 0x40) != 0;
}

// Mutual removal of the two FTDI families ends after one round each way: the removal in
// this round no longer asks after its partner.
constexpr int kLastFtdiRound = 3;

}  // namespace

int enumerate_devices(const std::vector<std::string>& patterns, const std::function<int(const std::string&)>& step) {
  std::vector<std::string> devices;
  // Code 2 reports a failed device listing, the same code remove_callback uses for failure.
  if (nv::platform::list_devices(devices) != kErrSuccess) return 2;
  // Each pattern without its '@' is handed to open_device before matching; the results are not
  // checked.
  for (const std::string& pattern : patterns) nv::platform::open_device(pattern.substr(1));
  for (const std::string& device : devices) {
    // Ids over 200 characters become empty. None of the patterns built here can match empty text,
    // since none is all stars.
    std::string id = device.size() <= 200 ? device : std::string();
    bool match = false;
    for (const std::string& pattern : patterns) {
      if (glob_match(std::string_view(pattern).substr(1), id)) match = true;
    }
    if (!match) continue;
    // The first nonzero step result ends the walk and is returned; later devices are not visited.
    if (int rc = step(id)) return rc;
  }
  return 0;
}

// Returns 0 when done or when the id is empty, 1 when removed but a restart is needed, and 2 on
// failure. These are the codes the callers of enumerate_devices read.
int remove_callback(const std::string& instance_id) {
  NV_USB_LOG("RemoveCallback.\n");
  if (instance_id.empty()) return 0;
  bool restart = false;
  uint32_t rc = nv::platform::remove_device(instance_id, restart);
  // The removal changes the registry, so snapshots taken earlier in this call must not be reused.
  drop_call_snapshot();
  if (rc != kErrSuccess) {
    NV_USB_LOG("RemoveCallback: could not remove %s, error %d (0x%X).\n", instance_id.c_str(), static_cast<int>(rc), rc);
    return 2;
  }
  if (restart) {
    NV_USB_LOG("RemoveCallback: %s removed successfully, reboot required.\n", instance_id.c_str());
    return 1;
  }
  NV_USB_LOG("RemoveCallback: %s removed successfully.\n", instance_id.c_str());
  return 0;
}

void delete_inf_file(const std::string& path) {
  auto remove_one = [](const std::string& p) {
    uint32_t rc = nv::platform::delete_file(p);
    if (rc == kErrSuccess) {
      NV_USB_LOG("DeleteInfFile: %s removed successfully.\n", p.c_str());
      return true;
    }
    NV_USB_LOG("DeleteInfFile: could not delete %s, error %d (0x%X).\n", p.c_str(), static_cast<int>(rc), rc);
    return false;
  };
  // The .pnf is considered only after its INF was deleted.
  if (!remove_one(path)) return;
  // Needs at least one character before ".inf". Paths over 259 characters are left alone.
  if (path.size() < 5 || path.size() > 259) return;
  if (!nv::platform::reg_equal(path.substr(path.size() - 4), ".inf")) return;
  // Example: "oem12.inf" gives "oem12.pnf" in the same folder.
  std::string pnf = path.substr(0, path.size() - 4) + ".pnf";
  if (nv::platform::path_exists(pnf)) remove_one(pnf);
}

// When the folder is missing, it returns silently. Otherwise each table file is removed, and with
// subfolders each file's first path component is tried as a folder too. The folder itself is
// removed last, and the outcome is logged under prefix.
void clean_driver_folder(const std::vector<DriverFile>& table, const char* prefix, bool subfolders) {
  const std::string path = driver_dir();
  // Cleaned only when it is the caller's own folder, as the install wants it: what another
  // user put under the name (a link into the caller's files, a folder of theirs) is kept.
  nv::platform::OwnFolder folder;
  uint32_t rc = folder.open(path);
  if (rc == kErrFileNotFound) return;
  if (rc == kErrSuccess) {
    for (const DriverFile& row : table) {
      std::string file = row.file;
      folder.remove_file(file);
      size_t slash = file.find('/');
      if (!subfolders || slash == std::string::npos) continue;
      std::string sub = file.substr(0, slash);
      // Tried after every file under it. It fails as not empty until its last file has gone, so
      // that code, like not found, is expected and is not logged.
      uint32_t gone = folder.remove_folder(sub);
      if (gone != kErrSuccess && gone != nv::platform::kErrDirNotEmpty && gone != kErrFileNotFound) {
        NV_USB_LOG("RemoveDirectory(%s) returned error %d\n", (path + "/" + sub).c_str(), static_cast<int>(gone));
      }
    }
    // rc now holds the result of removing the folder itself, which the log below reports.
    rc = folder.remove();
  }
  if (rc == kErrSuccess) {
    NV_USB_LOG("%s: directory %s removed successfully.\n", prefix, path.c_str());
  } else {
    NV_USB_LOG("%s: could not remove directory %s, error %d (0X%X).\n", prefix, path.c_str(), static_cast<int>(rc), rc);
  }
}

// ---------------------------------------------------------------------------------------
// CDC families

int CdcFamily::remove() {
  NV_USB_LOG("Remove: removing Norvale USB %s drivers.\n", name_);
  bool restart = false;
  // Only devices of the first armband id are removed. A result of 1 carries on with a restart
  // owed, and anything else nonzero is a failure.
  int rc = enumerate_devices({usb_pattern(armband_[0])}, remove_callback);
  if (rc == 1) restart = true;
  else if (rc != 0) return NV_USB_FAILED;
  std::string inf = find_oem_file(criteria());
  if (!inf.empty()) delete_inf_file(inf);
  std::string prefix = std::string(name_) + " Remove";
  clean_driver_folder(cdc_files(), prefix.c_str(), false);
  return restart ? NV_USB_RESTART_NEEDED : 0;
}

int DriverVX31::remove() {
  // A negative CDC result stops here. Of Midge's result, only a request for a restart is kept; its
  // failure does not change the return.
  int rc = CdcFamily::remove();
  if (rc < 0) return rc;
  bool restart = rc == NV_USB_RESTART_NEEDED;
  if (midge_.remove() == NV_USB_RESTART_NEEDED) restart = true;
  return restart ? NV_USB_RESTART_NEEDED : 0;
}

int CdcFamily::is_zombied_for(const DeviceIdList& ids) {
  size_t count = 0;
  for (const DeviceId& id : ids) {
    bool listed = false;
    // Stops at the first id whose key cannot be listed, so later ids are not examined.
    count += marked_instances(kEnumUsbPath, id.key_name, cdc_mark, listed).size();
    if (!listed) break;
  }
  return count > 0 ? 1 : 0;
}

// Returns how many marked instances were found across the ids. When an id key cannot be deleted,
// it returns minus that id's marked count, and last_phase_error() gives the code. Example: id A
// has 2 marked and is deleted, id B has 1 marked and fails, so the result is -1.
int CdcFamily::remove_zombies_phase1(const DeviceIdList& ids) {
  g_phase_error = 0;
  int count = 0;
  for (const DeviceId& id : ids) {
    bool listed = false;
    auto marked = marked_instances(kEnumUsbPath, id.key_name, cdc_mark, listed);
    if (!listed) break;
    count += static_cast<int>(marked.size());
    // One broken instance spoils the whole id: its key goes.
    if (!marked.empty() && !delete_for_phase(std::string(kEnumUsbPath) + "\\" + id.key_name)) {
      return -static_cast<int>(marked.size());
    }
  }
  return count;
}

// ---------------------------------------------------------------------------------------
// FTDI families

int FtdiFamily::remove_ftdi(const InfCriteria& bus, const InfCriteria& port, const std::vector<DriverFile>& removal) {
  NV_USB_LOG("Remove: removing Norvale USB drivers.\n");
  std::vector<std::string> patterns;
  // A copy of the armband ids, extended with the wireless ids, so removal covers both.
  DeviceIdList all = armband_ids();
  all.insert(all.end(), wireless_ids().begin(), wireless_ids().end());
  // Patterns for the FTDIBUS children come first, then the USB devices themselves.
  for (const std::string& key : ftdibus_keys(all)) patterns.push_back("@FTDIBUS\\" + key + "\\*");
  for (const DeviceId& id : all) patterns.push_back(usb_pattern(id));
  bool restart = false;
  int rc = enumerate_devices(patterns, remove_callback);
  if (rc == 1) restart = true;
  else if (rc != 0) return NV_USB_FAILED;
  std::string inf = find_oem_file(bus);
  if (!inf.empty()) delete_inf_file(inf);
  inf = find_oem_file(port);
  if (!inf.empty()) delete_inf_file(inf);
  // Subfolders are removed as well, for the i386/amd64 file names.
  clean_driver_folder(removal, "Remove2kMidge", true);
  return restart ? NV_USB_RESTART_NEEDED : 0;
}

int DriverMidge::remove_in_round(int round) {
  DriverGL24 other;
  // Asked before this removal, because GL24's is_current also answers 1 while Midge's INFs are
  // present. From round kLastFtdiRound on, the partner is not asked. Example: Midge round 1 calls
  // GL24 round 2, which calls Midge round 3, which stops.
  bool other_current = round < kLastFtdiRound && other.is_current();
  int first = remove_ftdi(ftdi_bus_criteria(0x0007), ftdi_port_criteria(0x0007), ftdi_files());
  if (first < 0) return NV_USB_FAILED;
  // A partner failure makes the whole call fail, even though this removal already succeeded.
  int second = other_current ? other.remove_in_round(round + 1) : 0;
  if (second < 0) return NV_USB_FAILED;
  return first == NV_USB_RESTART_NEEDED || second == NV_USB_RESTART_NEEDED ? NV_USB_RESTART_NEEDED : 0;
}

int DriverGL24::remove_in_round(int round) {
  // Read before the removal below, for the same reason as in Midge's round; it is not read from
  // round kLastFtdiRound on.
  bool midge_current = round < kLastFtdiRound && midge_.is_current();
  int first = remove_ftdi(ftdi_bus_criteria(0x0005), ftdi_port_criteria(0x0005), gl24_removal_files());
  if (first < 0) return NV_USB_FAILED;
  int second = midge_current ? midge_.remove_in_round(round + 1) : 0;
  if (second < 0) return NV_USB_FAILED;
  return first == NV_USB_RESTART_NEEDED || second == NV_USB_RESTART_NEEDED ? NV_USB_RESTART_NEEDED : 0;
}

int FtdiFamily::is_zombied_for(const DeviceIdList& ids) {
  for (const DeviceId& id : ids) {
    bool listed = false;
    // A key that cannot be listed yields no instances and is passed over; any marked instance
    // answers 1.
    if (!marked_instances(kEnumUsbPath, id.key_name, ftdi_mark, listed).empty()) return 1;
  }
  for (const std::string& key : ftdibus_keys(ids)) {
    bool listed = false;
    if (!marked_instances(kEnumFtdibusPath, key, ftdi_mark, listed).empty()) return 1;
  }
  return 0;
}

// Marked instances are deleted one by one. When only one instance of an id is left, its whole id
// key is deleted instead. Example: total 3 with 2 marked deletes two instance keys and keeps the
// third. The count includes failed deletions, and any failure makes it negative.
int FtdiFamily::remove_zombies_phase1(const DeviceIdList& ids) {
  g_phase_error = 0;
  int count = 0;
  bool failed = false;
  for (const DeviceId& id : ids) {
    bool listed = false;
    size_t total = 0;
    auto marked = marked_instances(kEnumUsbPath, id.key_name, ftdi_mark, listed, &total);
    if (!listed) continue;  // no such device: nothing of it to mend
    std::string key = std::string(kEnumUsbPath) + "\\" + id.key_name;
    for (const std::string& instance : marked) {
      ++count;
      // The last instance of an id takes the id key with it.
      bool ok = total > 1 ? delete_for_phase(key + "\\" + instance) : delete_for_phase(key);
      if (ok) --total;
      else failed = true;
    }
  }
  return failed ? -count : count;
}

// Any marked instance under an FTDIBUS key deletes that whole key. Unlistable keys are skipped,
// and a failure negates the count.
int FtdiFamily::remove_zombies_phase2(const DeviceIdList& ids) {
  g_phase_error = 0;
  int count = 0;
  bool failed = false;
  for (const std::string& key : ftdibus_keys(ids)) {
    bool listed = false;
    auto marked = marked_instances(kEnumFtdibusPath, key, ftdi_mark, listed);
    if (!listed) continue;
    count += static_cast<int>(marked.size());
    if (!marked.empty() && !delete_for_phase(std::string(kEnumFtdibusPath) + "\\" + key)) failed = true;
  }
  return failed ? -count : count;
}

// The code of the last failed deletion since the latest phase reset it, or 0 when none failed.
uint32_t last_phase_error() { return g_phase_error; }

}  // namespace nv::usb

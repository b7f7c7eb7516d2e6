/*
 * Answers questions about the host for diagnostics: whether a device node exists and is a
 * character device, which group owns it, whether this user is in that group and may read and write
 * it, which named programs are running, where a udev rules file is installed, and, through sysfs
 * or libudev, a serial device's driver, latency timer and udev properties. Device paths are
 * resolved with realpath first, so a link to a node is judged by the node it points at. Failures
 * give an empty string, nullopt, false or a node with exists false, not an error code.
 */
#include "norvale/platform/system_checks.h"

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#ifdef NORVALE_HAVE_LIBUDEV
#include <libudev.h>
#endif

namespace nv::platform {
namespace {

// The folders udev reads rules from, in its order of precedence.
constexpr const char* kRulesFolders[] = {"/etc/udev/rules.d", "/run/udev/rules.d", "/usr/local/lib/udev/rules.d",
                                         "/usr/lib/udev/rules.d", "/lib/udev/rules.d"};

// True when gid is the effective group or one of the supplementary groups. The first getgroups(0)
// call only asks for the count and the second fills the vector. The loop uses the second count
// because the list could change between the calls; if the second call fails it returns -1 and the
// loop does not run.
bool user_in_group(gid_t gid) {
  if (getegid() == gid) return true;
  int count = getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  count = getgroups(count, groups.data());
  for (int i = 0; i < count; ++i)
    if (groups[static_cast<size_t>(i)] == gid) return true;
  return false;
}

// /sys/class/tty/<name> for a device node.
std::string tty_class_dir(const std::string& device) {
  // realpath turns a link into the real node, such as /dev/ttyUSB0. The last component, taken with
  // its slash, is joined to give /sys/class/tty/ttyUSB0. A path that cannot be resolved gives an
  // empty string.
  char real[PATH_MAX];
  if (!::realpath(device.c_str(), real)) return {};
  const char* name = std::strrchr(real, '/');
  return name ? std::string("/sys/class/tty") + name : std::string();
}

}  // namespace

DeviceNode inspect_device_node(const std::string& path) {
  DeviceNode node;
  char real[PATH_MAX];
  // Falls back to the given path when it cannot be resolved, so stat below reports it missing
  // under the name the caller used.
  node.path = ::realpath(path.c_str(), real) ? real : path;
  struct stat st {};
  // A missing node returns with exists false and every other field at its default.
  if (::stat(node.path.c_str(), &st) != 0) return node;
  node.exists = true;
  node.character_device = S_ISCHR(st.st_mode);
  group entry{};
  group* found = nullptr;
  char buffer[4096];
  // The group name stays empty when the lookup fails, when the group has no entry, or when its
  // record does not fit the 4096-byte buffer.
  if (::getgrgid_r(st.st_gid, &entry, buffer, sizeof buffer, &found) == 0 && found) node.group = found->gr_name;
  node.group_member = user_in_group(st.st_gid);
  // access checks with the real user and group IDs, while group_member above uses the effective
  // group and the supplementary list.
  node.read_write = ::access(node.path.c_str(), R_OK | W_OK) == 0;
  return node;
}

bool system_checks_available() { return true; }

std::string user_name() {
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  // When the effective user has no passwd entry, the numeric ID is returned instead, for example
  // "1000".
  if (::getpwuid_r(::geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found) return found->pw_name;
  return std::to_string(::geteuid());
}

std::vector<RunningProgram> running_programs(const std::vector<std::string>& names) {
  std::vector<RunningProgram> programs;
  DIR* proc = ::opendir("/proc");
  if (!proc) return programs;
  while (dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    // Only all-digit entries are processes. strtol must consume the whole name, so entries such as
    // "self" are skipped.
    if (*end != '\0' || pid <= 0) continue;
    // comm holds the kernel's short process name, cut to 15 characters, so the names to match must
    // be given in that form.
    std::ifstream comm(std::string("/proc/") + entry->d_name + "/comm");
    std::string name;
    // A process that exited after readdir listed it has no comm file left to read, and it is
    // skipped.
    if (!std::getline(comm, name)) continue;
    for (const std::string& wanted : names)
      if (name == wanted) programs.push_back({name, static_cast<int>(pid)});
  }
  ::closedir(proc);
  return programs;
}

std::vector<std::string> installed_udev_rules(const std::string& file_name) {
  std::vector<std::string> found;
  std::vector<std::string> seen;  // /lib is often /usr/lib: one file counted once
  // Paths come back in kRulesFolders order. A file reached through two folders is returned only
  // under the first name that reaches it.
  for (const char* folder : kRulesFolders) {
    const std::string path = std::string(folder) + "/" + file_name;
    char real[PATH_MAX];
    if (!::realpath(path.c_str(), real)) continue;
    bool again = false;
    // A real path already listed means the same file under another folder name, for example
    // /lib/udev/rules.d when /lib links to /usr/lib.
    for (const std::string& s : seen) again = again || s == real;
    if (again) continue;
    seen.emplace_back(real);
    found.push_back(path);
  }
  return found;
}

std::string system_udev_rules_dir() {
  // lstat looks at /lib itself; stat would follow the link and always see a folder.
  struct stat st {};
  // A merged /usr has /lib as a link; both names reach the same folder.
  return ::lstat("/lib", &st) == 0 && S_ISLNK(st.st_mode) ? "/usr/lib/udev/rules.d" : "/lib/udev/rules.d";
}

std::string serial_driver(const std::string& device) {
  const std::string dir = tty_class_dir(device);
  if (dir.empty()) return {};
  char target[PATH_MAX] = {};
  // readlink does not add a terminator, so the buffer starts zeroed and one byte is held back. The
  // link points at the driver's folder, and its last component is the driver name.
  ssize_t n = ::readlink((dir + "/device/driver").c_str(), target, sizeof target - 1);
  if (n <= 0) return {};
  const char* name = std::strrchr(target, '/');
  return name ? name + 1 : target;
}

std::optional<int> latency_timer(const std::string& device) {
  const std::string dir = tty_class_dir(device);
  if (dir.empty()) return std::nullopt;
  // When the file is missing or does not start with a number, nullopt is returned.
  std::ifstream in(dir + "/device/latency_timer");
  int value = 0;
  if (!(in >> value)) return std::nullopt;
  return value;
}

std::optional<std::string> device_property(const std::string& device, const std::string& name) {
#ifdef NORVALE_HAVE_LIBUDEV
  struct stat st {};
  // libudev looks a device up by its device number, so the node must be a character device;
  // st_rdev supplies that number.
  if (::stat(device.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return std::nullopt;
  udev* u = udev_new();
  if (!u) return std::nullopt;
  std::optional<std::string> value;
  if (udev_device* d = udev_device_new_from_devnum(u, 'c', st.st_rdev)) {
    // The property text belongs to the udev device, so it is copied into value before the device
    // is released.
    if (const char* v = udev_device_get_property_value(d, name.c_str())) value = v;
    udev_device_unref(d);
  }
  udev_unref(u);
  return value;
#else
  (void)device, (void)name;
  // Built without libudev, every property is unknown.
  return std::nullopt;
#endif
}

bool folder_writable(const std::string& folder) {
  struct stat st {};
  // Creating entries in a folder needs both write and search (execute) permission on it.
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::access(folder.c_str(), W_OK | X_OK) == 0;
}

}  // namespace nv::platform

// The holder of a busy serial device, found through /proc: the owner of a lock on the
// device node (/proc/locks) when there is one, else a process with the device open
// that is not the program behind its other end.
#include "port_holder.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace nv::platform {
namespace {

constexpr unsigned kPtySlaveFirstMajor = 136;  // Unix98 pseudo-terminal slaves: 136 to 143
constexpr unsigned kPtySlaveMajors = 8;

// The pseudo-terminal number of a slave device, or -1 for any other device.
long pty_index(dev_t rdev) {
  const unsigned major_number = major(rdev);
  if (major_number < kPtySlaveFirstMajor || major_number >= kPtySlaveFirstMajor + kPtySlaveMajors) return -1;
  return static_cast<long>((major_number - kPtySlaveFirstMajor) * 256 + minor(rdev));
}

// The process that owns a lock on the node (st_dev and st_ino of the device file).
std::optional<pid_t> lock_owner(const struct stat& node) {
  std::FILE* locks = std::fopen("/proc/locks", "r");
  if (!locks) return std::nullopt;
  std::optional<pid_t> owner;
  char line[256];
  while (!owner && std::fgets(line, sizeof line, locks)) {
    // "1: FLOCK  ADVISORY  WRITE 4242 00:1a:5 0 EOF"; waiters ("1: -> FLOCK ...") own nothing.
    char kind[16], mode[16], access[16];
    long pid = 0;
    unsigned dev_major = 0, dev_minor = 0;
    unsigned long inode = 0;
    if (std::sscanf(line, "%*d: %15s %15s %15s %ld %x:%x:%lu", kind, mode, access, &pid, &dev_major, &dev_minor,
                    &inode) != 7)
      continue;
    if (pid > 0 && dev_major == major(node.st_dev) && dev_minor == minor(node.st_dev) && inode == node.st_ino)
      owner = static_cast<pid_t>(pid);
  }
  std::fclose(locks);
  return owner;
}

// Whether the open file fd of a process is the master of pseudo-terminal `index`.
bool is_pty_master(const std::string& fd_dir, const char* fd, long index) {
  char target[64] = {};
  ssize_t n = ::readlink((fd_dir + "/" + fd).c_str(), target, sizeof target - 1);
  if (n <= 0 || !std::strstr(target, "ptmx")) return false;
  std::FILE* info = std::fopen((fd_dir + "info/" + fd).c_str(), "r");
  if (!info) return false;
  bool master = false;
  char line[128];
  long found = -1;
  while (std::fgets(line, sizeof line, info))
    if (std::sscanf(line, "tty-index: %ld", &found) == 1) master = found == index;
  std::fclose(info);
  return master;
}

struct Use {
  bool device = false;  // has the device open
  bool master = false;  // serves its other end
};

Use use_of(const char* pid, dev_t rdev, long index) {
  Use use;
  const std::string fd_dir = std::string("/proc/") + pid + "/fd";
  DIR* fds = ::opendir(fd_dir.c_str());
  if (!fds) return use;
  while (dirent* fd = ::readdir(fds)) {
    if (fd->d_name[0] == '.') continue;
    struct stat st {};
    if (::stat((fd_dir + "/" + fd->d_name).c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) continue;
    if (st.st_rdev == rdev) use.device = true;
    else if (index >= 0 && is_pty_master(fd_dir, fd->d_name, index)) use.master = true;
  }
  ::closedir(fds);
  return use;
}

std::string program_name(pid_t pid) {
  char name[64] = {};
  if (std::FILE* comm = std::fopen(("/proc/" + std::to_string(pid) + "/comm").c_str(), "r")) {
    if (std::fgets(name, sizeof name, comm)) name[std::strcspn(name, "\n")] = '\0';
    std::fclose(comm);
  }
  return name[0] ? name : "a program";
}

std::string held_by(pid_t pid) { return "held by " + program_name(pid) + ", pid " + std::to_string(pid); }

}  // namespace

std::string describe_device_holder(const std::string& device) {
  constexpr const char* kUnknown = "which one is unknown";
  struct stat node {};
  if (::stat(device.c_str(), &node) != 0 || !S_ISCHR(node.st_mode)) return kUnknown;
  const long index = pty_index(node.st_rdev);
  // A lock names its owner; it counts while that process still has the device open (a
  // pid taken over by another program does not).
  const std::optional<pid_t> owner = lock_owner(node);
  if (owner && use_of(std::to_string(*owner).c_str(), node.st_rdev, index).device) return held_by(*owner);
  DIR* proc = ::opendir("/proc");
  if (!proc) return kUnknown;
  std::string found = kUnknown;
  while (dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (*end != '\0' || pid <= 0) continue;
    const Use use = use_of(entry->d_name, node.st_rdev, index);
    if (use.device && !use.master) {
      found = held_by(static_cast<pid_t>(pid));
      break;
    }
  }
  ::closedir(proc);
  return found;
}

}  // namespace nv::platform

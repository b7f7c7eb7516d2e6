// A device that this user may not open: the group that owns it, or the udev rules.
#include <grp.h>
#include <sys/stat.h>

#include "../common/serial_device.h"

namespace nv::platform {
namespace {

std::string owning_group(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  group entry{};
  group* found = nullptr;
  char buffer[1024];
  if (::getgrgid_r(st.st_gid, &entry, buffer, sizeof buffer, &found) != 0 || !found) return {};
  return found->gr_name;
}

}  // namespace

std::string access_denied_advice(const std::string& device) {
  std::string group = owning_group(device);
  return "add your user to the group that owns " + device + (group.empty() ? "" : " (" + group + ")") +
         ", or install the udev rules";
}

}  // namespace nv::platform

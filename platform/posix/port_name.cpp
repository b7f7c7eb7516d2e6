#include "norvale/platform/port_name.h"

#include <dirent.h>

#include <cstdlib>
#include <string_view>

namespace nv::platform {
namespace {

struct DeviceRange {
  const char* prefix;
  int first_port;
};
// COM numbers are handed out in blocks of 32 per kind of device.
constexpr DeviceRange kRanges[] = {{"/dev/ttyS", 1}, {"/dev/ttyUSB", 33}, {"/dev/ttyACM", 65}};
constexpr int kRangeSize = 32;

// NORVALE_DEVICE_DIR without trailing slashes, or nothing when unset or empty.
std::optional<std::string> device_dir() {
  const char* dir = std::getenv("NORVALE_DEVICE_DIR");
  if (!dir || !*dir) return std::nullopt;
  std::string d = dir;
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  return d;
}

std::string entry_path(const std::string& dir, int n) {
  return (dir == "/" ? std::string() : dir) + "/com" + std::to_string(n);
}

std::optional<std::string> canonical(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return std::nullopt;
  std::string result = real;
  std::free(real);
  return result;
}

}  // namespace

std::optional<std::string> resolve_port_name(const std::string& name) {
  if (auto n = port_number(name)) {
    if (auto dir = device_dir()) return entry_path(*dir, *n);
    for (const auto& range : kRanges) {
      int index = *n - range.first_port;
      if (index >= 0 && index < kRangeSize) return range.prefix + std::to_string(index);
    }
    return std::nullopt;
  }
  std::string_view rest = strip_device_prefix(name);
  if (!rest.empty() && rest.front() == '/') return std::string(rest);
  return std::nullopt;
}

std::optional<int> port_number_of_device(const std::string& device_path) {
  if (auto dir = device_dir()) {
    // The entries are links; compare where they lead, and take the lowest number when
    // several lead to the same device.
    auto target = canonical(device_path);
    DIR* d = ::opendir(dir->c_str());
    if (!d) return std::nullopt;
    std::optional<int> best;
    while (const dirent* e = ::readdir(d)) {
      std::string_view entry = e->d_name;
      if (entry.substr(0, 3) != "com") continue;
      auto n = port_number(entry);
      if (!n || (best && *n >= *best)) continue;
      if (entry != "com" + std::to_string(*n)) continue;  // "com07" is never looked up
      std::string path = entry_path(*dir, *n);
      if (path == device_path || (target && canonical(path) == target)) best = n;
    }
    ::closedir(d);
    return best;
  }
  for (const auto& range : kRanges) {
    std::string_view path = device_path;
    std::string_view prefix = range.prefix;
    if (path.substr(0, prefix.size()) != prefix) continue;
    // The kernel's name: ttyS0..ttyS31, no leading zero.
    std::string_view digits = path.substr(prefix.size());
    if (digits.empty() || digits.size() > 2 || (digits.size() == 2 && digits[0] == '0')) continue;
    if (digits.find_first_not_of("0123456789") != std::string_view::npos) continue;
    int index = digits.size() == 1 ? digits[0] - '0' : (digits[0] - '0') * 10 + (digits[1] - '0');
    if (index < kRangeSize) return range.first_port + index;
  }
  return std::nullopt;
}

}  // namespace nv::platform

#include "norvale/platform/port_name.h"

#include <dirent.h>

#include <climits>
#include <cstdlib>
#include <string_view>

namespace nv::platform {
namespace {

constexpr std::string_view kDevicePrefix = "\\\\.\\";

struct DeviceRange {
  const char* prefix;
  int first_port;
};
// COM numbers are handed out in blocks of 32 per kind of device.
constexpr DeviceRange kRanges[] = {{"/dev/ttyS", 1}, {"/dev/ttyUSB", 33}, {"/dev/ttyACM", 65}};
constexpr int kRangeSize = 32;

std::string_view strip_device_prefix(std::string_view name) {
  if (name.substr(0, kDevicePrefix.size()) == kDevicePrefix) name.remove_prefix(kDevicePrefix.size());
  return name;
}

// A positive decimal number, leading zeros allowed, nothing else.
std::optional<int> parse_number(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  long long value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > INT_MAX) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  return static_cast<int>(value);
}

std::optional<int> com_number(std::string_view name) {
  if (name.size() < 3) return std::nullopt;
  for (size_t i = 0; i < 3; ++i) {
    if ((name[i] | 0x20) != "com"[i]) return std::nullopt;
  }
  return parse_number(name.substr(3));
}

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
  std::string_view rest = strip_device_prefix(name);
  if (auto n = com_number(rest)) {
    if (auto dir = device_dir()) return entry_path(*dir, *n);
    for (const auto& range : kRanges) {
      int index = *n - range.first_port;
      if (index >= 0 && index < kRangeSize) return range.prefix + std::to_string(index);
    }
    return std::nullopt;
  }
  if (!rest.empty() && rest.front() == '/') return std::string(rest);
  return std::nullopt;
}

std::optional<int> port_number(const std::string& name) {
  return com_number(strip_device_prefix(name));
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
      auto n = parse_number(entry.substr(3));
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
    std::string_view digits = path.substr(prefix.size());
    if (digits.empty() || digits.size() > 2 || (digits.size() == 2 && digits[0] == '0')) continue;
    auto index = digits == "0" ? std::optional<int>(0) : parse_number(digits);
    if (index && *index < kRangeSize) return range.first_port + *index;
  }
  return std::nullopt;
}

}  // namespace nv::platform

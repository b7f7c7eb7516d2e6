// The platform-neutral half of port names: the device prefix and the COM number readings.
#include "norvale/platform/port_name.h"

#include <climits>

namespace nv::platform {
namespace {

// Decimal digits from the start of text, as many as there are (at least one), or all of
// text; nothing when there are none, when `whole` and something else follows, or past INT_MAX.
std::optional<int> decimal(std::string_view text, bool whole) {
  size_t i = 0;
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > INT_MAX) return std::nullopt;
  }
  if (whole && (i == 0 || i != text.size())) return std::nullopt;
  return static_cast<int>(value);
}

bool starts_with_com(std::string_view name) {
  if (name.size() < 3) return false;
  for (size_t i = 0; i < 3; ++i) {
    if ((name[i] | 0x20) != "com"[i]) return false;
  }
  return true;
}

}  // namespace

std::string_view strip_device_prefix(std::string_view name) {
  if (name.substr(0, kDevicePrefix.size()) == kDevicePrefix) name.remove_prefix(kDevicePrefix.size());
  return name;
}

std::string device_form(std::string_view name) {
  if (!name.empty() && name.front() == '\\') return std::string(name);
  return std::string(kDevicePrefix).append(name);
}

std::optional<int> port_number(std::string_view name, PortNumberRule rule) {
  if (rule == PortNumberRule::kDigitsAfterCom) {
    const size_t com = name.find("COM");
    if (com == std::string_view::npos) return std::nullopt;
    return decimal(name.substr(com + 3), false);
  }
  std::string_view rest = strip_device_prefix(name);
  if (starts_with_com(rest)) {
    rest.remove_prefix(3);
  } else if (rule != PortNumberRule::kTyped) {
    return std::nullopt;
  }
  std::optional<int> number = decimal(rest, true);
  if (number == 0) return std::nullopt;
  return number;
}

}  // namespace nv::platform

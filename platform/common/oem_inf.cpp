// The names the system gives the INF files it pre-installs.
#include "norvale/platform/device_setup.h"
#include "norvale/platform/registry.h"

namespace nv::platform {

std::optional<int> oem_inf_number(std::string_view file_name) {
  std::string lower = reg_fold(file_name);
  if (lower.size() < 8 || lower.rfind("oem", 0) != 0 || lower.substr(lower.size() - 4) != ".inf") return std::nullopt;
  std::string digits = lower.substr(3, lower.size() - 7);
  if (digits.size() > 6 || digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return std::stoi(digits);
}

}  // namespace nv::platform

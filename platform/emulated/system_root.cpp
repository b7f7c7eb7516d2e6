/*
 * Finds the emulated system's root in NORVALE_SYSTEM_ROOT (unset or empty means none) and its
 * Windows folder under it.
 */
#include "norvale/platform/system_root.h"

#include <cstdlib>

namespace nv::platform {

std::optional<std::string> emulated_system_root() {
  const char* root = std::getenv("NORVALE_SYSTEM_ROOT");
  if (!root || !*root) return std::nullopt;
  // Trailing slashes go but a lone "/" stays, so "/srv//" gives "/srv" and then "/srv/Windows".
  std::string path = root;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::optional<std::string> windows_directory() {
  auto root = emulated_system_root();
  if (!root) return std::nullopt;
  return *root + "/Windows";
}

}  // namespace nv::platform

// Where the program and the modules loaded into it live, as Linux tells it: the program
// through /proc, a module through the loader's own list (dladdr1).
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "norvale/platform/dynlib.h"

namespace nv::platform {

std::string program_path() {
  char buffer[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

std::string module_path_of(const void* address) {
  Dl_info info{};
  link_map* map = nullptr;
  if (!::dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP)) return {};
  // The program itself has an empty name in the loader's list.
  if (!map || !map->l_name || !*map->l_name) return program_path();
  char* real = ::realpath(map->l_name, nullptr);
  if (!real) return map->l_name;
  std::string path = real;
  std::free(real);
  return path;
}

}  // namespace nv::platform

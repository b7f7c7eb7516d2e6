// Resources compiled into a module (string tables, firmware images, driver files,
// pictures). A build-time generator (tools/embed_resources) turns files into one C++
// source per module that defines the module's table; nothing is read from the source
// tree at run time. A module without resources gets an empty table.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace nv::platform {

struct Resource {
  std::string_view type;   // "IMAGE", "DRIVER", "STRING", ...
  uint32_t id;
  uint16_t language;       // 0 for language-neutral resources
  const unsigned char* data;
  size_t size;
};

struct ResourceTable {
  const Resource* entries;
  size_t count;
};

// Each module (program or shared library) links this layer statically and must see its
// own table, never another module's: the functions below stay inside the module.
#if defined(__ELF__)
#define NV_MODULE_LOCAL __attribute__((visibility("hidden")))
#else
#define NV_MODULE_LOCAL
#endif

// The calling module's own table (defined by the generated source; empty by default).
NV_MODULE_LOCAL const ResourceTable& module_resources();

// The resource of the calling module with that type (compared without regard to case)
// and id: language 0 or the first one found. nullptr with last_error()
// kErrResourceTypeNotFound (no resource of that type) or kErrResourceNameNotFound.
NV_MODULE_LOCAL const Resource* find_resource(std::string_view type, uint32_t id);

// The same, preferring the given language, then language 0, then the first one found.
NV_MODULE_LOCAL const Resource* find_resource(std::string_view type, uint32_t id, uint16_t language);

}  // namespace nv::platform

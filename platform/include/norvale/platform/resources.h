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

// The calling module's own table (defined by the generated source; empty by default).
const ResourceTable& module_resources();

// The resource of the calling module with that type and id (language 0 or the first
// one found), or nullptr with last_error() kErrResourceTypeNotFound/kErrResourceNameNotFound.
const Resource* find_resource(std::string_view type, uint32_t id);

}  // namespace nv::platform

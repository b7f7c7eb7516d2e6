// Resource lookup in a given module, for the tests that read a loaded library's
// resources as the library itself does (find_resource is that, in the calling module).
#pragma once
#include <windows.h>

#include <cstdint>
#include <string_view>

#include "norvale/platform/resources.h"

namespace nv::platform::win32 {

// As find_resource, in `module`; what it returns lives as long as the module stays loaded.
const Resource* find_module_resource(HMODULE module, std::string_view type, uint32_t id, uint16_t language);

}  // namespace nv::platform::win32

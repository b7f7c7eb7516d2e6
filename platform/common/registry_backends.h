// Backends of the registry service, chosen by system_registry().
#pragma once
#include <memory>

#include "norvale/platform/registry.h"

namespace nv::platform {

// The read-only view of the machine's own devices (live Linux).
std::unique_ptr<Registry> make_live_registry();

}  // namespace nv::platform

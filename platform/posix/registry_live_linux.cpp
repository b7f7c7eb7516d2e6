// The live system's registry: until the device-tree view is in, an empty read-only tree.
#include "../common/registry_backends.h"

namespace nv::platform {

std::unique_ptr<Registry> make_live_registry() { return make_fixed_registry(std::make_shared<RegKey>()); }

}  // namespace nv::platform

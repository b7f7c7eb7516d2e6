// What a loaded library handle is on every platform: owned once, moved, unloaded when it
// goes. Loading and looking up are the backends'.
#include <utility>

#include "norvale/platform/dynlib.h"

namespace nv::platform {

DynamicLibrary::~DynamicLibrary() { unload(); }

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : handle_(other.handle_), error_text_(std::move(other.error_text_)) {
  other.handle_ = nullptr;
}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
  if (this != &other) {
    unload();
    handle_ = other.handle_;
    error_text_ = std::move(other.error_text_);
    other.handle_ = nullptr;
  }
  return *this;
}

}  // namespace nv::platform

// What a loaded library handle is on every platform: owned once, moved, unloaded when it
// goes; where our own libraries are looked for. Loading and looking up are the backends'.
#include <utility>

#include "norvale/platform/dynlib.h"
#include "norvale/platform/files.h"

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

std::vector<std::string> library_folders() {
  std::vector<std::string> folders;
  const std::string own = folder_of(program_path());
  if (!own.empty()) folders.push_back(own);
  // A library of ours loaded by a host program elsewhere (linked through pkg-config, say)
  // finds its siblings where it lies itself.
  const std::string module = folder_of(module_path_of(reinterpret_cast<const void*>(&library_folders)));
  if (!module.empty() && module != own) folders.push_back(module);
  // <prefix>/bin/ -> <prefix>/lib/norvale/
  const std::string bin = "/bin/";
  if (own.size() > bin.size() && own.compare(own.size() - bin.size(), bin.size(), bin) == 0) {
    std::string installed = own.substr(0, own.size() - bin.size()) + "/lib/norvale/";
    if (installed != module) folders.push_back(std::move(installed));
  }
  return folders;
}

std::string in_library_folders(const std::string& name) {
  for (const std::string& folder : library_folders()) {
    const std::string path = folder + name;
    if (path_exists(path) && !is_folder(path)) return path;
  }
  return name;
}

}  // namespace nv::platform

#include "norvale/dispatch/library_loader.h"

#include "norvale/platform/last_error.h"

namespace nv::dispatch {

bool load_library(nv::platform::DynamicLibrary& lib, const std::string& file_name, nv::diag::RotatingLog& log) {
  using namespace nv::platform;
  if (lib.load(file_name)) return true;
  uint32_t rc = last_error();
  if (rc == kErrModNotFound) {
    // The generation libraries are installed beside the library that loads them, which
    // need not be where the program is.
    std::string folder = folder_of(module_path_of(reinterpret_cast<const void*>(&load_library)));
    if (!folder.empty()) {
      std::string beside = folder + file_name;
      if (beside.size() < nv::diag::RotatingLog::kMaxPath) {
        if (lib.load(beside)) return true;
        rc = last_error();
      }
    }
  }
  log.log("Cannot load library %s, rc=%d\n", file_name.c_str(), static_cast<int>(rc));
  set_last_error(rc);
  return false;
}

}  // namespace nv::dispatch

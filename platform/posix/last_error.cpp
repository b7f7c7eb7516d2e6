#include "norvale/platform/last_error.h"

#include <algorithm>
#include <cstring>

// One slot per thread for the whole process, as the system's own last error is. Every
// module carries these definitions; a program that exports them (nv_share_last_error in
// CMake) makes the dynamic linker bind the libraries it loads to its own, so the program
// reads what a library set. Without that each module keeps its own.
extern "C" {
__attribute__((visibility("default"))) thread_local uint32_t nv_platform_last_error = 0;
__attribute__((visibility("default"))) thread_local char nv_platform_last_error_detail[160] = {};
}

namespace nv::platform {

uint32_t last_error() { return nv_platform_last_error; }
void set_last_error(uint32_t code) {
  nv_platform_last_error = code;
  nv_platform_last_error_detail[0] = '\0';
}

std::string last_error_detail() { return nv_platform_last_error_detail; }
void set_last_error_detail(const std::string& detail) {
  size_t n = std::min(detail.size(), sizeof nv_platform_last_error_detail - 1);
  std::memcpy(nv_platform_last_error_detail, detail.data(), n);
  nv_platform_last_error_detail[n] = '\0';
}

}  // namespace nv::platform

#include "norvale/platform/last_error.h"

#include "norvale/platform/text_format.h"

#include <cerrno>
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

std::string error_text(uint32_t code, std::span<const ErrorName> names, bool decimal_when_unnamed) {
  const auto hex = static_cast<unsigned long>(code);
  for (const ErrorName& entry : names) {
    if (entry.code == code) return format("0x%lX (%s)", hex, entry.name);
  }
  return decimal_when_unnamed ? format("0x%lX (%d)", hex, static_cast<int>(code)) : format("0x%lX", hex);
}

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

uint32_t set_last_error_from_errno(int err) {
  uint32_t code;
  switch (err) {
    case 0: code = kErrSuccess; break;
    case ENOENT: case ENODEV: case ENXIO: code = kErrFileNotFound; break;
    case ENOTDIR: code = kErrPathNotFound; break;
    case EACCES: case EPERM: code = kErrAccessDenied; break;
    case EBADF: code = kErrInvalidHandle; break;
    case ENOMEM: code = kErrNotEnoughMemory; break;
    case EBUSY: case EWOULDBLOCK: code = kErrSharingViolation; break;
    case ENOTTY: case EOPNOTSUPP: code = kErrNotSupported; break;
    case EINVAL: code = kErrInvalidParameter; break;
    case ETIMEDOUT: code = kErrTimeout; break;
    case ENOTEMPTY: code = kErrDirNotEmpty; break;
    default: code = kErrGenFailure; break;
  }
  set_last_error(code);
  return code;
}

}  // namespace nv::platform

#include "norvale/platform/last_error.h"

#include <cerrno>

namespace nv::platform {
namespace {
thread_local uint32_t t_last_error = kErrSuccess;
}

uint32_t last_error() { return t_last_error; }
void set_last_error(uint32_t code) { t_last_error = code; }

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
    default: code = kErrGenFailure; break;
  }
  t_last_error = code;
  return code;
}

}  // namespace nv::platform

// The parts of the last error that are the same on every platform: the log's spelling of
// a code, and errno values in the platform's numbering.
#include <cerrno>

#include "norvale/platform/last_error.h"
#include "norvale/platform/text_format.h"

namespace nv::platform {

std::string error_text(uint32_t code, std::span<const ErrorName> names, bool decimal_when_unnamed) {
  const auto hex = static_cast<unsigned long>(code);
  for (const ErrorName& entry : names) {
    if (entry.code == code) return format("0x%lX (%s)", hex, entry.name);
  }
  return decimal_when_unnamed ? format("0x%lX (%d)", hex, static_cast<int>(code)) : format("0x%lX", hex);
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

#include "norvale/platform/temp_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "norvale/platform/last_error.h"

namespace nv::platform {

std::string temp_dir() {
  const char* dir = std::getenv("TMPDIR");
  std::string path = (dir && *dir) ? dir : "/tmp";
  if (path.back() != '/') path += '/';
  return path;
}

std::FILE* open_private_file(const std::string& path, FileMode mode) {
  // O_NONBLOCK so that a FIFO planted under our name fails instead of blocking us.
  int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  flags |= mode == FileMode::Append ? O_APPEND : O_TRUNC;
  int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0) {
    set_last_error_from_errno(errno);
    return nullptr;
  }
  struct stat st {};
  int err = 0;
  if (::fstat(fd, &st) != 0) {
    err = errno;
  } else if (!S_ISREG(st.st_mode)) {
    err = EINVAL;
  } else if (::fcntl(fd, F_SETFL, O_APPEND & flags) != 0) {  // back to blocking writes
    err = errno;
  }
  if (err != 0) {
    ::close(fd);
    set_last_error_from_errno(err);
    return nullptr;
  }
  std::FILE* file = ::fdopen(fd, mode == FileMode::Append ? "a" : "w");
  if (!file) {
    set_last_error_from_errno(errno);
    ::close(fd);
  }
  return file;
}

}  // namespace nv::platform

#include "norvale/platform/temp_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "norvale/platform/last_error.h"

namespace nv::platform {

std::string temp_dir() {
  const char* dir = std::getenv("TMPDIR");
  std::string path = (dir && *dir) ? dir : "/tmp";
  if (path.back() != '/') path += '/';
  return path;
}

std::string make_temp_folder(const std::string& prefix, std::string* error) {
  std::string pattern = temp_dir() + prefix + ".XXXXXX";
  if (::mkdtemp(pattern.data())) return pattern;
  *error = std::strerror(errno);
  set_last_error_from_errno(errno);
  return {};
}

namespace {

// A file that is ours alone: regular, owned by this user, one name, mode 0600.
bool ours_alone(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1 && (st.st_mode & 07777) == 0600;
}

// Opens path without following a link and without blocking on a FIFO; -1 with errno set,
// or the descriptor with its status in *st.
int open_no_follow(const std::string& path, int flags, struct stat* st) {
  int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return -1;
  if (::fstat(fd, st) != 0) {
    int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

}  // namespace

std::FILE* open_private_file(const std::string& path, FileMode mode, uint64_t restart_above) {
  // Never O_TRUNC here: a file planted under the name must not be cut before it is checked.
  const int flags = O_WRONLY | O_CREAT | (mode == FileMode::Append ? O_APPEND : 0);
  auto fail = [](int err) -> std::FILE* {
    set_last_error_from_errno(err);
    return nullptr;
  };
  struct stat st {};
  int fd = open_no_follow(path, flags, &st);
  if (fd < 0) return fail(errno);
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(EINVAL);
  }
  if (!ours_alone(st)) {
    // Another user's file, a second name of some other file, or one others may read:
    // never written through. A fresh file takes its place when this user may remove the
    // name; otherwise nothing is written.
    ::close(fd);
    if (::unlink(path.c_str()) != 0) return fail(errno);
    fd = open_no_follow(path, flags | O_EXCL, &st);
    if (fd < 0) return fail(errno);
    if (!ours_alone(st)) {
      ::close(fd);
      return fail(EACCES);
    }
  }
  int err = 0;
  const bool restart = mode == FileMode::Truncate || static_cast<uint64_t>(st.st_size) > restart_above;
  if (restart && ::ftruncate(fd, 0) != 0) {
    err = errno;
  } else if (::fcntl(fd, F_SETFL, flags & O_APPEND) != 0) {  // back to blocking writes
    err = errno;
  }
  if (err != 0) {
    ::close(fd);
    return fail(err);
  }
  std::FILE* file = ::fdopen(fd, mode == FileMode::Append ? "a" : "w");
  if (!file) {
    err = errno;
    ::close(fd);
    return fail(err);
  }
  return file;
}

}  // namespace nv::platform

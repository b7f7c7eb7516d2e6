#include "norvale/platform/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "norvale/platform/last_error.h"

namespace nv::platform {

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

InstanceLock::Claim InstanceLock::claim(const std::string& path) {
  if (fd_ >= 0) return Claim::Ours;
  // A few rounds: a name taken away by one start may have been made afresh by another.
  for (int round = 0; round < 3; ++round) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    struct stat held {};
    if (fd < 0 || ::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode) || held.st_uid != ::geteuid() ||
        (held.st_mode & 077) != 0) {
      int err = fd < 0 ? errno : EACCES;
      if (fd >= 0) ::close(fd);
      // Nothing any instance of ours holds: one that could not be opened, a link, not a
      // file of this user's own, or one that others could open and hold the lock through.
      // It goes, and the lock is made afresh.
      if (err != ENOENT && ::unlink(path.c_str()) == 0) continue;
      set_last_error_from_errno(err);
      return Claim::Unavailable;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      int err = errno;
      ::close(fd);
      set_last_error_from_errno(err);
      return err == EWOULDBLOCK ? Claim::HeldElsewhere : Claim::Unavailable;
    }
    // Still the file under the name, not one another start has just taken away.
    struct stat named {};
    if (::stat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
      fd_ = fd;
      set_last_error(kErrSuccess);
      return Claim::Ours;
    }
    ::close(fd);
  }
  set_last_error(kErrSharingViolation);
  return Claim::Unavailable;
}

bool peer_is_this_user(intptr_t socket_descriptor) {
  struct ucred cred {};
  socklen_t size = sizeof cred;
  if (::getsockopt(static_cast<int>(socket_descriptor), SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) {
    set_last_error_from_errno(errno);
    return false;
  }
  return cred.uid == ::geteuid();
}

}  // namespace nv::platform

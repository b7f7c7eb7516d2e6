/*
 * Works inside a folder that the effective user owns, refusing links and other users' entries.
 * OwnFolder holds a descriptor to its folder, and parent_of walks relative paths one part at a
 * time with openat, checking that each step is a folder of this user. Writes then go through the
 * last folder's descriptor via write_unshared_at, and removals check the entry's type and owner
 * first. user_runtime_dir picks a per-user folder closed to others, and results are also recorded
 * as the thread's last error.
 */
#include "norvale/platform/own_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "file_io.h"
#include "norvale/platform/last_error.h"
#include "norvale/platform/temp_dir.h"

namespace nv::platform {

namespace {

uint32_t fail(int err) { return set_last_error_from_errno(err); }

uint32_t fail_code(uint32_t code) {
  set_last_error(code);
  return code;
}

// A folder counts as own only when the effective user owns it; its group and permission bits are
// not looked at here.
bool own_folder(const struct stat& st) { return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid(); }

// Opens `name` below the open folder `dir` (or a path, with AT_FDCWD) when it is a folder
// of this user's own, never through a link: the descriptor, or -1 with `error` set.
int open_own(int dir, const std::string& name, uint32_t& error) {
  // O_NOFOLLOW makes a link as the last name fail with ELOOP, and O_DIRECTORY makes a non-folder
  // fail with ENOTDIR.
  int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // A link or something that is no folder is not ours to go through.
    error = errno == ELOOP || errno == ENOTDIR ? fail_code(kErrAccessDenied) : fail(errno);
    return -1;
  }
  struct stat st {};
  // Ownership is checked on the open descriptor, so the entry cannot be swapped between the check
  // and its use.
  if (::fstat(fd, &st) != 0 || !own_folder(st)) {
    ::close(fd);
    error = fail_code(kErrAccessDenied);
    return -1;
  }
  return fd;
}

}  // namespace

OwnFolder::~OwnFolder() {
  if (fd_ >= 0) ::close(fd_);
}

uint32_t OwnFolder::open(const std::string& path) {
  // Any folder held before is closed first, so a failed open leaves the object holding none.
  if (fd_ >= 0) ::close(fd_);
  uint32_t error = kErrSuccess;
  fd_ = open_own(AT_FDCWD, path, error);
  if (fd_ < 0) return error;
  // path_ changes only on success.
  path_ = path;
  set_last_error(kErrSuccess);
  return kErrSuccess;
}

uint32_t OwnFolder::create(const std::string& path) {
  std::string failed;
  size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    // Parent folders are made by make_folders and not checked for ownership; only the final folder
    // must be this user's.
    if (uint32_t rc = make_folders(path.substr(0, slash), 0755, failed)) return rc;
  }
  // An existing path is accepted here, and open then refuses it unless it is this user's folder.
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return fail(errno);
  return open(path);
}

int OwnFolder::parent_of(const std::string& relative, std::string& name, uint32_t& error, bool make,
                         std::string* failed) const {
  if (fd_ < 0) {
    error = fail_code(kErrInvalidHandle);
    return -1;
  }
  // Works on a copy of fd_, so that each step can close the folder it leaves without closing the
  // held one.
  int dir = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (dir < 0) {
    error = fail(errno);
    return -1;
  }
  size_t start = 0;
  // Each part before a slash is one folder step. "logs/a/x.txt" opens logs, then a, and leaves
  // name "x.txt"; a path with no slash gives a copy of the held folder itself.
  for (size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', start)) {
    const std::string part = relative.substr(start, slash - start);
    int sub = -1;
    // With make, a missing step is created first and still checked afterwards, so an existing
    // folder of another user is refused.
    if (make && ::mkdirat(dir, part.c_str(), 0755) != 0 && errno != EEXIST) {
      error = fail(errno);
    } else {
      sub = open_own(dir, part, error);
    }
    ::close(dir);
    if (sub < 0) {
      // Names the step that failed, for example path_ + "/logs/a".
      if (failed) *failed = path_ + "/" + relative.substr(0, slash);
      return -1;
    }
    dir = sub;
    start = slash + 1;
  }
  name = relative.substr(start);
  return dir;
}

FileWrite OwnFolder::write_file(const std::string& relative, std::string_view bytes) {
  FileWrite result;
  std::string name;
  int dir = parent_of(relative, name, result.error, true, &result.folder);
  if (dir < 0) {
    result.outcome = FileWrite::kNoFolder;
    // A failure before any step, such as a closed or uncopyable fd_, leaves folder empty, so the
    // held folder is named instead.
    if (result.folder.empty()) result.folder = path_;
    return result;
  }
  result = write_unshared_at(dir, name, bytes);
  ::close(dir);
  return result;
}

uint32_t OwnFolder::remove_entry(const std::string& relative, bool folder) {
  std::string name;
  uint32_t rc = kErrSuccess;
  int dir = parent_of(relative, name, rc);
  if (dir < 0) return rc;
  struct stat st {};
  // AT_SYMLINK_NOFOLLOW looks at the entry itself, so a link is refused rather than followed.
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    rc = fail(errno);
  } else if (folder ? !own_folder(st) : (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid())) {
    rc = fail_code(kErrAccessDenied);  // not what this user placed
  } else if (::unlinkat(dir, name.c_str(), folder ? AT_REMOVEDIR : 0) != 0) {
    rc = fail(errno);
  } else {
    set_last_error(kErrSuccess);
  }
  ::close(dir);
  return rc;
}

uint32_t OwnFolder::remove_file(const std::string& relative) { return remove_entry(relative, false); }

uint32_t OwnFolder::remove_folder(const std::string& relative) { return remove_entry(relative, true); }

// The name is checked again with lstat against the held descriptor's device and inode. If path_
// now names another folder or a link, nothing is removed.
uint32_t OwnFolder::remove() {
  if (fd_ < 0) return fail_code(kErrInvalidHandle);
  struct stat held {}, named {};
  if (::fstat(fd_, &held) != 0) return fail(errno);
  if (::lstat(path_.c_str(), &named) != 0) return fail(errno);
  if (named.st_dev != held.st_dev || named.st_ino != held.st_ino) return fail_code(kErrAccessDenied);
  if (::rmdir(path_.c_str()) != 0) return fail(errno);
  set_last_error(kErrSuccess);
  return kErrSuccess;
}

std::optional<std::string> user_runtime_dir() {
  uint32_t error = kErrSuccess;
  // The session's own folder, when it is what it should be: ours, closed to others.
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && xdg[0] == '/') {
    // Trailing slashes are dropped first, so "/run/user/1000/" gives "/run/user/1000".
    std::string path = xdg;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    int fd = open_own(AT_FDCWD, path, error);
    if (fd >= 0) {
      struct stat st {};
      // Any group or other permission bit makes the session folder unusable, and the fallback
      // below is tried.
      bool closed = ::fstat(fd, &st) == 0 && (st.st_mode & 077) == 0;
      ::close(fd);
      if (closed) return path;
    }
  }
  // Else one of our own in the shared temporary folder; a name that another user took
  // first is not used.
  std::string path = temp_dir() + "norvale-" + std::to_string(::geteuid());
  // EEXIST is accepted because the folder may already be ours; open_own checks that.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    fail(errno);
    return std::nullopt;
  }
  int fd = open_own(AT_FDCWD, path, error);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  // A folder of ours with open bits is closed to others with fchmod 0700. errno is saved before
  // close can change it.
  bool closed = ::fstat(fd, &st) == 0 && ((st.st_mode & 077) == 0 || ::fchmod(fd, 0700) == 0);
  int err = errno;
  ::close(fd);
  if (!closed) {
    fail(err);
    return std::nullopt;
  }
  set_last_error(kErrSuccess);
  return path;
}

}  // namespace nv::platform

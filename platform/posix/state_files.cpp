/*
 * Keeps the program's state files under the user's state folder: finding that folder, creating it,
 * replacing a file as a whole, reading one only when it is a regular file owned by this user, and
 * removing one. Failures fill a reason text and set the last error. Writes go to a temporary name
 * in the same folder that is synced and renamed over the target, so a reader sees the old content
 * or the new, never a partial file.
 */
#include "norvale/platform/state_files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "file_io.h"
#include "norvale/platform/last_error.h"

namespace nv::platform {
namespace {

// Sets the last error as well as building the text, so callers only need to return.
std::string with_errno(const std::string& what, int err) {
  set_last_error_from_errno(err);
  return what + ": " + std::strerror(err);
}

}  // namespace

bool make_state_folders(const std::string& folder, std::string& reason) {
  std::string failed;
  // failed names the folder that could not be made; 0700 is the mode asked for.
  if (make_folders(folder, 0700, failed) != kErrSuccess) {
    reason = with_errno("cannot create " + failed, errno);
    return false;
  }
  struct stat st {};
  // Checked afterwards: the path must exist and be a folder, reported as ENOTDIR otherwise.
  if (::stat(folder.c_str(), &st) != 0) {
    reason = with_errno("cannot use " + folder, errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    reason = with_errno("cannot use " + folder, ENOTDIR);
    return false;
  }
  return true;
}

namespace {

// Makes a rename in `folder` last: without this a crash may forget it.
void sync_folder(const std::string& folder) {
  // A folder that cannot be opened is not synced, and no error is reported.
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::string state_dir() {
  auto without_end_slashes = [](std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
  };
  const char* xdg = std::getenv("XDG_STATE_HOME");
  std::string base;
  // Only an absolute XDG_STATE_HOME counts; otherwise HOME, then the password entry.
  // XDG_STATE_HOME=/var/s/ gives /var/s/norvale/, HOME=/home/u gives
  // /home/u/.local/state/norvale/.
  if (xdg && xdg[0] == '/') {
    base = without_end_slashes(xdg);
  } else {
    const char* home = std::getenv("HOME");
    std::string home_dir = (home && home[0] == '/') ? home : "";
    if (home_dir.empty()) {
      struct passwd entry {};
      struct passwd* found = nullptr;
      std::vector<char> buffer(16384);
      if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
          found->pw_dir[0] == '/')
        home_dir = found->pw_dir;
    }
    // Empty when no absolute home folder is found; callers must handle that.
    if (home_dir.empty()) return {};
    base = without_end_slashes(home_dir);
    // A home of "/" gives "/.local/state", without a double slash.
    base += (base == "/" ? "" : "/");
    base += ".local/state";
  }
  return base + (base == "/" ? "" : "/") + "norvale/";
}

// The process id keeps two processes writing the same file from sharing a temporary.
std::string replacement_name(const std::string& path) { return path + ".new." + std::to_string(::getpid()); }

bool write_file_atomically(const std::string& path, std::string_view bytes, std::string& reason) {
  size_t slash = path.rfind('/');
  // "a" gives ".", "/a" gives "" and then "/", and "d/a" gives "d".
  std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  if (folder.empty()) folder = "/";
  if (!make_state_folders(folder, reason)) return false;

  const std::string temp = replacement_name(path);
  int fd = -1;
  // O_EXCL with O_NOFOLLOW refuses any existing name, a link included; on EEXIST the first time
  // the name is removed and created once more.
  for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // A leftover of an earlier process with our number: ours to replace.
    if (fd < 0 && errno == EEXIST && attempt == 0) ::unlink(temp.c_str());
  }
  if (fd < 0) {
    reason = with_errno("cannot create " + temp, errno);
    return false;
  }
  auto fail = [&](const std::string& what) {
    reason = with_errno(what, errno);
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return false;
  };
  // The mode the user's umask might have narrowed is set exactly.
  if (::fchmod(fd, 0600) != 0) return fail("cannot set the mode of " + temp);
  if (!write_all(fd, bytes)) return fail("cannot write " + temp);
  if (::fsync(fd) != 0) return fail("cannot write " + temp);
  // fd is cleared before the check so fail() does not close it twice; close can report a delayed
  // write error.
  int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return fail("cannot write " + temp);
  // The rename replaces path in one step; the folder sync makes it last.
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail("cannot replace " + path);
  sync_folder(folder);
  return true;
}

PrivateRead read_private_file(const std::string& path, size_t limit, std::string& bytes, std::string& reason) {
  bytes.clear();
  // Looked at before it is opened, so that another user's file is refused as that even
  // when this user could not open it anyway.
  struct stat named {};
  // lstat does not follow a link, so a link is refused as NotRegular instead of being read
  // through.
  if (::lstat(path.c_str(), &named) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      reason = with_errno(path, errno);
      return PrivateRead::Missing;
    }
    reason = with_errno("cannot read " + path, errno);
    return PrivateRead::Failed;
  }
  if (!S_ISREG(named.st_mode)) {
    reason = path + " is not a regular file";
    set_last_error(kErrAccessDenied);
    return PrivateRead::NotRegular;
  }
  if (named.st_uid != ::geteuid()) {
    reason = path + " belongs to another user (user id " + std::to_string(named.st_uid) + ")";
    set_last_error(kErrAccessDenied);
    return PrivateRead::NotOwned;
  }
  // O_NONBLOCK keeps a FIFO swapped in after the check from blocking the open; a link swapped in
  // fails with ELOOP, answered as NotRegular.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) {
      reason = with_errno(path, errno);
      return PrivateRead::Missing;
    }
    reason = with_errno("cannot read " + path, errno);
    return errno == ELOOP ? PrivateRead::NotRegular : PrivateRead::Failed;
  }
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) {
    reason = with_errno("cannot read " + path, errno);
    ::close(fd);
    return PrivateRead::Failed;
  }
  // Replaced between the look and the open: judged by what was opened.
  if (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
    ::close(fd);
    if (!S_ISREG(opened.st_mode)) {
      reason = path + " is not a regular file";
      return PrivateRead::NotRegular;
    }
    if (opened.st_uid != ::geteuid()) {
      reason = path + " belongs to another user (user id " + std::to_string(opened.st_uid) + ")";
      return PrivateRead::NotOwned;
    }
    reason = path + " changed while it was read";
    return PrivateRead::Failed;
  }
  // Checked before reading: with a limit of 100, a 101-byte file is TooLarge without being read.
  if (static_cast<uint64_t>(opened.st_size) > limit) {
    ::close(fd);
    reason = path + " is larger than " + std::to_string(limit) + " bytes";
    return PrivateRead::TooLarge;
  }
  std::string data(static_cast<size_t>(opened.st_size), '\0');
  size_t filled = 0;
  for (;;) {
    // Grows in 4096-byte steps past the size seen until read returns 0, and stops once more than
    // limit bytes are held.
    if (filled == data.size()) {
      if (data.size() > limit) break;
      data.resize(data.size() + 4096);  // the file grew while it was read
    }
    ssize_t n = ::read(fd, data.data() + filled, data.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      reason = with_errno("cannot read " + path, errno);
      ::close(fd);
      return PrivateRead::Failed;
    }
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  ::close(fd);
  if (filled > limit) {
    reason = path + " is larger than " + std::to_string(limit) + " bytes";
    return PrivateRead::TooLarge;
  }
  data.resize(filled);
  bytes = std::move(data);
  return PrivateRead::Read;
}

// The "x" mode makes the open fail when the name already exists.
std::FILE* create_new_file(const std::string& path) { return std::fopen(path.c_str(), "wbx"); }

bool remove_file(const std::string& path, std::string& reason) {
  // A file that is already gone counts as removed.
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
  reason = with_errno("cannot remove " + path, errno);
  return false;
}

}  // namespace nv::platform

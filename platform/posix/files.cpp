/*
 * Whole-file reading and writing, plus small path operations, for POSIX. Writes go through
 * write_unshared_at, which takes an exclusive non-blocking flock before truncating, so a file
 * another process holds keeps its bytes. write_unshared_file first makes any missing parent
 * folders with make_folders. Most operations also record their result, success included, as the
 * thread's last error.
 */
#include "norvale/platform/files.h"
#include "norvale/platform/text_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "file_io.h"
#include "norvale/platform/last_error.h"

namespace nv::platform {

namespace {

// Records the errno-based code as the last error and returns it with the given outcome.
FileWrite failed(FileWrite::Outcome outcome, int err) {
  FileWrite result;
  result.outcome = outcome;
  result.error = set_last_error_from_errno(err);
  return result;
}

}  // namespace

bool write_all(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 for a nonzero count is treated as a full device, so callers see
      // ENOSPC.
      if (n == 0) errno = ENOSPC;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

FileWrite write_unshared_at(int dir, const std::string& name, std::string_view bytes) {
  // There is no O_TRUNC, so truncation waits until the lock is held and a held file keeps its
  // bytes. O_NOFOLLOW refuses a link as the last name.
  int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return failed(FileWrite::kNotOpened, errno);
  // No sharing: a file that another process holds is left alone, and counts as written
  // when it already has the size.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    struct stat st {};
    // Only the size is compared, not the content. For example, a held 120-byte file and 120 bytes
    // to write count as already there.
    bool same = ::fstat(fd, &st) == 0 && static_cast<size_t>(st.st_size) == bytes.size();
    ::close(fd);
    FileWrite result;
    result.outcome = same ? FileWrite::kAlreadyThere : FileWrite::kHeld;
    result.error = same ? kErrSuccess : kErrSharingViolation;
    set_last_error(result.error);
    return result;
  }
  // Truncating first clears older, longer content so none of it is left past the new end.
  if (::ftruncate(fd, 0) != 0 || !write_all(fd, bytes)) {
    int err = errno;
    ::close(fd);
    return failed(FileWrite::kNotWritten, err);
  }
  ::close(fd);
  set_last_error(kErrSuccess);
  return {};
}

uint32_t make_folders(const std::string& path, mode_t mode, std::string& failed_folder) {
  // Starting the search at index 1 skips a leading slash. Each pass takes the prefix up to the
  // next slash, and the last pass (npos) takes the whole path, so "/a/b" visits "/a" and then
  // "/a/b".
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    std::string folder = path.substr(0, slash);
    struct stat st {};
    // mkdir is tried only for prefixes that do not stat. EEXIST means another process made the
    // folder in between, and an empty path is skipped.
    if (!folder.empty() && ::stat(folder.c_str(), &st) != 0 && ::mkdir(folder.c_str(), mode) != 0 &&
        errno != EEXIST) {
      failed_folder = folder;
      return set_last_error_from_errno(errno);
    }
    if (slash == std::string::npos) break;
  }
  set_last_error(kErrSuccess);
  return kErrSuccess;
}

FileWrite write_unshared_file(const std::string& path, std::string_view bytes) {
  // A slash at index 0 means the parent is the root, which needs no making.
  if (size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0) {
    FileWrite result;
    result.error = make_folders(path.substr(0, slash), 0755, result.folder);
    if (result.error != kErrSuccess) {
      result.outcome = FileWrite::kNoFolder;
      return result;
    }
  }
  return write_unshared_at(AT_FDCWD, path, bytes);
}

uint32_t delete_file(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return set_last_error_from_errno(errno);
  set_last_error(kErrSuccess);
  return kErrSuccess;
}

uint32_t remove_empty_folder(const std::string& path) {
  if (::rmdir(path.c_str()) != 0) return set_last_error_from_errno(errno);
  set_last_error(kErrSuccess);
  return kErrSuccess;
}

bool path_exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool is_folder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool replace_with_link(const std::string& target, const std::string& link, std::string* error) {
  // The lambda reads errno when it runs, so it must be called before anything else can change
  // errno.
  auto errno_text = [](const std::string& what) { return what + ": " + std::strerror(errno); };
  // The link is made under a temporary name and renamed over link, so link names either the old
  // target or the new one, never nothing.
  std::string temp = link + ".new";
  ::unlink(temp.c_str());
  if (::symlink(target.c_str(), temp.c_str()) != 0) {
    *error = errno_text("cannot create " + temp);
    return false;
  }
  struct stat st {};
  // A regular file or folder at link is never replaced; a missing name or an existing link is.
  if (::lstat(link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
    ::unlink(temp.c_str());
    *error = link + " exists and is not a symbolic link";
    return false;
  }
  if (::rename(temp.c_str(), link.c_str()) != 0) {
    *error = errno_text("cannot create " + link);
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

void remove_link_to(const std::string& link, const std::string& target) {
  char buffer[4096];
  // One byte is held back for the terminator. A link that does not match target character for
  // character is kept.
  ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
  if (n < 0) return;
  buffer[n] = '\0';
  if (target == buffer) ::unlink(link.c_str());
}

bool read_whole_file(const std::string& path, std::string& bytes) {
  bytes.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    set_last_error_from_errno(errno);
    return false;
  }
  // Reads to end of file in 64 KiB pieces. bytes was cleared at the start, so after a failure it
  // may hold what was read so far.
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      set_last_error_from_errno(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

}  // namespace nv::platform

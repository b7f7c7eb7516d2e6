// The registry kept in a text file that several processes share: reads take a snapshot
// that is parsed again only when the file was replaced; changes run under an exclusive
// lock on "<file>.lock" over a fresh reading and are written to a new file that then
// replaces the old one, so a reader never sees half a file and no change is lost.
// The file may be anything a user or another program left there: only a regular file no
// larger than the store's limit is read, and nothing is thrown to the caller.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <exception>
#include <map>
#include <mutex>
#include <new>
#include <optional>

#include "../common/registry_backends.h"
#include "norvale/platform/last_error.h"
#include "norvale/platform/system_root.h"
#include "norvale/platform/text_file.h"

namespace nv::platform {
namespace {

// What identifies one version of the file: a replacement changes the inode.
struct FileIdentity {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  long long mtime_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};

FileIdentity identity_of(const struct stat& st) {
  return {true, st.st_dev, st.st_ino, st.st_size,
          static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

const char* kind_of(mode_t mode) {
  if (S_ISFIFO(mode)) return "a pipe";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISSOCK(mode)) return "a socket";
  return "a file of another kind";
}

// A file descriptor closed when it goes.
struct OwnedFd {
  int fd = -1;
  explicit OwnedFd(int f) : fd(f) {}
  ~OwnedFd() {
    if (fd >= 0) ::close(fd);
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
};

// The new file of a change, made afresh: a name already taken (left by a writer that died,
// or planted there) is removed rather than opened, so nothing is ever written through it.
// The lock is held, so no live writer of the store owns that name.
int create_new_file(const std::string& path, mode_t mode) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return -1;
  }
  errno = EEXIST;
  return -1;
}

// Gives the new file the old one's owner and mode, where this process may: root may give
// it to anyone, a user may keep a group it belongs to. The mode is set in any case.
void take_over_owner_and_mode(int fd, const struct stat& old) {
  if (::fchown(fd, old.st_uid, old.st_gid) != 0 && ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
    // Neither is allowed: the file stays this process's own, in its own group.
  }
  if (::fchmod(fd, old.st_mode & 07777) != 0) {
    // Cannot fail on a file of one's own; were it to, the file would stay 0600.
  }
}

class FileRegistry final : public Registry {
 public:
  FileRegistry(std::string path, size_t max_bytes) : path_(std::move(path)), max_bytes_(max_bytes) {}

  uint32_t snapshot(std::shared_ptr<const RegKey>& root) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return guarded([&] { return snapshot_locked(root); });
  }

  uint32_t snapshot_below(std::string_view path, std::shared_ptr<const RegKey>& root) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return guarded([&] { return snapshot_below_locked(path, root); });
  }

  uint32_t modify(const std::function<uint32_t(RegKey& root)>& change) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return guarded([&] {
      OwnedFd lock_fd(::open((path_ + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666));
      if (lock_fd.fd < 0) return io_failure("cannot open the lock file", errno);
      while (::flock(lock_fd.fd, LOCK_EX) != 0) {
        if (errno != EINTR) return io_failure("cannot lock", errno);
      }
      return modify_locked(change);  // closing the lock file releases the lock
    });
  }

  std::string error_text() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
  }

 private:
  // Runs an operation so that running out of memory (or a change that throws) becomes an
  // answer; what was held may be half made then, so it is read afresh next time.
  template <class Operation>
  uint32_t guarded(Operation&& operation) noexcept {
    try {
      return operation();
    } catch (const std::bad_alloc&) {
      return failed_with(kErrNotEnoughMemory, "not enough memory");
    } catch (const std::exception& e) {
      return failed_with(kErrGenFailure, e.what());
    } catch (...) {
      return failed_with(kErrGenFailure, "unexpected failure");
    }
  }

  uint32_t failed_with(uint32_t code, const char* what) noexcept {
    have_text_ = false;
    try {
      drop_derived();
      error_ = path_ + ": " + what;
    } catch (...) {
      error_.clear();
    }
    set_last_error(code);
    return code;
  }

  uint32_t snapshot_locked(std::shared_ptr<const RegKey>& root) {
    if (uint32_t rc = refresh_locked()) return rc;
    if (!cached_) {
      auto tree = std::make_shared<RegKey>();
      if (uint32_t rc = parse_locked(*tree)) return rc;
      cached_ = std::move(tree);
    }
    root = cached_;
    return kErrSuccess;
  }

  uint32_t snapshot_below_locked(std::string_view path, std::shared_ptr<const RegKey>& root) {
    if (uint32_t rc = refresh_locked()) return rc;
    if (cached_) {
      root = cached_;
      return kErrSuccess;
    }
    std::string folded = reg_fold(path);
    auto held = partial_.find(folded);
    if (held != partial_.end()) {
      root = held->second;
      return kErrSuccess;
    }
    // The whole text is checked once, so that a store that does not parse fails every
    // read, whichever part it asks for.
    if (!indexed_) {
      RegParseError error;
      if (!decoded_) error.message = decode_error_;
      if (!decoded_ || !index_registry_text(text_, index_, error)) return bad_store(error);
      indexed_ = true;
    }
    auto tree = std::make_shared<RegKey>();
    if (uint32_t rc = parse_locked(*tree, path)) return rc;
    if (partial_.size() >= kMaxPartial) partial_.clear();
    partial_.emplace(std::move(folded), tree);
    root = std::move(tree);
    return kErrSuccess;
  }

  uint32_t io_failure(const char* what, int err) {
    error_ = path_ + ": " + what + ": " + std::strerror(err);
    return set_last_error_from_errno(err);
  }

  // The store's limit in words: "64 MiB", or bytes where it is no whole number of those.
  std::string limit_text() const {
    constexpr size_t kMiB = size_t{1} << 20;
    return max_bytes_ % kMiB == 0 ? std::to_string(max_bytes_ / kMiB) + " MiB" : std::to_string(max_bytes_) + " bytes";
  }

  // A file that does not parse, or cannot be a store at all.
  uint32_t refused(const std::string& why) {
    error_ = path_ + ": " + why;
    set_last_error(kErrBadDatabase);
    return kErrBadDatabase;
  }

  uint32_t too_large(unsigned long long size) {
    return refused("larger than the " + limit_text() + " a registry store may hold (" + std::to_string(size) +
                   " bytes)");
  }

  // Brings the held text up to the file; a different text drops the trees read from the
  // old one. A missing file is an empty registry. A change reads the file whatever its
  // identity says, and learns its owner and mode (`seen`, left empty for a missing file).
  // Opened without waiting, so that a pipe or a device is refused rather than waited on.
  uint32_t refresh_locked(bool always_read = false, std::optional<struct stat>* seen = nullptr) {
    OwnedFd file(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    const int fd = file.fd;
    if (fd < 0) {
      if (errno != ENOENT) return io_failure("cannot open", errno);
      if (!have_text_ || cached_identity_.exists) keep_text({}, {});
      return kErrSuccess;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) return io_failure("cannot examine", errno);
    if (!S_ISREG(st.st_mode)) return refused(std::string("not a regular file (") + kind_of(st.st_mode) + ")");
    if (static_cast<unsigned long long>(st.st_size) > max_bytes_) {
      return too_large(static_cast<unsigned long long>(st.st_size));
    }
    if (seen) *seen = st;
    FileIdentity id = identity_of(st);
    // File times are coarse and a replaced file's inode is soon reused, so the identity
    // is trusted only for a file that has not changed for a while; a younger one is read
    // and compared.
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    long long now_ns = static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
    bool settled = now_ns - id.mtime_ns > 2000000000LL;
    if (have_text_ && id == cached_identity_ && settled && !always_read) return kErrSuccess;
    // Read straight into a string of the file's size (and more, should it grow meanwhile,
    // up to one byte past the limit).
    std::string bytes(static_cast<size_t>(st.st_size) + 1, '\0');
    size_t filled = 0;
    for (;;) {
      if (filled == bytes.size()) {
        if (filled > max_bytes_) return too_large(filled);
        bytes.resize(std::min(bytes.size() * 2, max_bytes_ + 1));
      }
      ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return io_failure("cannot read", errno);
      if (n == 0) break;
      filled += static_cast<size_t>(n);
    }
    bytes.resize(filled);
    if (have_text_ && bytes == cached_bytes_) {
      cached_identity_ = id;
      return kErrSuccess;
    }
    keep_text(std::move(bytes), id);
    return kErrSuccess;
  }

  void keep_text(std::string bytes, FileIdentity id) {
    cached_bytes_ = std::move(bytes);
    decoded_ = view_text_file(cached_bytes_, cached_text_, text_, decode_error_);
    cached_identity_ = id;
    have_text_ = true;
    drop_derived();
  }

  // What was made from the held text.
  void drop_derived() {
    index_.clear();
    indexed_ = false;
    cached_.reset();
    partial_.clear();
  }

  // Parses the held text (the part at or under `below` when given).
  uint32_t parse_locked(RegKey& tree, std::string_view below = {}) {
    RegParseError error;
    if (!decoded_) error.message = decode_error_;
    if (!decoded_ || !parse_registry_utf8(text_, tree, error, below, indexed_ ? &index_ : nullptr)) {
      return bad_store(error);
    }
    return kErrSuccess;
  }

  uint32_t bad_store(const RegParseError& error) { return refused(error.text()); }

  uint32_t modify_locked(const std::function<uint32_t(RegKey& root)>& change) {
    // The change works on a tree of its own, never on one handed out.
    RegKey tree;
    std::optional<struct stat> old;
    if (uint32_t rc = refresh_locked(true, &old)) return rc;
    if (uint32_t rc = parse_locked(tree)) return rc;
    if (uint32_t rc = change(tree)) return rc;
    std::string text = format_registry_text(tree);
    if (text.size() > max_bytes_) {
      error_ = path_ + ": the change would make the store larger than the " + limit_text() + " it may hold";
      set_last_error(kErrNotEnoughMemory);
      return kErrNotEnoughMemory;
    }
    std::string temp = path_ + ".new." + std::to_string(::getpid());
    // A new store is made as any file; a store that was there keeps its owner and mode,
    // and its new file is private until it has them.
    int fd = create_new_file(temp, old ? 0600 : 0666);
    if (fd < 0) return io_failure("cannot write", errno);
    if (old) take_over_owner_and_mode(fd, *old);
    size_t done = 0;
    while (done < text.size()) {
      ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        int err = n < 0 ? errno : ENOSPC;
        ::close(fd);
        ::unlink(temp.c_str());
        return io_failure("cannot write", err);
      }
      done += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
      int err = errno;
      ::unlink(temp.c_str());
      return io_failure("cannot write", err);
    }
    if (::rename(temp.c_str(), path_.c_str()) != 0) {
      int err = errno;
      ::unlink(temp.c_str());
      return io_failure("cannot replace", err);
    }
    struct stat st {};
    if (::stat(path_.c_str(), &st) == 0) {
      keep_text(std::move(text), identity_of(st));
      cached_ = std::make_shared<RegKey>(std::move(tree));
    } else {
      have_text_ = false;
      drop_derived();
    }
    return kErrSuccess;
  }

  // Parts read for snapshot_below, kept while the text stays; a few readers ask for the
  // same keys over and over, so a handful is plenty.
  static constexpr size_t kMaxPartial = 64;

  std::string path_;
  size_t max_bytes_;
  mutable std::mutex mutex_;
  bool have_text_ = false;
  std::string cached_bytes_;  // the file as last read
  std::string cached_text_;   // converted to UTF-8, for UTF-16 files
  std::string_view text_;     // the UTF-8 text of either
  bool decoded_ = false;
  std::string decode_error_;
  FileIdentity cached_identity_;
  std::vector<RegSectionPlace> index_;  // where its sections are, once a part is asked for
  bool indexed_ = false;
  std::shared_ptr<const RegKey> cached_;  // the whole tree of that text, once asked for
  std::map<std::string, std::shared_ptr<const RegKey>> partial_;  // by folded path
  std::string error_;
};

class FixedRegistry final : public Registry {
 public:
  explicit FixedRegistry(std::shared_ptr<const RegKey> root) : root_(std::move(root)) {}
  uint32_t snapshot(std::shared_ptr<const RegKey>& root) override {
    root = root_;
    return kErrSuccess;
  }
  uint32_t modify(const std::function<uint32_t(RegKey&)>&) override {
    set_last_error(kErrAccessDenied);
    return kErrAccessDenied;
  }
  std::string error_text() const override { return {}; }

 private:
  std::shared_ptr<const RegKey> root_;
};

}  // namespace

std::unique_ptr<Registry> open_file_registry(const std::string& path, size_t max_bytes) {
  return std::make_unique<FileRegistry>(path, max_bytes);
}

std::unique_ptr<Registry> make_fixed_registry(std::shared_ptr<const RegKey> root) {
  return std::make_unique<FixedRegistry>(std::move(root));
}

Registry& system_registry() {
  // One instance per root, kept for the life of the process, so that a reference handed
  // out stays good when the variable changes.
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<Registry>> by_root;
  static std::unique_ptr<Registry> live;
  std::lock_guard<std::mutex> lock(mutex);
  auto root = emulated_system_root();
  if (!root) {
    if (!live) live = make_live_registry();
    return *live;
  }
  auto& slot = by_root[*root];
  if (!slot) slot = open_file_registry(*root + "/registry.reg");
  return *slot;
}

}  // namespace nv::platform

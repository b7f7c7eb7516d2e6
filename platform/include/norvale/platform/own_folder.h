// Folders of this user's own inside folders that other users may write to (the shared
// temporary folder). Whatever lies under a fixed name there may have been planted by
// another user: a link into this user's files, or a folder of theirs. Such a name is never
// written, cleaned or listened through.
//
// Results are the platform's error codes (last_error.h), also left in last_error().
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "norvale/platform/files.h"

namespace nv::platform {

// A folder of this user's own, held open: what is written or removed is reached through the
// open folder, so a link planted under its name (or a sub-folder's) afterwards leads nowhere.
class OwnFolder {
 public:
  OwnFolder() = default;
  ~OwnFolder();
  OwnFolder(const OwnFolder&) = delete;
  OwnFolder& operator=(const OwnFolder&) = delete;

  // 0; kErrFileNotFound when nothing is under the name; kErrAccessDenied for anything else
  // than a real folder (not a link) owned by this user.
  uint32_t open(const std::string& path);
  // Opens the folder as open() does, making it first (mode 0755, with the folders above it
  // that are missing) when nothing is under the name: a name that someone else took first
  // is not used (kErrAccessDenied).
  uint32_t create(const std::string& path);

  // Writes `bytes` as the file `relative` ("amd64/ftd2xx.lib") as write_unshared_file()
  // does, through sub-folders of this user's own, made (mode 0755) where missing. A
  // sub-folder that is not one (a link) is never gone through: kNoFolder with
  // kErrAccessDenied, `folder` naming it.
  FileWrite write_file(const std::string& relative, std::string_view bytes);

  // Removes a file this user placed: `relative` ("amd64/ftd2xx.lib") must name a regular
  // file owned by this user, reached through sub-folders of this user's own. Anything else
  // under the name stays (kErrAccessDenied); kErrFileNotFound when nothing is there.
  uint32_t remove_file(const std::string& relative);
  // Removes an empty sub-folder of this user's own: kErrDirNotEmpty while it holds
  // something, kErrAccessDenied for anything else under the name.
  uint32_t remove_folder(const std::string& relative);
  // Removes the folder itself when it is empty and its name still leads to it.
  uint32_t remove();

 private:
  // The open sub-folder that holds the last part of `relative` (-1 with the error set, and
  // `failed` naming the sub-folder), and that last part. `make`: missing sub-folders are
  // made on the way.
  int parent_of(const std::string& relative, std::string& name, uint32_t& error, bool make = false,
                std::string* failed = nullptr) const;
  uint32_t remove_entry(const std::string& relative, bool folder);

#ifdef _WIN32
  void* handle_ = nullptr;  // the held folder's handle
#else
  int fd_ = -1;
#endif
  std::string path_;
};

// This user's folder for what lasts as long as a session (sockets, locks):
// $XDG_RUNTIME_DIR when it is a folder of this user's own that no one else may enter;
// else <temp>/norvale-<uid> (temp_dir.h), made with mode 0700 when missing and closed to
// others when it is this user's. Nothing when neither can be had (another user holds the
// name).
std::optional<std::string> user_runtime_dir();

}  // namespace nv::platform

// Files, folders and links by path, where the code above the platform needs them: driver
// files written where a caller asks, installed INF files removed, the link that names the
// virtual armband's port.
//
// Results are the platform's error codes (last_error.h), also left in last_error().
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace nv::platform {

// How writing a whole file ended; `error` is the platform's code.
struct FileWrite {
  enum Outcome {
    kWritten,
    kAlreadyThere,  // another process holds the file, and it has the very size: left as it is
    kNoFolder,      // `folder` could not be made, or is no folder to go through
    kNotOpened,     // the file could not be opened or made
    kHeld,          // another process holds the file, with another size (kErrSharingViolation)
    kNotWritten,
  };
  Outcome outcome = kWritten;
  uint32_t error = 0;
  std::string folder;
};

// Writes `bytes` as the whole file at `path` (mode 0644 when made), first making the folders
// of the path that are missing (mode 0755). The file is opened without sharing, as the
// platform's installers open it: while another process holds it, it is left as it is. The
// last part of the path is never followed when it is a link.
FileWrite write_unshared_file(const std::string& path, std::string_view bytes);

// Removes the file: 0 or the code.
uint32_t delete_file(const std::string& path);
// Removes the folder when it is empty: 0 or the code.
uint32_t remove_empty_folder(const std::string& path);

// Whether anything is under the name (a link counts as what it leads to).
bool path_exists(const std::string& path);
// Whether a folder is under the name (a link counts as what it leads to).
bool is_folder(const std::string& path);

// Puts a symbolic link to `target` under the name `link`, in place of a link that is there,
// atomically (a new link beside it, then renamed over the name): a reader finds the old
// link or the new one, never none. Anything but a link under the name stays, and fails.
// false with a reason.
bool replace_with_link(const std::string& target, const std::string& link, std::string* error);
// Removes the link only while it still leads to `target` (another may own the name now).
void remove_link_to(const std::string& link, const std::string& target);

}  // namespace nv::platform
